// Which code of the image the core ran, for the line-coverage report.
//
// Off unless KIOSK_COVERAGE_DIR names a folder: then every core attached
// here gets a block hook of its own on the Unicorn engine, which records each
// translated block (start and size) the first time it runs; a block seen
// before costs one look into a small table. At the process's exit the blocks
// go to <dir>/<program>.<pid>.raw, one section per image, labelled by the run's
// name: KIOSK_COVERAGE_TEST if set (the coverage target sets the ctest
// name), else the single test a GoogleTest program was asked for
// (--gtest_filter=Suite.case), else the program's name and pid.
//
// A block counts from its start: a block cut short by an exception, or
// entered only to stop at a breakpoint, still counts whole (the cost of
// watching blocks instead of instructions).
//
// The raw file, text:
//   kiosk-coverage-raw 1
//   test <name>
//   image <absolute path of the ELF file>
//   <start, hex> <size in bytes, decimal>     (one per block)
//   image ...
#pragma once

#include <string>

namespace sim {

class Core;

namespace coverage {

// Whether recording is on for this process (KIOSK_COVERAGE_DIR set).
bool enabled();
// Records the blocks `core` runs of the image loaded from `image`, if on.
// The recording outlives the core: attach once per core.
void attach(Core &core, const std::string &image);
// Writes the raw file now (it is also written at exit); later blocks are
// written again at exit. False, with the reason on stderr, if it could not.
bool flush();

}  // namespace coverage
}  // namespace sim
