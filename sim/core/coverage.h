// Which code of the image the core ran, for the line-coverage report.
//
// Off unless KIOSK_COVERAGE_DIR names a folder: then every core attached
// here tells the record of each translated block (start and size) the first
// time it runs (Core::set_block_sink); a block seen before costs the core one
// look into a small table. At the process's exit the blocks
// go to <dir>/<program>.<pid>.raw, one section per image, labelled by the run's
// name: KIOSK_COVERAGE_TEST if set (the coverage target sets the ctest
// name), else the single test a GoogleTest program was asked for
// (--gtest_filter=Suite.case), else the program's name and pid.
//
// A block counts whole once the core lets it run (not one it stops before,
// at a breakpoint or a deadline): one cut short by an exception still counts
// whole, the price of watching blocks instead of instructions.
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

}  // namespace coverage
}  // namespace sim
