// libFuzzer entry point for the scenario parser: any bytes as a scenario
// file. The parser must answer every input with a script or one line that
// names the file and line, in printable text, and never throw, crash or
// hang; a script it accepts must hold only what its steps allow.
//
// The parser is compiled here with GCC's -fsanitize-coverage=trace-pc (GCC
// has no -fsanitize=fuzzer). This libFuzzer refuses that hook's calls, so
// the link sends them (--wrap) to the counter below, which feeds libFuzzer
// through its extra-counters section, as the console fuzzers feed the
// image's coverage.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <re2/re2.h>

#include "scenario.h"

// libFuzzer reads every byte of this section as a coverage counter.
__attribute__((section("__libfuzzer_extra_counters"), used)) uint8_t kiosk_scenario_edges[1 << 14];

// Called by every basic block of the parser: the block's return address,
// hashed, picks its counter. Taken from the parser's own address, so that
// where the program is loaded (PIE) does not change the pass.
extern "C" void __wrap___sanitizer_cov_trace_pc()
{
    uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0)) -
                   reinterpret_cast<uintptr_t>(&sim::scenario::parse);
    uint32_t h = static_cast<uint32_t>(pc ^ (pc >> 15)) * 0x9E3779B1u;
    ++kiosk_scenario_edges[(h >> 16) % sizeof kiosk_scenario_edges];
}

namespace {

[[noreturn]] void broken(const char *property, const std::string &detail, const uint8_t *data, size_t size)
{
    std::string hex;
    char b[4];
    for (size_t i = 0; i < size && i < 4096; ++i) {
        std::snprintf(b, sizeof b, "%02x", data[i]);
        hex += b;
    }
    std::fprintf(stderr, "\nscenario fuzz: property broken: \"%s\"\n  %s\n  input (%zu bytes, hex): %s\n", property,
                 detail.c_str(), size, hex.c_str());
    std::fflush(stderr);
    std::abort();
}

bool printable(const std::string &s)
{
    for (unsigned char c : s)
        if (c < 32 || c == 127) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string name = "fuzz.scn";
    sim::scenario::Script script;
    std::string error;
    bool ok = false;
    try {
        ok = sim::scenario::parse(text, name, script, error);
    } catch (const std::exception &e) {
        broken("the parser throws nothing", e.what(), data, size);
    }
    if (!ok) {
        if (error.compare(0, name.size() + 1, name + ":") != 0)
            broken("an error names the file", error, data, size);
        if (!printable(error)) broken("an error is one printable line", error, data, size);
        return 0;
    }
    if (script.steps.empty()) broken("an accepted script has steps", "", data, size);
    int last = 0;
    for (const sim::scenario::Step &s : script.steps) {
        if (s.line <= last) broken("steps come in line order", s.text, data, size);
        last = s.line;
        if (!printable(s.text)) broken("a step's text is printable", s.text, data, size);
        if (const auto *e = std::get_if<sim::scenario::op::Expect>(&s.op); e && e->regex) {
            std::string why;
            if (!sim::scenario::compile_regex(e->text, why))
                broken("an accepted expression compiles", why, data, size);
        }
    }
    return 0;
}
