/*
 * Collects the code blocks that cores report and writes them to one text file per process.
 * attach() ties a core to the block set of its image and hands it on_block() as sink; on_block()
 * adds to that set, and flush() or the exit handler prints the sets through write_raw().
 * Everything shared lives in one State behind its mutex. The first attach() fixes the folder and
 * the recording process, so nothing is written before it.
 */
#include "coverage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "core.h"

namespace sim::coverage {
namespace {

// The core looks into a table of the blocks it has told us of (by their
// start) before it calls: a hot loop's blocks stop there. Its 16384 slots
// cover 64 KB of code (the whole kiosk image) without two blocks sharing one.

struct ImageBlocks {
    std::string path;
    // Blocks with one start but different sizes are separate entries.
    std::unordered_set<uint64_t> blocks;  // size << 32 | start
};

struct Recorder {
    ImageBlocks *image = nullptr;
    // One table per core, while the block set is shared by the cores of an image: a block that two
    // cores report is inserted twice, which a set absorbs.
    std::array<uint64_t, Core::kSeenSlots> seen{};  // the core's table
};

struct State {
    std::mutex mu;
    std::string dir;
    pid_t pid = 0;  // the process that records (a forked child writes nothing)
    bool exit_hooked = false;
    std::vector<std::unique_ptr<ImageBlocks>> images;
    std::vector<std::unique_ptr<Recorder>> recorders;
};

// Never destroyed: a core that outlives the statics (a board in a static)
// may still run blocks into it during the exit.
State &state()
{
    static State *s = new State;
    return *s;
}

const char *coverage_dir()
{
    // The environment is read once, so a later change has no effect; an empty value counts as
    // unset.
    static const char *dir = [] {
        const char *d = std::getenv("KIOSK_COVERAGE_DIR");
        return d && *d ? d : nullptr;
    }();
    return dir;
}

void on_block(void *user, uint32_t addr, uint32_t size)
{
    Recorder &r = *static_cast<Recorder *>(user);
    // A block of 0x10 bytes at 0x8000 becomes 0x0000001000008000.
    const uint64_t key = uint64_t{size} << 32 | addr;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    r.image->blocks.insert(key);
}

std::string read_small_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char buf[4096];
    // Reads until the end rather than asking for a size, since /proc files report 0. An unreadable
    // file gives "", and reading stops at 1 MB.
    while (in && text.size() < (1u << 20)) {
        in.read(buf, sizeof buf);
        text.append(buf, static_cast<size_t>(in.gcount()));
    }
    return text;
}

// The one test a GoogleTest program was started for (ctest's way), or "".
std::string gtest_single_test()
{
    const std::string cmdline = read_small_file("/proc/self/cmdline");
    const std::string flag = "--gtest_filter=";
    for (size_t at = 0; at < cmdline.size();) {
        // Arguments are separated by NULs; without a last one, find() gives npos and min() makes
        // it the end of the text.
        const size_t end = std::min(cmdline.find('\0', at), cmdline.size());
        const std::string arg = cmdline.substr(at, end - at);
        if (arg.compare(0, flag.size(), flag) == 0) {
            std::string f = arg.substr(flag.size());
            // A wildcard, a list or an exclusion may select several tests: "Door.Opens" is
            // returned, "Door.*" gives "".
            if (!f.empty() && f.find_first_of("*?:-") == std::string::npos) return f;
            return "";
        }
        at = end + 1;
    }
    return "";
}

std::string program_name()
{
    std::string comm = read_small_file("/proc/self/comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
    std::string safe;
    // The name becomes part of a file name, so "board.test" turns into "board_test".
    for (char c : comm)
        safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    return safe.empty() ? "program" : safe;
}

std::string run_name()
{
    if (const char *t = std::getenv("KIOSK_COVERAGE_TEST"); t && *t) return t;
    std::string test = gtest_single_test();
    if (!test.empty()) return test;
    return program_name() + "." + std::to_string(getpid());
}

// The caller holds s.mu; locking it here again would deadlock.
bool write_raw(State &s)
{
    const std::string path = s.dir + "/" + program_name() + "." + std::to_string(getpid()) + ".raw";
    // Written aside and renamed when complete, so a reader of the .raw file does not meet a
    // half-written one.
    const std::string tmp = path + ".tmp";
    std::FILE *f = std::fopen(tmp.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "coverage: cannot write %s: %s\n", tmp.c_str(), std::strerror(errno));
        return false;
    }
    std::string name = run_name();
    // A newline would split the "test" line of the format.
    std::replace(name.begin(), name.end(), '\n', ' ');
    std::fprintf(f, "kiosk-coverage-raw 1\ntest %s\n", name.c_str());
    for (const auto &img : s.images) {
        std::fprintf(f, "image %s\n", img->path.c_str());
        std::vector<uint64_t> sorted(img->blocks.begin(), img->blocks.end());
        // Orders by start, then size; comparing whole keys would put size first, as it fills the
        // upper half.
        std::sort(sorted.begin(), sorted.end(), [](uint64_t a, uint64_t b) {
            return static_cast<uint32_t>(a) != static_cast<uint32_t>(b)
                       ? static_cast<uint32_t>(a) < static_cast<uint32_t>(b)
                       : a < b;
        });
        for (uint64_t k : sorted)
            std::fprintf(f, "%08x %u\n", static_cast<uint32_t>(k), static_cast<unsigned>(k >> 32));
    }
    const bool ok = std::fflush(f) == 0 && !std::ferror(f);
    // fclose() comes first so that the file is closed even after a failed write; the rename
    // happens only if both succeeded.
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "coverage: cannot write %s\n", path.c_str());
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

void write_at_exit()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.pid == getpid()) write_raw(s);
}

}  // namespace

bool enabled() { return coverage_dir() != nullptr; }

void attach(Core &core, const std::string &image)
{
    if (!enabled()) return;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.exit_hooked) {
        s.dir = coverage_dir();
        if (mkdir(s.dir.c_str(), 0777) != 0 && errno != EEXIST)
            std::fprintf(stderr, "coverage: cannot make %s: %s\n", s.dir.c_str(), std::strerror(errno));
        s.pid = getpid();
        std::atexit(write_at_exit);
        s.exit_hooked = true;
    }
    // Two paths to one file then share a section; if it cannot be resolved, the path is kept as
    // given.
    char *real = realpath(image.c_str(), nullptr);
    const std::string path = real ? real : image;
    std::free(real);
    auto it = std::find_if(s.images.begin(), s.images.end(),
                           [&](const auto &i) { return i->path == path; });
    if (it == s.images.end()) {
        s.images.push_back(std::make_unique<ImageBlocks>());
        s.images.back()->path = path;
        it = std::prev(s.images.end());
    }
    s.recorders.push_back(std::make_unique<Recorder>());
    Recorder *r = s.recorders.back().get();
    r->image = it->get();
    // The core keeps pointers into the Recorder, which stays put on the heap when the vector
    // grows.
    core.set_block_sink(&on_block, r, r->seen.data());
}

bool flush()
{
    if (!enabled()) return true;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // Also true, with nothing written, in a forked child or before the first attach(), when pid is
    // still 0.
    return s.pid != getpid() || write_raw(s);
}

}  // namespace sim::coverage
