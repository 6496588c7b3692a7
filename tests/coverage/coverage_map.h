// From the blocks the emulator ran (sim/core/coverage.h) to the source lines
// and functions of the firmware, as lcov counts them.
//
// A line is executed when any instruction the line table gives it ran; a
// line the compiler folded into another's instructions, or inlined, is
// reached through the rows the debug information has for it. Functions are
// the DWARF subprograms with code, out of line and inlined alike: one reached
// through any of its copies is executed. Only sources under one folder (the
// firmware's) count.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace coverage {

struct Block {
    uint32_t start = 0, size = 0;
};

// One raw file: the run's name and the blocks each image ran.
struct RawRun {
    std::string test;
    std::vector<std::pair<std::string, std::vector<Block>>> images;  // ELF path, blocks
};

// Raw files larger than this are refused before they are read.
constexpr uint64_t kMaxRawSize = 64u << 20;
// Parses a raw file; throws std::runtime_error with a one-line reason
// ("<label>:<line>: ...") for anything that is not one.
RawRun parse_raw(const std::string &text, const std::string &label);
RawRun read_raw(const std::string &path);

// Counts by line and by function of one source file.
struct FileCounts {
    std::map<unsigned, unsigned> lines;  // line -> runs that executed it
    struct Function {
        unsigned line = 0;  // where it is declared
        unsigned count = 0;
    };
    std::map<std::string, Function> functions;  // linkage name (or name) -> ...
};
using Counts = std::map<std::string, FileCounts>;  // source path -> ...

// What one image's debug information says about the firmware's sources.
class ImageMap {
public:
    // Reads `elf`; only sources under `source_dir` count. Throws
    // std::runtime_error with a one-line reason.
    static std::shared_ptr<const ImageMap> load(const std::string &elf, const std::string &source_dir);

    // Every line and function of the sources, each at 0.
    Counts zero() const;
    // Adds 1 to `counts` for each line and function that `blocks` executed,
    // where `counts` has it (another image's lines and functions are left
    // out: the report is of the product image's).
    void add(const std::vector<Block> &blocks, Counts &counts) const;

private:
    struct Range {
        uint32_t lo, hi;  // [lo, hi)
        uint32_t what;    // index into lines_ or functions_
    };
    struct Function {
        std::string file, name;
        unsigned line;
    };
    std::vector<std::pair<std::string, unsigned>> lines_;  // file, line
    std::vector<Function> functions_;
    std::vector<Range> line_ranges_, function_ranges_;
    uint32_t code_lo_ = 0, code_hi_ = 0;  // the span of every range
};

// Adds every count of `from` to `into` (lines and functions `into` lacks too).
void merge(const Counts &from, Counts &into);
// The lcov tracefile of `counts`; `test` labels it (TN:).
std::string lcov_text(const Counts &counts, const std::string &test);

}  // namespace coverage
