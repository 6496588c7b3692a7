// What the board's SDRAM holds when the image starts: the cells' content at
// power-on, and the image as it is put there.
//
// SDRAM keeps no content without power: on the real board it comes up
// holding whatever its cells settled to, and the board's loader then copies
// the raw image (firmware.bin, objcopy -O binary) to 0x0C100000, nothing
// more. Whatever the image expects to find zeroed must therefore travel
// inside that file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The SDRAM's content at power-on. Zero is the emulator's tidy default;
// Pattern and Random are the real board's garbage, made repeatable.
enum class SdramFill { Zero, Pattern, Random };

// The Pattern fill: this word at every aligned address (little-endian, so
// the bytes EF BE AD DE). As a pointer it lies in no memory of the board, so
// a read through a pointer that was never set faults at once.
constexpr uint32_t kSdramPattern = 0xDEADBEEF;

struct SdramPowerOn {
    SdramFill fill = SdramFill::Zero;
    uint64_t seed = 1;  // Random: the same seed gives the same bytes
};

// How the image gets into SDRAM. Elf: every loadable segment, with the
// memory its file leaves out zeroed, as a debugger's load does. Bin: the raw
// image copied to 0x0C100000 and nothing else, as the board's loader does;
// the ELF is still read for the entry point, symbols and debug information.
enum class ImageLoad { Elf, Bin };

constexpr uint32_t kImageBase = 0x0C100000;

// "zero", "pattern", "random" or "random:SEED" (SEED decimal, below 2^64).
bool parse_sdram_fill(const std::string &text, SdramPowerOn &out);
// "elf" or "bin".
bool parse_image_load(const std::string &text, ImageLoad &out);
// The words of the two, as the options take them ("random:7").
std::string to_string(const SdramPowerOn &p);

// Fills `ram` as the power-on choice says. Random bytes come from a
// SplitMix64 stream, so they are the same on every host and library.
void fill_sdram(uint8_t *ram, size_t size, const SdramPowerOn &p);

// "dir/firmware.elf" -> "dir/firmware.bin"; any other name gets ".bin" added.
std::string raw_image_beside(const std::string &elf_path);

// The raw image's bytes: a regular file of 1 to `max` bytes. Throws
// std::runtime_error ("PATH: what") otherwise.
std::vector<uint8_t> read_raw_image(const std::string &path, size_t max);

}  // namespace sim
