// The coverage mapper on a tiny image (fixture.cpp, built for the ARM7TDMI
// with -O2 -g), and its answers to files that are not what it reads.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "coverage_map.h"
#include "debug_info.h"

namespace {

// Checks the coverage mapper in two ways: by calling its functions directly and by running the
// finished tool as a separate process. The direct tests load the fixture's ELF file, start from
// zero counts, add hand-made blocks and compare the result with line numbers looked up through the
// markers in the fixture's source. Function addresses come from the debug information, so a
// rebuilt fixture may move its code. The remaining tests feed short texts to the parser and the
// writer, or put raw files in a work folder and look at the tool's exit status, log and
// tracefiles.
const std::string kFixture = KIOSK_COVERAGE_FIXTURE;  // the ELF file
const std::string kSourceDir = KIOSK_COVERAGE_SOURCE_DIR;
// This path is also the key into the counts, so it has to be spelled as the debug information
// spells it.
const std::string kSource = kSourceDir + "/fixture.cpp";

// The line that ends with "// @<marker>" in the fixture's source.
unsigned line_of(const std::string &marker)
{
    std::ifstream in(kSource);
    std::string text;
    // Lines count from 1, as in debug information. The 4 is the length of "// @", so for "twice"
    // the last 9 characters are compared; a blank after the marker would hide it.
    for (unsigned n = 1; std::getline(in, text); ++n)
        if (text.size() >= marker.size() + 4 && text.compare(text.size() - marker.size() - 4, std::string::npos, "// @" + marker) == 0)
            return n;
    ADD_FAILURE() << "no marker " << marker;
    return 0;
}

// Finds the function by its plain name and gives its first address. A failed lookup marks the test
// as failed but goes on with address 0.
uint32_t address_of(const std::string &function)
{
    auto info = sim::DebugInfo::load(kFixture);
    for (const auto &f : info->functions())
        if (f.name == function) return f.low;
    ADD_FAILURE() << "no function " << function;
    return 0;
}

// Turns the outcome into text that can be searched: the reason if a runtime_error was thrown,
// "(accepted)" if nothing was. An exception of another kind passes through and fails the test.
std::string error_of(const std::function<void()> &f)
{
    try {
        f();
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "(accepted)";
}

TEST(CoverageMap, a_line_or_function_counts_when_any_of_its_instructions_ran)
{
    const auto map = coverage::ImageMap::load(kFixture, kSourceDir);
    const uint32_t called = address_of("called"), never = address_of("never");
    // Names missing from the two sets are expected at 0, so each case also checks what must not be
    // counted. Block sizes are in bytes: {never + 8, 4} covers never + 8 up to, not including,
    // never + 12.
    struct Case {
        const char *what;
        std::vector<coverage::Block> blocks;
        std::set<std::string> lines_ran;      // markers
        std::set<std::string> functions_ran;  // as the report names them
    } cases[] = {
        {"the whole of called(), with twice() inlined into it", {{called, 0x1c}},
         {"twice", "called"}, {"twice", "called"}},
        {"one instruction in the middle of never()", {{never + 8, 4}}, {"never"}, {"never"}},
        {"no block", {}, {}, {}},
        {"code outside the sources", {{0x100, 16}}, {}, {}},
    };
    for (const Case &c : cases) {
        // Fresh zero counts for each case keep one case's blocks out of the next.
        coverage::Counts counts = map->zero();
        map->add(c.blocks, counts);
        const coverage::FileCounts &fc = counts[kSource];
        for (const char *m : {"twice", "called", "never"}) {
            ASSERT_TRUE(fc.lines.count(line_of(m))) << m;
            // The count is exactly 1 even where several instructions of a line ran, because add()
            // counts a line once per call.
            EXPECT_EQ(fc.lines.at(line_of(m)), c.lines_ran.count(m) ? 1u : 0u) << c.what << ": line @" << m;
        }
        // No case runs entry(), yet it must be listed, with count 0.
        for (const char *f : {"twice", "called", "never", "entry"}) {
            ASSERT_TRUE(fc.functions.count(f)) << f;
            EXPECT_EQ(fc.functions.at(f).count, c.functions_ran.count(f) ? 1u : 0u) << c.what << ": " << f;
        }
    }
}

TEST(CoverageMap, writes_standard_lcov_records)
{
    coverage::Counts counts;
    counts["/src/a.cpp"].lines = {{3, 1}, {4, 0}};
    counts["/src/a.cpp"].functions["f"] = {3, 1};
    counts["/src/a.cpp"].functions["g"] = {9, 0};
    EXPECT_EQ(coverage::lcov_text(counts, "Suite.case/1"),
              "TN:Suite_case_1\nSF:/src/a.cpp\nFN:3,f\nFN:9,g\nFNDA:1,f\nFNDA:0,g\nFNF:2\nFNH:1\n"
              "DA:3,1\nDA:4,0\nLF:2\nLH:1\nend_of_record\n");
}

TEST(CoverageMap, refuses_what_is_not_a_raw_file_with_one_line)
{
    struct Case {
        // The error is a fragment of the message; a leading ":4:" pins the line, counted from 1.
        // The last good address is 0xffffffff, so 8 bytes from 0xfffffffc run over the end.
        const char *text, *error;
    } cases[] = {
        {"", "truncated"},
        {"kiosk-coverage-raw 2\ntest t\n", ":1: not a kiosk coverage file"},
        {"kiosk-coverage-raw 1\n", "truncated"},
        {"kiosk-coverage-raw 1\nimage /x\n", ":2: no 'test <name>' line"},
        {"kiosk-coverage-raw 1\ntest t\n0c100000 8\n", ":3: a block before any 'image' line"},
        {"kiosk-coverage-raw 1\ntest t\nimage /x\n0c10000g 8\n", ":4: not '<hex start> <size>'"},
        {"kiosk-coverage-raw 1\ntest t\nimage /x\n0c100000\n", ":4: not '<hex start> <size>'"},
        {"kiosk-coverage-raw 1\ntest t\nimage /x\n1c100000 8\n\n", ":5: not '<hex start> <size>'"},
        {"kiosk-coverage-raw 1\ntest t\nimage /x\n0c100000 0\n", ":4: a block of size 0"},
        {"kiosk-coverage-raw 1\ntest t\nimage /x\n0c100000 99999999999\n", ":4: not '<hex start> <size>'"},
        {"kiosk-coverage-raw 1\ntest t\nimage /x\nfffffffc 8\n", ":4: a block of size 8"},
        {"kiosk-coverage-raw 1\ntest t\nimage \n", ":3: an image without a path"},
    };
    for (const Case &c : cases) {
        const std::string e = error_of([&] { coverage::parse_raw(c.text, "f.raw"); });
        EXPECT_NE(e.find(c.error), std::string::npos) << c.text << "-> " << e;
        EXPECT_EQ(e.find('\n'), std::string::npos) << e;
    }
    EXPECT_NE(error_of([] { coverage::read_raw("/nonexistent/x.raw"); }).find("cannot open"), std::string::npos);
    EXPECT_NE(error_of([] { coverage::read_raw(kSource); }).find("not a kiosk coverage file"), std::string::npos);
    // An image that is no ELF file, and one without a line of the sources.
    EXPECT_NE(error_of([] { coverage::ImageMap::load(kSource, kSourceDir); }), "(accepted)");
    // A readable image is refused too when none of its sources lie under the folder.
    EXPECT_NE(error_of([] { coverage::ImageMap::load(kFixture, "/nonexistent"); }).find("no line of any source"),
              std::string::npos);
}

// The tool: one tracefile per test, named as ctest names the test; an
// image it cannot read is left out; a bad raw file is a one-line refusal.
TEST(CoverageMap, the_tool_writes_a_file_per_test_and_refuses_bad_input)
{
    const std::string dir = KIOSK_COVERAGE_WORK;
    // Clearing the folder first keeps tracefiles of an earlier run from satisfying the checks
    // below.
    ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir + "/raw").c_str()), 0);
    auto run = [&](const std::string &raw_dir) {
        const std::string cmd = std::string(KIOSK_COVERAGE_TOOL) + " --image " + kFixture + " --sources " +
                                kSourceDir + " --out " + dir + "/out " + raw_dir + " >" + dir + "/log 2>&1";
        const int st = std::system(cmd.c_str());
        std::ifstream in(dir + "/log");
        std::stringstream log;
        log << in.rdbuf();
        // A tool ended by a signal gives -1, which matches no expected status. The log holds both
        // output streams.
        return std::make_pair(WIFEXITED(st) ? WEXITSTATUS(st) : -1, log.str());
    };
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // tool starts.
    std::ofstream(dir + "/raw/a.raw") << "kiosk-coverage-raw 1\ntest Days/Suite.case/1\nimage " << kFixture << "\n"
                                      << std::hex << address_of("never") << " 4\n";
    auto [rc, log] = run(dir + "/raw");
    EXPECT_EQ(rc, 0) << log;
    std::ifstream one(dir + "/out/tests/Days%2FSuite.case%2F1.info");
    std::stringstream text;
    text << one.rdbuf();
    EXPECT_NE(text.str().find("FNDA:1,never\n"), std::string::npos) << text.str();
    // A test's tracefile lists functions it did not run as well, at 0.
    EXPECT_NE(text.str().find("FNDA:0,called\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("DA:" + std::to_string(line_of("never")) + ",1\n"), std::string::npos);

    // An image the mapper cannot read is left out, and said so.
    std::ofstream(dir + "/raw/b.raw") << "kiosk-coverage-raw 1\ntest x\nimage /nonexistent.elf\n8000 4\n";
    // The folder still holds a.raw, so a good and an unreadable image go through one run.
    std::tie(rc, log) = run(dir + "/raw");
    EXPECT_EQ(rc, 0) << log;
    EXPECT_NE(log.find("kiosk-coverage: left out: /nonexistent.elf"), std::string::npos) << log;

    // Without this the notice about b.raw's image would add a second line to the log counted
    // below.
    std::remove((dir + "/raw/b.raw").c_str());
    std::ofstream(dir + "/raw/c.raw") << "kiosk-coverage-raw 1\ntest x\nimage /x\n8000\n";
    std::tie(rc, log) = run(dir + "/raw");
    // Status 1 is for bad input; wrong usage gives 2.
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(log.rfind("kiosk-coverage: ", 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

}  // namespace
