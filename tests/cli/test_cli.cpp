// The emulator's commands under bad input: damaged or foreign images, broken
// scenario files, wrong options, and malformed or oversized web requests.
// Each must end in a short message and a non-zero status (or an HTTP
// error), never a crash, a sanitizer report or an escaped exception; the web
// panel must go on serving afterwards.
//
// The commands run as child processes; the tests wait only on their output
// and their exit (CTest's time-out bounds the whole).
#include <arpa/inet.h>
#include <elf.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <libpng16/png.h>
#include <re2/re2.h>

#include "raw_http.h"
#include "png.h"
#include "scenario.h"

// Starts the emulator's commands with crafted arguments and files, then judges each run by its
// exit status, its output and the files it leaves. The path through the helpers is spawn, drain,
// finish: two pipes collect the output and the result is an Outcome, which clean() checks for
// signs of a crash before a test looks at the details. The panel tests keep one child running per
// test instead; the fixture reads its port and token from stderr, and request() builds HTTP
// messages from them. The files the tests write go under the shared folder kWork.
extern char **environ;

namespace {

// These come from macros that the build defines. They are initialised before the tables below,
// which matters because the rows' functions read kWork, kFirmware and kBoot when a test calls
// them.
const std::string kSim = KIOSK_SIM;
const std::string kScenario = KIOSK_SCENARIO;
const std::string kFirmware = KIOSK_FIRMWARE_ELF;
const std::string kBoot = KIOSK_BOOT_ELF;
const std::string kWork = KIOSK_CLI_WORK;

// A started command and the pipe ends its output arrives on. The holder of a Child owns both
// descriptors until drain() has met end of file on them and set them to -1. A pid of -1 means that
// nothing was started, so there is nothing to signal or to wait for.
struct Child {
    pid_t pid = -1;
    int out = -1, err = -1;  // read ends of its stdout and stderr
};

// `cwd`: the folder it runs in; "" for this one.
Child spawn(const std::vector<std::string> &args, const std::string &cwd = "")
{
    int o[2], e[2];
    Child c;
    if (pipe(o) != 0 || pipe(e) != 0) return c;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // With /dev/null as its standard input, a command that reads from there gets end of file at
    // once instead of waiting for a terminal.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, o[1], 1);
    posix_spawn_file_actions_adddup2(&fa, e[1], 2);
    posix_spawn_file_actions_addclose(&fa, o[0]);
    posix_spawn_file_actions_addclose(&fa, e[0]);
    // The change of folder takes effect before the program is started, so a relative program path
    // would be looked up from `cwd`, not from the folder of the tests.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    // The pointers lead into the strings of `args`, which therefore must live until posix_spawn
    // returns. The list needs the null at its end, and the const_cast only satisfies the C
    // signature.
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // posix_spawn does not search PATH, so the first argument must be a path to the program. After
    // a failure the pid is not to be relied on, hence the explicit -1; the pipes are still handed
    // on and reach end of file at once.
    if (posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent must give up its copies of the write ends. While one stays open, the pipe never
    // reaches end of file, and drain() would wait for ever after the child had gone.
    close(o[1]);
    close(e[1]);
    c.out = o[0];
    c.err = e[0];
    return c;
}

// Reads from the child's pipes until `done` says so or both reach end of file.
void drain(Child &c, std::string &out, std::string &err, const std::function<bool()> &done = nullptr)
{
    // Both pipes are served in one loop because a child that fills one of them stops until
    // somebody reads it. Reading stdout to its end first could leave both sides waiting when the
    // child has much to say on stderr.
    while (c.out >= 0 || c.err >= 0) {
        // Asked before each poll, so a condition that the text already meets returns without
        // waiting. The pipes then stay open, and a later drain() or finish() goes on from the same
        // place.
        if (done && done()) return;
        // poll skips an entry whose descriptor is negative, so a stream that has ended needs no
        // special case here. There is no time limit: the call returns when data or the end of a
        // stream comes.
        pollfd p[2] = {{c.out, POLLIN, 0}, {c.err, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) return;
        for (int i = 0; i < 2; ++i) {
            int &fd = i == 0 ? c.out : c.err;
            // A hang-up or an error counts as readable too. The end of a stream can be reported as
            // POLLHUP without POLLIN, and the read below must still run to see the zero that
            // closes the descriptor.
            if (fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) {
                close(fd);
                fd = -1;
                p[i].fd = -1;
            } else {
                (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
            }
        }
    }
}

// How a run ended and what it printed. `status` holds the exit code after a normal exit and the
// negated signal number otherwise: exit(2) gives 2, a SIGKILL gives -9. If no child could be
// waited for, `exited` stays false and `status` stays -1.
struct Outcome {
    bool exited = false;  // a normal exit, not a signal
    int status = -1;
    std::string out, err;
};

// Reads the rest of the output and then collects the child. Text that a test has read already can
// be passed in `r`, and the new text is appended to it, so the Outcome holds the whole output in
// order.
Outcome finish(Child &c, Outcome r = {})
{
    // The pipes are emptied before waitpid. In the opposite order a child with more output than a
    // pipe holds would block in its write and never exit.
    drain(c, r.out, r.err);
    int st = 0;
    // The check on the pid matters because waitpid(-1) waits for any child, not for none.
    if (c.pid > 0 && waitpid(c.pid, &st, 0) == c.pid) {
        r.exited = WIFEXITED(st);
        r.status = r.exited ? WEXITSTATUS(st) : -WTERMSIG(st);
    }
    return r;
}

// The whole life of one command: it returns only after the command has closed its output and
// exited, so it suits commands that end by themselves.
Outcome run(const std::vector<std::string> &args, const std::string &cwd = "")
{
    Child c = spawn(args, cwd);
    return finish(c);
}

// What no run may show, whatever its input.
::testing::AssertionResult clean(const Outcome &r)
{
    // Both streams are searched before the way of ending is looked at, because a sanitizer may
    // report and still let the process exit normally. The exit status itself is not judged here;
    // each test compares it with the one it expects.
    for (const char *bad : {"Sanitizer", "runtime error", "terminate called", "Segmentation", "Aborted"})
        if (r.err.find(bad) != std::string::npos || r.out.find(bad) != std::string::npos)
            return ::testing::AssertionFailure() << "'" << bad << "' in the output:\n" << r.err;
    if (!r.exited) return ::testing::AssertionFailure() << "killed by signal " << -r.status << "\n" << r.err;
    return ::testing::AssertionSuccess();
}

// Writes `bytes` to a file in the work folder, replacing an older one, and returns its path. A
// name may contain a subfolder only if that folder is there already, since only kWork itself is
// made.
std::string write_file(const std::string &name, const std::string &bytes)
{
    mkdir(kWork.c_str(), 0777);
    std::string path = kWork + "/" + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement. A
    // command started with the returned path therefore finds the whole contents. Binary mode keeps
    // the bytes as given.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A named pipe in the work folder: a reader that opens it waits for a writer.
std::string fifo_at(const std::string &name)
{
    mkdir(kWork.c_str(), 0777);
    std::string path = kWork + "/" + name;
    // mkfifo fails on a path that exists, whatever kind of file it is, so a leftover of an earlier
    // run goes first.
    unlink(path.c_str());
    mkfifo(path.c_str(), 0600);
    return path;
}

// A file that cannot be opened reads as an empty string, without an error. Tests that compare two
// files must therefore check that at least one of them is not empty.
std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// --- small ELF files ---------------------------------------------------------

struct ElfSpec {
    // The defaults describe a 32-bit little-endian ARM executable with its entry at the start of
    // its segment. A bad image changes just the field or two that it is about, so that the refusal
    // comes from that and not from something else.
    unsigned char cls = ELFCLASS32, data = ELFDATA2LSB;
    uint16_t type = ET_EXEC, machine = EM_ARM;
    uint32_t vaddr = 0x0C100000, entry = 0x0C100000;
};

// An ELF header and one loadable segment of 16 bytes, in the byte order it claims.
std::string make_elf(const ElfSpec &s)
{
    std::string b;
    // Appends the low `n` bytes of `v` in the byte order that the header announces. For 0x0C100000
    // and n = 4 that is 00 00 10 0C in little-endian order and 0C 10 00 00 in big-endian order.
    auto put = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i) {
            int shift = s.data == ELFDATA2LSB ? 8 * i : 8 * (n - 1 - i);
            b += static_cast<char>((v >> shift) & 0xFF);
        }
    };
    // The two ELF classes differ in the width of addresses and offsets and in the sizes of their
    // headers. With 52 + 32 bytes of headers the 32-bit file is 100 bytes long in the end; with 64
    // + 56 the 64-bit one is 136.
    const bool wide = s.cls == ELFCLASS64;
    const int word = wide ? 8 : 4;
    const uint32_t ehsize = wide ? 64 : 52, phentsize = wide ? 56 : 32;
    b += "\x7f" "ELF";
    b += static_cast<char>(s.cls);
    b += static_cast<char>(s.data);
    b += static_cast<char>(EV_CURRENT);
    b.append(9, '\0');
    put(s.type, 2);
    put(s.machine, 2);
    put(EV_CURRENT, 4);
    put(s.entry, word);
    // The program header follows the ELF header directly, so its offset equals the size of the ELF
    // header.
    put(ehsize, word);  // e_phoff
    put(0, word);       // e_shoff
    put(0, 4);          // e_flags
    put(ehsize, 2);
    put(phentsize, 2);
    put(1, 2);  // e_phnum
    put(wide ? 64 : 40, 2);
    // No section headers and no name table: the file can be loaded by its segment alone, so the
    // checks of the loadable segment are the ones that it exercises.
    put(0, 2);
    put(0, 2);
    const uint32_t offset = ehsize + phentsize;
    put(PT_LOAD, 4);
    // The segment's flags stand second in a 64-bit program header but next to last in a 32-bit
    // one, so they are written at one of two places. Writing them at the wrong one would shift the
    // fields in between.
    if (wide) put(PF_R | PF_X, 4);
    put(offset, word);
    put(s.vaddr, word);
    put(s.vaddr, word);
    put(16, word);
    put(16, word);
    if (!wide) put(PF_R | PF_X, 4);
    put(4, word);
    // Four branches to themselves fill the 16 bytes announced as the segment's size in the file
    // and in memory. Change that number and this count together, or the file becomes a truncated
    // one.
    for (int i = 0; i < 4; ++i) put(0xEAFFFFFE, 4);  // b .
    return b;
}

// The real image cut short.
std::string truncated(size_t n) { return read_file(kFirmware).substr(0, n); }

// Where the first loadable segment's bytes begin in the real image.
size_t first_segment_offset()
{
    // The headers are copied out with memcpy because the bytes of a string need not be aligned for
    // an ELF structure. The image is taken to be a whole 32-bit file in the host's byte order;
    // nothing is checked here.
    std::string f = read_file(kFirmware);
    Elf32_Ehdr eh;
    std::memcpy(&eh, f.data(), sizeof eh);
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf32_Phdr ph;
        std::memcpy(&ph, f.data() + eh.e_phoff + i * eh.e_phentsize, sizeof ph);
        // A segment of more than 200 bytes is asked for because the caller cuts the file 100 bytes
        // into it. In a shorter one, that cut could lie behind the segment's end and would no
        // longer truncate it.
        if (ph.p_type == PT_LOAD && ph.p_filesz > 200) return ph.p_offset;
    }
    return 0;
}

// One row of the table below. The path comes from a function so that the file is made when the
// test reaches the row, not while the program's static data is being set up.
struct BadImage {
    const char *name;
    std::string (*make)();  // the file's path
    const char *message;
};

// Each row is meant to get past the checks before its own. A cut at 20 bytes is inside the 52-byte
// ELF header, one at 60 bytes leaves that header whole but only 8 bytes after it. The x86 message
// names machine 3 because EM_386 is 3, and an entry of 0 is far below the segment at 0x0C100000.
const BadImage kBadImages[] = {
    {"missing", [] { return kWork + "/no-such-image.elf"; }, "no-such-image.elf: cannot open: No such file or directory"},
    {"cut_in_the_elf_header", [] { return write_file("cut20.elf", truncated(20)); }, "cut20.elf: not an ELF file"},
    {"cut_in_the_program_headers", [] { return write_file("cut60.elf", truncated(60)); }, "cut60.elf: truncated program headers"},
    {"cut_in_a_segment",
     [] { return write_file("cutseg.elf", truncated(first_segment_offset() + 100)); },
     "cutseg.elf: truncated: a segment reaches past the end of the file"},
    {"text", [] { return write_file("text.elf", "this is not an image\n"); }, "text.elf: not an ELF file"},
    {"empty", [] { return write_file("empty.elf", ""); }, "empty.elf: not an ELF file"},
    {"directory", [] { mkdir(kWork.c_str(), 0777); return kWork; }, ": not a file"},
    {"fifo",
     [] {
         // An ordinary open for reading on a named pipe waits until a writer comes, so a command
         // that did so would hang here. The result of mkfifo is not looked at: a pipe left by an
         // earlier run serves equally well.
         mkdir(kWork.c_str(), 0777);
         const std::string f = kWork + "/fifo.elf";
         mkfifo(f.c_str(), 0600);
         return f;
     },
     "fifo.elf: not a file"},
    {"host_program", [] { return std::string("/bin/true"); }, "/bin/true: not a 32-bit ELF file"},
    {"big_endian_arm", [] { ElfSpec s; s.data = ELFDATA2MSB; return write_file("be.elf", make_elf(s)); },
     "be.elf: not a little-endian ELF file"},
    {"arm64", [] { ElfSpec s; s.cls = ELFCLASS64; s.machine = EM_AARCH64; return write_file("a64.elf", make_elf(s)); },
     "a64.elf: not a 32-bit ELF file"},
    {"relocatable", [] { ElfSpec s; s.type = ET_REL; return write_file("rel.o", make_elf(s)); },
     "rel.o: a relocatable object, not a linked executable"},
    {"x86", [] { ElfSpec s; s.machine = EM_386; return write_file("x86.elf", make_elf(s)); },
     "x86.elf: not an ARM executable (ELF machine 3)"},
    {"segment_outside_sdram",
     [] { ElfSpec s; s.vaddr = s.entry = 0x20000000; return write_file("far.elf", make_elf(s)); },
     "far.elf: a segment lies outside SDRAM"},
    {"no_entry", [] { ElfSpec s; s.entry = 0; return write_file("noentry.elf", make_elf(s)); },
     "noentry.elf: the entry point 0x0 lies in no loaded segment"},
};

// Both commands, given each bad image as the firmware, say what is wrong
// with it in one line and stop with status 1.
TEST(BadImages, are_refused_by_both_commands_with_one_line)
{
    // kiosk-scenario needs a scenario besides the image. This one is valid and short, so a failure
    // can only come from the image.
    std::string scn = write_file("one_wait.scn", "wait 1ms\n");
    for (const BadImage &c : kBadImages) {
        SCOPED_TRACE(c.name);
        std::string path = c.make();
        // The run time of 0.01 s bounds kiosk-sim even if it accepts the image by mistake: the
        // test then fails on the status instead of running on.
        for (const std::vector<std::string> &cmd :
             {std::vector<std::string>{kSim, "--no-panel", "--for", "0.01", "--firmware", path},
              std::vector<std::string>{kScenario, "--quiet", "--firmware", path, scn}}) {
            Outcome r = run(cmd);
            ASSERT_TRUE(clean(r)) << cmd[0];
            EXPECT_EQ(r.status, 1) << cmd[0] << "\n" << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << cmd[0] << ": " << r.err;
            // Exactly one newline in stderr means that nothing follows the message, such as a
            // second complaint about the same file or a usage text.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << cmd[0] << ": " << r.err;
        }
    }
}

TEST(BadImages, a_bad_boot_image_is_refused_too)
{
    // The last case is a sound ELF file in the wrong role: the firmware given as the boot image
    // gets through the format checks and is refused for the symbol it lacks.
    const struct {
        std::string path;
        const char *message;
    } cases[] = {
        {kWork + "/no-such-boot.elf", "no-such-boot.elf: cannot open"},
        {write_file("boot-text.elf", "boot\n"), "boot-text.elf: not an ELF file"},
        {kFirmware, ": no boot_call_return symbol"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        Outcome r = run({kSim, "--no-panel", "--for", "0.01", "--boot", c.path});
        ASSERT_TRUE(clean(r));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// --- scenario files ------------------------------------------------------------

struct BadScript {
    // A scenario text and the complaint it must cause. The message begins with the line number, so
    // the test puts the path and a colon in front and thereby checks the position as well as the
    // wording.
    const char *name;
    std::string text;
    const char *message;  // after "<file>:"
};

const BadScript kBadScripts[] = {
    {"unknown_step", "wait 1ms\nfrobnicate 3\n", "2: unknown step 'frobnicate'"},
    {"bad_number", "touch 400 10\n", "1: touch needs x 0-319 and y 0-239"},
    {"bad_time", "wait 5parsecs\n", "1: '5parsecs' is not a time"},
    {"missing_argument", "# only y is missing\ntouch 10\n", "2: touch needs y"},
    {"unterminated_quote", "send \"abc\n", "1: unterminated string"},
    {"unterminated_regex", "expect /abc\n", "1: unterminated regular expression"},
    {"bad_regex", "expect /a(/\n", "1: bad regular expression"},
    {"empty", "", "1: no steps"},
    {"only_comments", "# nothing\n\n", "3: no steps"},
    {"binary", std::string("\x7f" "ELF\x01\x01\x00\x00\xff\xfe\n", 11), "1: unknown step '\\x7fELF\\x01\\x01\\x00\\x00\\xff\\xfe'"},
};

TEST(BadScenarios, name_the_file_and_line_and_stop_with_status_2)
{
    // Status 2 stands for a scenario that cannot be parsed. A step that fails while the scenario
    // runs ends with status 1, as the picture tests below expect.
    for (const BadScript &c : kBadScripts) {
        SCOPED_TRACE(c.name);
        std::string path = write_file(std::string(c.name) + ".scn", c.text);
        Outcome r = run({kScenario, "--quiet", path});
        ASSERT_TRUE(clean(r));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(path + ":" + c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // A path that does not exist and a folder both fail before there is a line to name, so here
    // the message follows the path directly.
    for (const std::string &path : {kWork + "/no-such.scn", kWork}) {
        SCOPED_TRACE(path);
        mkdir(kWork.c_str(), 0777);
        Outcome r = run({kScenario, "--quiet", path});
        ASSERT_TRUE(clean(r));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(path + ": cannot be read: "), std::string::npos) << r.err;
    }
}

// A PNG chunk: length, type, data and CRC-32, as the format lays them out.
std::string png_chunk(const std::string &type, const std::string &data)
{
    // PNG stores its numbers with the most significant byte first. The cast to char keeps the low
    // eight bits of each shifted value: 13 becomes 00 00 00 0D.
    auto be32 = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    // The CRC covers the type and the data but not the length. It starts with all bits set and is
    // inverted at the end, as PNG prescribes; without either step a reader would reject the chunk
    // for its checksum.
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : type + data) {
        crc ^= c;
        // One bit per round, lowest first. 0 - (crc & 1) is all ones when the lowest bit is set
        // and zero otherwise, so the polynomial is applied only in the first case, without a
        // branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(~crc);
}

// A grey PNG whose header claims a million pixels a side.
std::string huge_png()
{
    // 0x000F4240 is 1000000, for the width and again for the height; then come 8 bits per sample
    // and colour type 0, grey. The explicit length of 13 is needed because the literal begins with
    // a zero byte and would otherwise give an empty string.
    std::string ihdr = std::string("\x00\x0f\x42\x40\x00\x0f\x42\x40\x08\x00\x00\x00\x00", 13);
    // The checksums are right, so that a reader gets as far as the claimed size. The IDAT data is
    // a single letter, since the picture is to be refused before any pixels are unpacked.
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", "x") +
           png_chunk("IEND", "");
}

// Pictures are read when their step runs: the step fails on its line.
TEST(BadScenarios, a_bad_picture_fails_its_step)
{
    // A sound picture of the wrong size, 10 by 10 pixels, which lets the comparison itself fail
    // and not the reading.
    sim::GreyImage small;
    small.width = small.height = 10;
    small.pixels.assign(100, 255);
    std::string err;
    ASSERT_TRUE(sim::write_png(kWork + "/small.png", small, &err)) << err;
    write_file("notpng.png", "not a picture\n");
    write_file("huge.png", huge_png());
    const struct {
        const char *picture;
        const char *message;
    } cases[] = {
        {"missing.png", "screen missing.png: cannot read"},
        {"notpng.png", "screen notpng.png: cannot read"},
        {"huge.png", "screen huge.png: cannot read"},
        {"small.png", "screen small.png: " },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.picture);
        std::string path = write_file("picture.scn", std::string("wait 1ms\nscreen ") + c.picture + "\n");
        Outcome r = run({kScenario, "--quiet", "--out", kWork, path});
        ASSERT_TRUE(clean(r));
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("FAIL " + path + ":2: " + c.message), std::string::npos) << r.out;
    }
    // Checks the reason for the wrong size separately, since the case above only looks at the
    // beginning of that message.
    Outcome r = run({kScenario, "--quiet", "--out", kWork, write_file("small.scn", "screen small.png\n")});
    EXPECT_NE(r.out.find("small.png is 10x10, not 320x240"), std::string::npos) << r.out;
}

// --- file attacks ----------------------------------------------------------------
// Files crafted to break the readers: addresses from an image that name no
// memory, expressions that exhaust a backtracking matcher, pictures in the
// rarer PNG layouts. Each is written here, into the tests' own folder.

// A copy of a real image with one symbol's value or one section's address
// changed, located through its own section headers.
std::string patched_elf(const std::string &from, const char *symbol, const char *section, uint32_t value,
                        const char *rename = nullptr)
{
    // Works on a copy in memory, which the caller writes to a new file, so the real image is never
    // altered. If the given symbol or section does not occur, the copy comes back unchanged, and
    // the test fails because the command accepts it.
    std::string f = read_file(from);
    Elf32_Ehdr eh;
    std::memcpy(&eh, f.data(), sizeof eh);
    // Returns a copy of section header `i`. A change to it has no effect until it is copied back
    // into the string, as the section branch below does.
    auto shdr = [&](unsigned i) {
        Elf32_Shdr sh;
        std::memcpy(&sh, f.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
        return sh;
    };
    Elf32_Shdr names = shdr(eh.e_shstrndx);
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Elf32_Shdr sh = shdr(i);
        if (section && std::strcmp(f.data() + names.sh_offset + sh.sh_name, section) == 0) {
            sh.sh_addr = value;
            std::memcpy(&f[eh.e_shoff + i * eh.e_shentsize], &sh, sizeof sh);
            // The new name overwrites the old one in the name table, for as many bytes as the old
            // one has. Both must be equally long: ".rodata" and its replacement have 7 bytes each,
            // so the terminating zero stays where it is.
            if (rename) std::memcpy(&f[names.sh_offset + sh.sh_name], rename, std::strlen(section));
        }
        if (!symbol || sh.sh_type != SHT_SYMTAB) continue;
        // For a symbol table, sh_link is the index of the string section that holds its symbols'
        // names. It is usually a different section from the one with the section names.
        Elf32_Shdr strings = shdr(sh.sh_link);
        // Steps through whole entries only, so a remainder at the end of the section is not read.
        // The search goes on after a hit, and every symbol of that name gets the new value.
        for (uint32_t at = sh.sh_offset; at + sizeof(Elf32_Sym) <= sh.sh_offset + sh.sh_size; at += sizeof(Elf32_Sym)) {
            Elf32_Sym sym;
            std::memcpy(&sym, f.data() + at, sizeof sym);
            if (std::strcmp(f.data() + strings.sh_offset + sym.st_name, symbol) != 0) continue;
            sym.st_value = value;
            std::memcpy(&f[at], &sym, sizeof sym);
        }
    }
    return f;
}

// One crafted input with what each command must make of it. A row whose path ends in ".elf" is
// handed over as an image; other rows are scenarios. A row name containing "boot" selects --boot
// instead of --firmware, so the names of new rows matter.
struct FileAttack {
    const char *name;
    std::string (*make)();  // writes the files; the command's arguments after the program
    const char *sim;        // kiosk-sim's one line, given the image too (null: not run)
    int status;             // kiosk-scenario's exit status
    const char *message;    // in its one line on stderr (or its FAIL line)
};

// The values sit at the edges of what the messages name. (2u << 20) - 2 is 0x1FFFFE, two bytes
// below 2 MB. 0xFFFFF000 leaves 4096 bytes up to 4 GB, so a longer section there wraps round. The
// 5000-fold nesting makes a pattern of 10001 bytes, over the limit of 4096 that its message
// states.
const FileAttack kFileAttacks[] = {
    {"boot_main_outside_flash",
     [] { return write_file("boot_main.elf", patched_elf(kBoot, "boot_main", nullptr, 0x40000000)); },
     "boot_main.elf: boot_main lies outside flash", 1, "boot_main.elf: boot_main lies outside flash"},
    {"boot_mode_at_the_end_of_flash",
     [] { return write_file("boot_mode.elf", patched_elf(kBoot, "boot_mode", nullptr, (2u << 20) - 2)); },
     "boot_mode.elf: boot_mode lies outside flash", 1, "boot_mode.elf: boot_mode lies outside flash"},
    {"section_wrapping_past_4_gb",
     [] { return write_file("wrap.elf", patched_elf(kFirmware, nullptr, ".rodata", 0xFFFFF000)); },
     "wrap.elf: section .rodata runs past the 4 GB address space", 1,
     "wrap.elf: section .rodata runs past the 4 GB address space"},
    {"code_section_outside_sdram",
     [] { return write_file("farcode.elf", patched_elf(kFirmware, nullptr, ".rodata", 0x20000000)); },
     "farcode.elf: section .rodata lies outside SDRAM", 1, "farcode.elf: section .rodata lies outside SDRAM"},
    {"control_bytes_in_a_section_name",
     [] { return write_file("ctlname.elf", patched_elf(kFirmware, nullptr, ".rodata", 0x20000000, "\x1b[31m!!")); },
     "ctlname.elf: section \\x1b[31m!! lies outside SDRAM", 1, "ctlname.elf: section \\x1b[31m!! lies outside SDRAM"},
    {"frame_buffer_outside_memory",
     [] { return write_file("farfb.elf", patched_elf(kFirmware, "lcd_buffer", nullptr, 0x30000000)); },
     "kiosk-sim: the frame buffer lcd_buffer lies outside memory", 1,
     "calibrate within 1s: the image has no frame buffer lcd_buffer in memory"},
    {"deeply_nested_regex",
     [] { return write_file("nested.scn", "expect /" + std::string(5000, '(') + "a" + std::string(5000, ')') + "/\n"); },
     nullptr, 2, "nested.scn:1: bad regular expression: longer than 4096 bytes"},
    {"nested_regex_within_the_size_bound",
     [] {
         // 2000 + 3 + 2000 is 4003 bytes, just under the limit of 4096. This pattern is therefore
         // accepted and runs, and the row expects a step that fails with status 1, not a parse
         // error with status 2.
         return write_file("nested2k.scn",
                           "expect /" + std::string(2000, '(') + "ZZZ" + std::string(2000, ')') + "/ within 10ms\n");
     },
     nullptr, 1, "nested2k.scn:1: expect /((("},
    {"regex_too_large_to_compile", [] { return write_file("huge_re.scn", "expect /\\pL{1000}\\pN{1000}/\n"); },
     nullptr, 2, "huge_re.scn:1: bad regular expression: pattern too large - compile failed (too complex)"},
    {"lookahead_is_not_offered", [] { return write_file("ahead.scn", "expect /(?=a)b/\n"); }, nullptr, 2,
     "ahead.scn:1: bad regular expression: invalid perl operator: (?="},
    {"control_bytes_in_a_bad_line", [] { return write_file("ctl.scn", "wait 5\x1b[2Js\n"); }, nullptr, 2,
     "ctl.scn:1: '5\\x1b[2Js' is not a time"},
    {"control_bytes_in_a_failing_step", [] { return write_file("ctlfail.scn", "expect \"a\x07\x08z\" within 1ms\n"); },
     nullptr, 1, "ctlfail.scn:1: expect \"a\\x07\\x08z\" within 1ms: not seen"},
};

// Each attack ends in one line and a failure from each command it reaches,
// with no sanitizer report.
TEST(FileAttacks, are_refused_with_one_line)
{
    // The scenario that goes with the crafted images. Its calibrate step needs the frame buffer,
    // so an image whose lcd_buffer points nowhere is found out while that step runs.
    std::string scn = write_file("calibrate.scn", "calibrate within 1s\n");
    for (const FileAttack &c : kFileAttacks) {
        SCOPED_TRACE(c.name);
        std::string path = c.make();
        bool image = path.size() > 4 && path.compare(path.size() - 4, 4, ".elf") == 0;
        std::vector<std::string> cmd{kScenario, "--quiet", "--out", kWork};
        if (image) cmd.insert(cmd.end(), {std::strstr(c.name, "boot") ? "--boot" : "--firmware", path, scn});
        else cmd.push_back(path);
        Outcome r = run(cmd);
        ASSERT_TRUE(clean(r)) << r.out;
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // A failure during the run is reported on stdout and leaves stderr empty; a refusal before
        // the run is on stderr. Status 1 occurs with both, so the empty stderr is what tells them
        // apart.
        std::string said = c.status == 1 && r.err.empty() ? r.out : r.err;
        // A failed step also says, on a line of its own, how to open it.
        const size_t open = said.find("\nopen it where it failed (instruction ");
        if (c.status == 1 && r.err.empty()) {
            EXPECT_NE(open, std::string::npos) << said;
            // `open` is the newline that ends the FAIL line. The erase begins one past it and
            // takes everything up to and including the next newline, which leaves one line for the
            // count below.
            if (open != std::string::npos) said.erase(open + 1, said.find('\n', open + 1) - open);
        }
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        // Control bytes taken from a file must come out escaped, or a crafted name could move the
        // cursor or change colours in a terminal. The loop variable is unsigned because bytes from
        // 0x80 up would be negative as a plain char and fail the comparison.
        for (unsigned char ch : said) EXPECT_TRUE(ch >= 32 || ch == '\n') << said;
        // Rows that are scenarios have no text for kiosk-sim, which is given images only.
        if (!c.sim) continue;
        Outcome s = run({kSim, "--no-panel", "--for", "2", std::strstr(c.name, "boot") ? "--boot" : "--firmware", path});
        ASSERT_TRUE(clean(s)) << s.err;
        EXPECT_EQ(s.status, 1) << s.err;
        EXPECT_NE(s.err.find(c.sim), std::string::npos) << s.err;
        EXPECT_EQ(std::count(s.err.begin(), s.err.end(), '\n'), 1) << s.err;
    }
}

// An expression that backtracks over the whole console (std::regex ran out
// of stack on it at 70 KB) is matched in linear time, here over 100 KB.
TEST(FileAttacks, a_backtracking_expression_meets_a_long_console)
{
    // 10000 lines of 10 bytes make 100000 bytes. None of them contains ZZZ, so the matcher has to
    // go over the whole text before it can say no.
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "012345678\n";
    std::string path = write_file("long_console.scn", "send \"x\"\nexpect /(.|\\n)*ZZZ/ within 10ms\n");
    std::string err;
    // The pattern is compiled by the scenario code's own function, so the options it sets apply
    // here too. The matches on the text are then tried directly, since the run at the end of the
    // test has a much shorter console.
    auto re = sim::scenario::compile_regex("(.|\\n)*ZZZ", err);
    ASSERT_TRUE(re) << err;
    EXPECT_FALSE(RE2::PartialMatch(text, *re));
    // The counterpart to the check above: with ZZZ appended the same expression must match, which
    // shows that the refusal was a real answer and not a match given up.
    EXPECT_TRUE(RE2::PartialMatch(text + "ZZZ", *re));
    Outcome r = run({kScenario, "--quiet", path});
    ASSERT_TRUE(clean(r));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("long_console.scn:2: expect /(.|\\n)*ZZZ/ within 10ms: not seen"), std::string::npos) << r.out;
}

// The panel's picture written, then rewritten with libpng as an interlaced
// grey picture and as a palette picture with a transparent entry: each
// reads back as the plain one, and a scenario given absolute paths compares
// the panel with them.
void write_variant(const std::string &path, const sim::GreyImage &img, bool interlaced, bool palette)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, where setjmp then returns a non-zero
    // value and the assertion ends the function. It has to be set before the first call that may
    // fail in that way.
    ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
    png_init_io(png, f);
    png_set_IHDR(png, info, img.width, img.height, 8, palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_GRAY,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<uint8_t> bytes = img.pixels;
    if (palette) {
        // Entry i is grey level i's PNG value; entry 0 also transparent.
        png_color colours[16];
        for (int i = 0; i < 16; ++i)
            colours[i].red = colours[i].green = colours[i].blue = sim::level_to_png(static_cast<uint8_t>(i));
        png_set_PLTE(png, info, colours, 16);
        // Gives entry 0 an alpha of 0; entries without an alpha of their own count as opaque. A
        // reader that mixed in a background for transparent pixels would return other values than
        // the plain picture has.
        png_byte alpha[1] = {0};
        png_set_tRNS(png, info, alpha, 1, nullptr);
        // Turns a grey value into its palette index: 255 gives 0, 238 gives 1 and 0 gives 15. It
        // has to be the inverse of level_to_png, or the palette picture would show other greys
        // than the original.
        for (uint8_t &b : bytes) b = static_cast<uint8_t>((255 - b) / 17);
    }
    std::vector<png_bytep> rows(img.height);
    // png_write_image wants a pointer for each row and makes the interlace passes itself. The
    // pointers lead into `bytes`, which must not be resized before the writing is done.
    for (unsigned y = 0; y < img.height; ++y) rows[y] = bytes.data() + static_cast<size_t>(y) * img.width;
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

TEST(FileAttacks, interlaced_and_palette_pictures_read_as_plain_ones)
{
    mkdir(kWork.c_str(), 0777);
    const std::string shot = kWork + "/shot.png";
    // The panel is photographed after 1500 ms of scenario time. The comparisons further down wait
    // equally long, so that they meet the same screen.
    std::string path = write_file("shot.scn", "wait 1500ms\nscreenshot " + shot + "\n");
    Outcome r = run({kScenario, "--quiet", path});
    ASSERT_TRUE(clean(r));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    sim::GreyImage plain, back;
    std::string err;
    ASSERT_TRUE(sim::read_png(shot, plain, &err)) << err;
    // A pattern of every level as well, so that a wrong pass order shows.
    sim::GreyImage pattern{64, 48, {}};
    // Since 7 and 16 have no common factor, 16 neighbouring pixels of a row show all 16 levels. 64
    // * 7 is a multiple of 16, so without i / 64 all rows would be alike; with it pixel 0 has
    // level 0 and pixel 64, right below, has level 1. Rows put in the wrong place are thus
    // noticed.
    for (unsigned i = 0; i < 64 * 48; ++i) pattern.pixels.push_back(sim::level_to_png(static_cast<uint8_t>((i * 7 + i / 64) % 16)));
    for (bool interlaced : {false, true})
        for (bool palette : {false, true}) {
            SCOPED_TRACE(std::string(interlaced ? "interlaced" : "plain") + (palette ? " palette" : " grey"));
            for (const sim::GreyImage *img : {&plain, &pattern}) {
                std::string v = kWork + "/variant.png";
                write_variant(v, *img, interlaced, palette);
                // `back` is used again for each variant, and the reader must replace its size and
                // pixels completely for the comparisons to hold.
                ASSERT_TRUE(sim::read_png(v, back, &err)) << err;
                EXPECT_EQ(back.width, img->width);
                EXPECT_EQ(back.height, img->height);
                // Compared as a truth value, so that a difference does not print thousands of
                // pixel values.
                EXPECT_TRUE(back.pixels == img->pixels);
            }
            // Gives each combination a file of its own: ng.png, np.png, ig.png and ip.png. The
            // path is absolute, so the scenario does not depend on where relative pictures are
            // looked for.
            std::string ref = kWork + (interlaced ? "/i" : "/n") + (palette ? "p.png" : "g.png");
            write_variant(ref, plain, interlaced, palette);
            Outcome c = run({kScenario, "--quiet", write_file("compare.scn", "wait 1500ms\nscreen " + ref + "\n")});
            ASSERT_TRUE(clean(c));
            EXPECT_EQ(c.status, 0) << c.out << c.err;
        }
}

// A picture that cannot be read says why.
TEST(FileAttacks, an_unreadable_picture_gives_its_reason)
{
    std::string good;
    {
        sim::GreyImage img{8, 8, std::vector<uint8_t>(64, 255)};
        ASSERT_TRUE(sim::write_png(kWork + "/eight.png", img));
        good = read_file(kWork + "/eight.png");
    }
    std::string bad_crc = good;
    // The signature takes 8 bytes, IHDR's length and type 4 each, and its data 13, so byte 29 is
    // the first of the checksum. The header itself stays valid and only the CRC can be at fault.
    bad_crc[29] ^= 1;  // inside IHDR's CRC
    const struct {
        const char *name;
        std::string bytes;
        const char *reason;
    } cases[] = {
        {"huge", huge_png(), "not a readable PNG (Invalid IHDR data)"},
        {"bad_crc", bad_crc, "not a readable PNG (IHDR: CRC error)"},
        {"cut", good.substr(0, 40), "not a readable PNG ("},
        {"text", "hello\n", "not a readable PNG ("},
    };
    // The cut at 40 bytes leaves the signature and the whole IHDR chunk, 33 bytes together, and
    // ends 7 bytes into the next chunk. For this case and the text only the general part of the
    // reason is fixed, because the rest is libpng's own wording.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = write_file(std::string(c.name) + "_pic.png", c.bytes);
        sim::GreyImage img;
        std::string err;
        EXPECT_FALSE(sim::read_png(path, img, &err));
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }
}

// --- command lines -------------------------------------------------------------

TEST(Options, wrong_ones_are_named_and_end_with_status_2)
{
    // Numbers are tried outside their range, negative, as words and as "nan", which strtod-like
    // functions take for a number. The replay options are tried in combinations that contradict
    // each other. The files named here need not exist, as the command line is refused before one
    // is needed.
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{kSim, "--port", "70000"}, "--port needs a number 0-65535"},
        {{kSim, "--port", "http"}, "--port needs a number 0-65535"},
        {{kSim, "--port", "-1"}, "--port needs a number 0-65535"},
        {{kSim, "--bogus"}, "unknown option --bogus"},
        {{kSim, "--for"}, "--for needs a value"},
        {{kSim, "--for", "-1"}, "--for needs a number from 0 to 1000000, not '-1'"},
        {{kSim, "--for", "soon"}, "--for needs a number from 0 to 1000000, not 'soon'"},
        {{kSim, "--speed", "fast"}, "--speed needs a number from 0 to 1000000, not 'fast'"},
        {{kSim, "--speed", "nan"}, "--speed needs a number"},
        {{kSim, "--entry-mode", "hyp"}, "unknown mode hyp"},
        {{kSim, "--clock", "yesterday"}, "--clock needs 'YYYY-MM-DD HH:MM[:SS]'"},
        {{kSim, "--gdb", "99999"}, "--gdb needs a number 0-65535"},
        {{kSim, "--trace", "uart1", "--no-panel"}, "--trace: no device or register is called 'uart1'; the devices are "},
        {{kSim, "--trace", "uart0,", "--no-panel"}, "--trace: no device or register is called ''"},
        {{kSim, "--sdram", "ones"}, "--sdram needs zero, pattern, random or random:SEED, not 'ones'"},
        {{kSim, "--sdram", "random:x"}, "--sdram needs zero, pattern, random or random:SEED, not 'random:x'"},
        {{kSim, "--stop-at", "100"}, "--stop-at is for --replay"},
        {{kSim, "--replay", "r.krep", "--stop-at", "soon"}, "--stop-at needs an instruction count (1200000) or virtual seconds (12.5s), not 'soon'"},
        {{kSim, "--replay", "r.krep", "--record", "s.krep"}, "--replay and --record: a replay is already a recorded run"},
        {{kSim, "--replay", "r.krep", "--sdram", "pattern"}, "--replay takes the board's start from its file: --sdram is not for it"},
        {{kSim, "--replay", "r.krep", "--manual"}, "--replay takes the board's start from its file: --manual is not for it"},
        {{kScenario, "--load", "hex", "a.scn"}, "--load needs bin or elf, not 'hex'"},
        {{kScenario, "--bogus", "x.scn"}, "unknown option --bogus"},
        {{kScenario, "--gdb", "x", "a.scn"}, "--gdb needs a port number"},
        {{kScenario, "--gdb", "", "a.scn"}, "--gdb needs a port number"},
        {{kScenario, "--out"}, "--out needs a value"},
        {{kScenario}, "usage: kiosk-scenario"},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const auto &a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        Outcome r = run(c.args);
        ASSERT_TRUE(clean(r));
        EXPECT_EQ(r.status, 2);
        // Both streams are searched together, so a row does not have to say on which of them the
        // message comes.
        EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << r.err << r.out;
    }
}

// What the commands say when all goes well, or why they refuse: each case
// its exit status and the texts it must (and must not) show.
TEST(Options, the_commands_say_what_they_did_and_why_they_refuse)
{
    mkdir(kWork.c_str(), 0777);
    const std::string shot = kWork + "/said_shot.png";
    // A screenshot left by an earlier run would satisfy the check at the end of the test even if
    // this run wrote none.
    std::remove(shot.c_str());
    const std::vector<std::string> quick = {kSim, "--speed", "0", "--no-panel", "--for"};
    // Builds a command line from the common options, the run time and whatever else a row needs:
    // sim("0.3", {"--profile"}) becomes kiosk-sim --speed 0 --no-panel --for 0.3 --profile. Inside
    // this test the name hides the namespace `sim`.
    auto sim = [&](const char *for_s, std::vector<std::string> more) {
        std::vector<std::string> a = quick;
        a.push_back(for_s);
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    const char *closed = "the kiosk will show closed; --clock '2013-12-16 10:00' gives an open one";
    // The clock rows come in pairs around an edge: on a Saturday 15:59 must not show the closed
    // text and 16:00 must. The same text thus serves as `shows` in some rows and as `hides` in
    // others.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string shows, hides;
    } cases[] = {
        {{kSim, "--manual", "--no-panel"}, 2,
         "kiosk-sim: --manual needs the web panel: the calibration marks can only be touched there\n", ""},
        {sim("0.01", {"--screenshot", shot}), 0, "kiosk-sim: screenshot written to " + shot + "\n", ""},
        {{kSim, "--help"}, 0, "examples:\n  kiosk-sim ", ""},
        {{kSim, "--help"}, 0, "kiosk-sim --clock '2013-12-16 10:00'", ""},
        {{kScenario, "--help"}, 0, "examples:\n  kiosk-scenario scenarios/registration.scn", ""},
        {{kScenario, "--help"}, 0, "(default: scenario-out,", ""},
        {sim("0.01", {"--entry-mode", "irq"}), 0, "[board] main is entered in irq mode", ""},
        {sim("0.01", {}), 0, "", "[board]"},
        // Only the named device (any case) and register, each access with its register's name.
        {sim("0.01", {"--trace", "uart0,wtcon"}), 0, " W 0x01d00028 UBRDIV0 ", "INTMSK"},
        {sim("0.01", {"--trace", "uart0,wtcon"}), 0, " W 0x01d30000 WTCON ", "PLLCON"},
        // The loader's way onto garbage: the .bin covers the whole image.
        {sim("0.01", {"--sdram", "random:5", "--load", "bin"}), 0, "Kivra Firmware", "[board]"},
        {sim("0.01", {"--bin", kWork + "/no.bin"}), 1, "kiosk-sim: " + kWork + "/no.bin: cannot open", ""},
        {sim("0.3", {"--profile"}), 0,
         "\n  (busy-waiting time is counted against the tick: a dispatch that busy-waits longer than one "
         "10 ms tick shows a load above 100 %)\n",
         ""},
        // The opening hours' edges: weekdays 9:00-21:59, weekends 9:00-15:59.
        {sim("1.2", {"--clock", "2013-12-14 16:00"}), 0, "Saturday 2013-12-14 16:00:00, outside the car park's "
         "opening hours (Monday to Friday 9:00-21:59, weekends 9:00-15:59): " + std::string(closed), ""},
        {sim("1.2", {"--clock", "2013-12-14 15:59"}), 0, "Saturday 2013-12-14 15:59:00\n", closed},
        {sim("1.2", {"--clock", "2013-12-15 09:00"}), 0, "Sunday 2013-12-15 09:00:00\n", closed},
        {sim("1.2", {"--clock", "2013-12-16 08:59"}), 0, closed, ""},
        {sim("1.2", {"--clock", "2013-12-16 21:59"}), 0, "Monday 2013-12-16 21:59:00\n", closed},
        {sim("1.2", {"--clock", "2013-12-20 22:00"}), 0, "Friday 2013-12-20 22:00:00, outside", ""},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const auto &a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        Outcome r = run(c.args);
        ASSERT_TRUE(clean(r));
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE((r.err + r.out).find(c.shows), std::string::npos) << r.err << r.out;
        // An empty string is found in every text. For `shows` that means "no demand", but for
        // `hides` it would make every run fail, so it is left out.
        if (!c.hides.empty()) {
            EXPECT_EQ((r.err + r.out).find(c.hides), std::string::npos) << r.err << r.out;
        }
    }
    std::string png = read_file(shot);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// Without --out the scenario runner keeps its pictures in a folder of its
// own, made only when a scenario writes one.
TEST(Options, scenario_pictures_go_to_their_own_folder)
{
    const std::string dir = kWork + "/own_folder";
    mkdir(kWork.c_str(), 0777);
    mkdir(dir.c_str(), 0777);
    // rmdir removes only an empty folder, so the picture goes first. The folder must be gone at
    // the start, because the first run is checked for not having made it.
    std::remove((dir + "/scenario-out/own.png").c_str());
    rmdir((dir + "/scenario-out").c_str());
    // The scenarios lie in the folder the command runs in, so a picture written beside the
    // scenario or into the current folder would turn up as own_folder/own.png. The check after the
    // second run looks for exactly that.
    const std::string plain = write_file("own_folder/plain.scn", "wait 1ms\n");
    Outcome r = run({kScenario, "--quiet", plain}, dir);
    ASSERT_TRUE(clean(r));
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    // The call must fail: a scenario without a screenshot leaves no trace of the folder.
    EXPECT_NE(stat((dir + "/scenario-out").c_str(), &st), 0) << "made for a scenario without pictures";

    const std::string shots = write_file("own_folder/shots.scn", "wait 1ms\nscreenshot own.png\n");
    r = run({kScenario, "--quiet", shots}, dir);
    ASSERT_TRUE(clean(r));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir + "/scenario-out/own.png").substr(0, 4), "\x89PNG");
    EXPECT_NE(stat((dir + "/own.png").c_str(), &st), 0);

    // A folder that cannot be made is said, and nothing runs.
    r = run({kScenario, "--quiet", "--out", dir + "/no/such", shots}, dir);
    ASSERT_TRUE(clean(r));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kiosk-scenario: cannot create " + dir + "/no/such: No such file or directory"),
              std::string::npos)
        << r.err;
}

// A listening socket on a free port of 127.0.0.1; its port.
int listen_any(int &port)
{
    // Port 0, left by the zeroed address, lets the system choose a free one, and getsockname tells
    // which. The caller owns the returned socket. On failure the result is -1 and `port` is not
    // set.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 4) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close(s);
        return -1;
    }
    port = ntohs(a.sin_port);
    return s;
}

TEST(Options, a_port_already_taken_is_said_and_ends_with_status_1)
{
    int port = 0;
    // This socket stays open until the end of the test. Closing it earlier would free the port,
    // and the commands could start normally.
    int s = listen_any(port);
    ASSERT_GE(s, 0);
    const std::string p = std::to_string(port);
    const std::string scn = write_file("one_wait.scn", "wait 1ms\n");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{kSim, "--for", "0.01", "--port", p}, "127.0.0.1:" + p + ": the port is taken"},
        {{kSim, "--for", "0.01", "--no-panel", "--gdb", p}, "port " + p + " on 127.0.0.1 is taken"},
        {{kScenario, "--quiet", "--gdb", p, scn}, "port " + p + " on 127.0.0.1 is taken"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 2]);
        Outcome r = run(c.args);
        ASSERT_TRUE(clean(r));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    close(s);
}

// --- the web panel -------------------------------------------------------------

using raw_http::Answer;
using raw_http::connect_to;
using raw_http::read_answer;
using raw_http::send_all;

// One HTTP exchange on a fresh connection: the raw request, the status of
// the answer (0 if none came) and its body.
Answer http_exchange(int port, const std::string &request) { return raw_http::exchange(port, request); }

// The panel's own host and the run's secret, as the page sends them.
// A board saved at the end of one run starts the next one where it was; a
// file that is no such board, or one of another image, is refused in one
// line with status 1, before any run.
TEST(SavedBoards, continue_a_run_or_are_refused_in_one_line)
{
    mkdir(kWork.c_str(), 0777);
    const std::string saved = kWork + "/saved.kstate", other = kWork + "/other.kstate";
    // Takes the folder of the firmware, slash included, and names another image in it. If the path
    // has no slash, rfind gives npos, npos + 1 is 0, and the name stands alone, relative to the
    // current folder.
    const std::string per_pixel = kFirmware.substr(0, kFirmware.rfind('/') + 1) + "firmware_perpixel.elf";
    Outcome r = run({kSim, "--no-panel", "--speed", "0", "--for", "0.2", "--save-state", saved});
    ASSERT_TRUE(clean(r));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the board saved to " + saved), std::string::npos) << r.err;
    // --for counts the board's time from its beginning, not from the restored point: a board saved
    // at 0.2 s and run with 0.3 s stops at 0.300 s after another tenth of a second.
    r = run({kSim, "--no-panel", "--speed", "0", "--for", "0.3", "--load-state", saved});
    ASSERT_TRUE(clean(r));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the board restored from " + saved + " at 0.200 s of board time"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("stopped at 0.300 s of virtual time"), std::string::npos) << r.err;
    // The banner is printed at boot. If it showed up here, the board would have started afresh and
    // the saved state would have been ignored.
    EXPECT_EQ(r.out.find("Kivra Firmware"), std::string::npos) << "a restored board does not boot again";
    r = run({kSim, "--firmware", per_pixel, "--no-panel", "--speed", "0", "--for", "0.05", "--save-state", other});
    ASSERT_EQ(r.status, 0) << r.err;

    std::string whole = read_file(saved);
    const struct {
        const char *name;
        std::string path;
        const char *message;
    } cases[] = {
        {"missing", kWork + "/no-such.kstate", "no-such.kstate: No such file or directory"},
        {"text", write_file("text.kstate", "hello\n"), "text.kstate: not a saved kiosk board"},
        {"cut short", write_file("cut.kstate", whole.substr(0, whole.size() / 2)), "cut.kstate: cut short: the board's state is"},
        {"another image", other, "other.kstate: saved from another image (firmware_perpixel.elf, id "},
        // Opening either would block or never end.
        {"a folder", kWork, ": not a regular file, not a saved board"},
        {"a FIFO", fifo_at("fifo.kstate"), "fifo.kstate: not a regular file, not a saved board"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome bad = run({kSim, "--no-panel", "--speed", "0", "--for", "0.1", "--load-state", c.path});
        ASSERT_TRUE(clean(bad));
        EXPECT_EQ(bad.status, 1);
        EXPECT_NE(bad.err.find(c.message), std::string::npos) << bad.err;
        EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << "one line: " << bad.err;
        // The refusal must come before the board runs, so the console stays empty.
        EXPECT_EQ(bad.out, "") << "nothing ran";
    }
}

// "instruction N at T s" from kiosk-sim's line that begins with `lead`.
std::string point_after(const std::string &err, const std::string &lead)
{
    std::string point;
    // A dot does not match a newline here, so the point must stand on the same line as `lead`, and
    // the lazy .*? takes the first one there. `lead` is read as part of the pattern. Without a
    // match the result is empty, which is why the tests check the recorded point for "" before
    // they compare with it.
    RE2::PartialMatch(err, lead + R"(.*?(instruction \d+ at \d+\.\d+ s))", &point);
    return point;
}

TEST(ReplayFiles, a_recorded_run_replays_to_the_same_console_and_count_or_is_refused_in_one_line)
{
    mkdir(kWork.c_str(), 0777);
    const std::string rec = kWork + "/run.krep", other = kWork + "/other.krep";
    const std::string per_pixel = kFirmware.substr(0, kFirmware.rfind('/') + 1) + "firmware_perpixel.elf";
    Outcome r = run({kSim, "--no-panel", "--speed", "0", "--for", "6", "--clock", "2013-12-16 10:00", "--record", rec});
    ASSERT_TRUE(clean(r));
    ASSERT_EQ(r.status, 0) << r.err;
    // The instruction count and the time at which the recording ended. The replay has to report
    // the same pair, a much finer check than equal console text alone.
    const std::string recorded = point_after(r.err, "recorded to " + rec);
    ASSERT_NE(recorded, "") << r.err;
    ASSERT_NE(r.out.find("Kivra Firmware"), std::string::npos);
    Outcome again = run({kSim, "--replay", rec});
    ASSERT_TRUE(clean(again));
    EXPECT_EQ(again.status, 0) << again.err;
    // The clock and the operator's input come from the recording: the replay is given nothing but
    // the file.
    EXPECT_EQ(again.out, r.out) << "the same console, the operator's answers included";
    EXPECT_EQ(point_after(again.err, "replayed " + rec), recorded) << again.err;
    // Stopping short of the end: at a count, and at a virtual time.
    Outcome at = run({kSim, "--replay", rec, "--stop-at", "1234567"});
    EXPECT_EQ(at.status, 0) << at.err;
    EXPECT_TRUE(RE2::PartialMatch(at.err, R"(replayed .* to instruction 1234567 at \d+\.\d+ s \(pc 0x0c1)")) << at.err;
    at = run({kSim, "--replay", rec, "--stop-at", "2.5s"});
    EXPECT_EQ(at.status, 0) << at.err;
    EXPECT_NE(at.err.find(" at 2.500000000 s"), std::string::npos) << at.err;
    // Compares only as many bytes as the shorter run printed, so it demands that its console is
    // the beginning of the full one.
    EXPECT_EQ(r.out.compare(0, at.out.size(), at.out), 0) << "a stop earlier shows the start of the same console";

    // A run killed outright leaves a file that replays to its last input.
    const std::string killed = kWork + "/killed.krep";
    // 600 s at four times real speed is 150 s of real time, long enough for the run to be still
    // going when the signal comes.
    Child k = spawn({kSim, "--no-panel", "--speed", "4", "--for", "600", "--clock", "2013-12-16 10:00", "--record", killed});
    ASSERT_GT(k.pid, 0);
    std::string k_out, k_err;
    // The board's answer to the last input: that input was on disk before the board ran on.
    drain(k, k_out, k_err, [&] { return k_out.find("Date setup complete") != std::string::npos; });
    // SIGKILL cannot be caught, so the program gets no chance to complete its file. Whatever the
    // replay finds was written while the run was going.
    kill(k.pid, SIGKILL);
    Outcome ko;
    // The text read so far goes in first, and finish() adds what was still in the pipe. clean() is
    // not asked about this run, since it would object to the death by a signal that the test
    // itself sent.
    ko.out = k_out;
    ko = finish(k, ko);
    Outcome cut = run({kSim, "--replay", killed});
    ASSERT_TRUE(clean(cut));
    EXPECT_EQ(cut.status, 0) << cut.err;
    EXPECT_NE(cut.err.find("; the recorded run was cut short"), std::string::npos) << cut.err;
    // Past the operator's last answer, the year, and as far as the killed run got.
    EXPECT_NE(cut.out.find("* Year <= 13\n"), std::string::npos) << cut.out << "\n---- killed run:\n" << ko.out;
    // The killed run may have got further than its last recorded input, so its console may be
    // longer than that of the replay, but it must begin in the same way.
    EXPECT_EQ(ko.out.compare(0, cut.out.size(), cut.out), 0) << "the replay is the start of the killed run";

    r = run({kSim, "--firmware", per_pixel, "--no-panel", "--speed", "0", "--for", "0.05", "--record", other});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string whole = read_file(rec);
    // The "saved board" row holds just the eight letters that a saved board begins with, to show
    // that one kind of file is not taken for the other. The cut by 7 bytes damages the end of an
    // otherwise good recording.
    const struct {
        const char *name;
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {"missing", {kSim, "--replay", kWork + "/no-such.krep"}, "no-such.krep: No such file or directory"},
        {"a saved board", {kSim, "--replay", write_file("board.krep", "KIOSKBRD")}, "board.krep: not a kiosk replay file"},
        {"cut short", {kSim, "--replay", write_file("cut.krep", whole.substr(0, whole.size() - 7))}, "cut.krep: cut short: record "},
        {"another image", {kSim, "--replay", other}, "other.krep was recorded with another image (firmware_perpixel.elf, id "},
        {"a point past the run", {kSim, "--replay", rec, "--stop-at", "900s"}, "the recorded run does not reach that point"},
        {"a FIFO", {kSim, "--replay", fifo_at("fifo.krep")}, "fifo.krep: not a regular file, not a replay file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome bad = run(c.args);
        ASSERT_TRUE(clean(bad));
        EXPECT_EQ(bad.status, 1);
        EXPECT_NE(bad.err.find(c.message), std::string::npos) << bad.err;
        // A leading newline is allowed, and then exactly one line that begins with the program's
        // name. Counting newlines as in the other tests would not allow for the optional one.
        EXPECT_TRUE(RE2::FullMatch(bad.err, R"(\n?kiosk-sim: [^\n]+\n)")) << "one line: " << bad.err;
    }
}

// The address and the secret of the panel that is running now. SetUp fills them anew for each test
// because port and token change with each child, so request() is of use only inside a WebPanel
// test.
std::string g_panel_host, g_panel_token;

std::string request(const std::string &method, const std::string &target, const std::string &extra = "",
                    const std::string &body = "")
{
    // `extra` holds whole header lines, each with its own line end. "Connection: close" lets the
    // reader find the end of an answer that gives no length.
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: " + g_panel_host + "\r\nConnection: close\r\n" + extra;
    // Each POST gets the secret and a length, "Content-Length: 0" if the body is empty. Tests that
    // want a request without the secret, or with a false length, therefore write it out by hand.
    if (method == "POST") r += "X-Kiosk-Token: " + g_panel_token + "\r\n";
    if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

// Runs one panel per test and reads from its stderr where it can be reached. SetUp waits for the
// announcements, and TearDown stops the child and checks that it left in good order. A derived
// fixture changes the command line by overriding command(), which works because SetUp, unlike a
// constructor, calls the override.
class WebPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        child_ = spawn(command());
        ASSERT_GT(child_.pid, 0);
        const std::string mark = "web kiosk panel at http://127.0.0.1:";
        const std::string token_mark = "the panel's token (X-Kiosk-Token) is in ";
        // The address line, then the token file's line.
        drain(child_, out_, err_, [&] {
            // Output may arrive in pieces, so the start of the line is not enough: the name of the
            // token file is complete only when the newline after it is there. The search begins at
            // the mark, since earlier lines have newlines too.
            size_t at = err_.find(token_mark);
            return at != std::string::npos && err_.find('\n', at) != std::string::npos;
        });
        size_t at = err_.find(mark);
        ASSERT_NE(at, std::string::npos) << err_;
        // The command asks for port 0, so the real number is known only from this line. atoi stops
        // at the first character that is not a digit.
        port_ = std::atoi(err_.c_str() + at + mark.size());
        ASSERT_GT(port_, 0);
        g_panel_host = "127.0.0.1:" + std::to_string(port_);
        at = err_.find(token_mark);
        ASSERT_NE(at, std::string::npos) << err_;
        // The path is what lies between the mark and the end of the line. With the mark at 100, 40
        // characters long, and the newline at 170, that is 30 characters from position 140.
        token_file_ = err_.substr(at + token_mark.size(), err_.find('\n', at) - at - token_mark.size());
        struct stat st;
        ASSERT_EQ(stat(token_file_.c_str(), &st), 0) << token_file_;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "only the user may read the token";
        std::ifstream in(token_file_);
        std::getline(in, g_panel_token);
        ASSERT_EQ(g_panel_token.size(), 64u);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp has failed, and after tests that have collected the child
        // themselves and cleared the pid. Going on would be harmful then: kill with pid 0 signals
        // the tests' own process group, and with -1 every process it may reach.
        if (child_.pid <= 0) return;
        // SIGTERM is the ordinary way to end the panel. The checks below demand that it is
        // handled: a normal exit with status 0, and the token file removed.
        kill(child_.pid, SIGTERM);
        Outcome r;
        r.out = out_;
        r.err = err_;
        r = finish(child_, r);
        EXPECT_TRUE(clean(r));
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat st;
        EXPECT_NE(stat(token_file_.c_str(), &st), 0) << "the token file outlives the run";
    }
    // A plain GET on a new connection, so it shows that the server still accepts and answers,
    // whatever became of the connection before.
    bool still_serving() { return http_exchange(port_, request("GET", "/api/state")).status == 200; }
    // A request and what it must be answered: its status and a part of its text ("" for any).
    struct Exchange {
        const char *name;
        std::string raw;
        int status;
        const char *body;
    };
    // Each in turn, in order; with `serving`, the panel must still answer after each.
    void expect_answers(const std::vector<Exchange> &cases, bool serving)
    {
        // The rows share one running board, so what one changes, the next ones see. The order of a
        // table is part of the test.
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            Answer a = http_exchange(port_, c.raw);
            EXPECT_EQ(a.status, c.status) << a.body;
            EXPECT_NE(a.body.find(c.body), std::string::npos) << a.body;
            if (serving) {
                ASSERT_TRUE(still_serving());
            }
        }
    }
    virtual std::vector<std::string> command() const { return {kSim, "--port", "0", "--speed", "1", "--for", "600"}; }

    // out_ and err_ hold what SetUp has read. Nothing reads the pipes during the test itself; what
    // the child prints then is added by finish().
    Child child_;
    std::string out_, err_, token_file_;
    int port_ = 0;
};

TEST_F(WebPanel, refuses_bad_requests_and_keeps_serving)
{
    // Two ways to send too many header bytes: one line of more than 10000, and 20 lines that are
    // short enough one by one but come to 18250 bytes in all. They must be refused with different
    // statuses, 400 and 431.
    const std::string big_header = "X-Big: " + std::string(10000, 'a') + "\r\n";
    std::string many_headers;
    for (int i = 0; i < 20; ++i) many_headers += "X-Many-" + std::to_string(i) + ": " + std::string(900, 'b') + "\r\n";
    // The limits are tried on both sides: x = 320 is refused and x = 319 is taken, as is key 15.
    // The last two rows send an "up" without a "down", which must be accepted too. The binary row
    // gives its length because it contains zero bytes.
    expect_answers({
        {"garbage request line", "GARBAGE\r\n\r\n", 400, ""},
        {"binary request line", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\r\n\r\n", 12), 400, ""},
        {"unknown path", request("GET", "/no/such/page"), 404, ""},
        {"climbing out of the page's files", request("GET", "/../../etc/passwd"), 404, ""},
        {"GET on an input endpoint", request("GET", "/api/touch?action=down&x=1&y=1"), 405, "use POST"},
        {"POST on the state", request("POST", "/api/state"), 405, "use GET"},
        {"oversized request line", request("GET", "/api/state?since=" + std::string(10000, '1')), 414, ""},
        {"one oversized header", request("GET", "/api/state", big_header), 400, ""},
        {"too many header bytes", request("GET", "/api/state", many_headers), 431, "too large"},
        {"oversized body", request("POST", "/api/console", "", std::string(100000, 'x')), 413, ""},
        {"touch: x huge", request("POST", "/api/touch?action=down&x=99999999999999999999&y=5"), 400, "x: 0 to 319"},
        {"touch: x negative", request("POST", "/api/touch?action=down&x=-5&y=5"), 400, "x: 0 to 319"},
        {"touch: x past the edge", request("POST", "/api/touch?action=down&x=320&y=5"), 400, "x: 0 to 319"},
        {"touch: y not a number", request("POST", "/api/touch?action=down&x=5&y=abc"), 400, "y: 0 to 239"},
        {"touch: y missing", request("POST", "/api/touch?action=down&x=5"), 400, "y: 0 to 239"},
        {"touch: unknown action", request("POST", "/api/touch?action=poke&x=5&y=5"), 400, "action"},
        {"key: huge", request("POST", "/api/key?action=down&key=99999999999999999999"), 400, "key: 0 to 15"},
        {"key: negative", request("POST", "/api/key?action=down&key=-1"), 400, "key: 0 to 15"},
        {"key: not a number", request("POST", "/api/key?action=down&key=F"), 400, "key: 0 to 15"},
        {"good touch", request("POST", "/api/touch?action=up&x=319&y=239"), 200, "ok"},
        {"good key", request("POST", "/api/key?action=up&key=15"), 200, "ok"},
    }, true);
}

TEST_F(WebPanel, serves_many_connections_at_once)
{
    // Every request is sent, each on its own connection, before any answer
    // is read: more at once than the server has workers.
    std::vector<int> socks;
    // The sockets stay open until all requests are out. An answer that does not come costs at most
    // the receive time-out that connect_to sets and then counts as status 0, so the test cannot
    // hang on it.
    for (int i = 0; i < 64; ++i) {
        int s = connect_to(port_);
        ASSERT_GE(s, 0) << "connection " << i;
        send_all(s, request("GET", "/api/state"));
        socks.push_back(s);
    }
    int ok = 0;
    for (int s : socks) {
        ok += read_answer(s).status == 200;
        close(s);
    }
    EXPECT_EQ(ok, 64);
    EXPECT_TRUE(still_serving());
}

// The run controls and the saved board over HTTP: what each refuses and
// why, and that the board answers the ones it takes.
TEST_F(WebPanel, run_controls_refuse_bad_requests_and_answer_good_ones)
{
    // The order matters: the first step must meet a running board, the later one a paused board.
    // 2678400 s is 31 days of 86400 s. 60 s after 2012-02-29 23:59:30 it is 00:00:30 on 1 March;
    // the expected text stops at "00:00:3", so up to nine seconds may pass between the two
    // requests. The oversized board announces 40000000 bytes but sends none, so it must be refused
    // by its header.
    expect_answers({
        {"step while running", request("POST", "/api/step?ms=10"), 409, "pause the board first"},
        {"step of nothing", request("POST", "/api/step?ms=0"), 400, "ms: 1 to 60000"},
        {"step too long", request("POST", "/api/step?ms=60001"), 400, "ms: 1 to 60000"},
        {"step without ms", request("POST", "/api/step"), 400, "ms: 1 to 60000"},
        {"speed not a number", request("POST", "/api/speed?x=fast"), 400, "x: 0 (as fast as possible) to 1000"},
        {"speed too high", request("POST", "/api/speed?x=1001"), 400, "x: 0"},
        {"clock with nothing", request("POST", "/api/clock"), 400, "either date=YYYY-MM-DD"},
        {"clock both ways", request("POST", "/api/clock?forward=5&date=2013-12-16&time=10:00"), 400, "either"},
        {"forward by nothing", request("POST", "/api/clock?forward=0"), 400, "forward: 1 to 2678400 seconds"},
        {"forward past a month", request("POST", "/api/clock?forward=2678401"), 400, "forward: 1 to 2678400"},
        {"a 29 February of no leap year", request("POST", "/api/clock?date=2013-02-29&time=10:00"), 400, "a real one"},
        {"hour 24", request("POST", "/api/clock?date=2013-12-16&time=24:00"), 400, "a real one"},
        {"a year the RTC cannot hold", request("POST", "/api/clock?date=1999-12-31&time=23:59"), 400, "2000 to 2099"},
        {"date without time", request("POST", "/api/clock?date=2013-12-16"), 400, "time=HH:MM"},
        {"profile 2", request("POST", "/api/profile?on=2"), 400, "on: 1 (profile) or 0 (stop)"},
        {"GET on a control", request("GET", "/api/pause"), 405, "use POST"},
        {"POST on the console download", request("POST", "/api/console.txt"), 405, "use GET"},
        {"a control without the secret",
         "POST /api/reset HTTP/1.1\r\nHost: " + g_panel_host + "\r\nConnection: close\r\n\r\n", 403, "X-Kiosk-Token"},
        {"a saved board of nothing", request("POST", "/api/board-state"), 400, "the state file goes in the body"},
        {"a saved board that is text", request("POST", "/api/board-state", "", "hello"), 422, "not a saved kiosk board"},
        {"a saved board too large to take",
         "POST /api/board-state HTTP/1.1\r\nHost: " + g_panel_host + "\r\nConnection: close\r\nX-Kiosk-Token: " +
             g_panel_token + "\r\nContent-Length: 40000000\r\n\r\n",
         413, ""},
        {"a body too large for a control", request("POST", "/api/pause", "", std::string(20000, 'x')), 413, "body over"},
        {"a leap day", request("POST", "/api/clock?date=2012-02-29&time=23:59:30"), 200, "RTC 2012-02-29 23:59:30"},
        {"a jump over midnight", request("POST", "/api/clock?forward=60"), 200, "RTC 2012-03-01 00:00:3"},
        {"pause", request("POST", "/api/pause"), 200, "paused at"},
        {"step while paused", request("POST", "/api/step?ms=100"), 200, "stepping to"},
        {"resume", request("POST", "/api/resume"), 200, "running"},
        {"as fast as possible", request("POST", "/api/speed?x=0"), 200, "as fast as possible"},
        {"real time again", request("POST", "/api/speed?x=1"), 200, "speed 1"},
        {"profile on", request("POST", "/api/profile?on=1"), 200, "profiling"},
        {"profile off", request("POST", "/api/profile?on=0"), 200, "not profiling"},
    }, true);

    // The board saved, refused cut short, and taken whole.
    Answer saved = http_exchange(port_, request("GET", "/api/board-state"));
    ASSERT_EQ(saved.status, 200);
    EXPECT_EQ(saved.body.substr(0, 8), "KIOSKBRD");
    EXPECT_NE(saved.head.find("attachment; filename=\"kiosk-"), std::string::npos) << saved.head;
    // A single missing byte must be enough for a refusal. The board has to survive it, since the
    // whole file is sent to the same panel next.
    Answer cut = http_exchange(port_, request("POST", "/api/board-state", "", saved.body.substr(0, saved.body.size() - 1)));
    EXPECT_EQ(cut.status, 422);
    EXPECT_NE(cut.body.find("cut short: the board's state is"), std::string::npos) << cut.body;
    Answer back = http_exchange(port_, request("POST", "/api/board-state", "", saved.body));
    EXPECT_EQ(back.status, 200) << back.body;
    EXPECT_NE(back.body.find("restored: board time"), std::string::npos) << back.body;
    Answer state = http_exchange(port_, request("GET", "/api/state"));
    // After the restore the page must learn that it shows another board: the state carries a boot
    // number and a reason, and the console gets a line of its own about it.
    EXPECT_NE(state.body.find("\"boot\":1,\"boot_why\":\"restored from a file\""), std::string::npos) << state.body;
    EXPECT_NE(state.body.find("-- board restored from a file at board time "), std::string::npos);

    // The console with each line after its board time.
    Answer text = http_exchange(port_, request("GET", "/api/console.txt"));
    EXPECT_EQ(text.status, 200);
    // Looks for the banner after a time with six decimals, which may be padded with spaces. The
    // newline in front makes sure that the time stands at the beginning of a line.
    EXPECT_TRUE(RE2::PartialMatch(text.body, R"(\n\[ *\d+\.\d{6}\] Kivra Firmware)")) << text.body.substr(0, 300);
}

// The time line: a run that goes back into its history and continues ends
// with the board of a run that never went back.
class WebPanelHistory : public WebPanel {
protected:
    // The clock setting is shared with the run that the test compares against. If the two
    // differed, the saved boards would differ as well.
    static constexpr const char *kClock = "2013-12-16 10:00";
    std::string saved_ = kWork + "/history-round-trip.kstate";
    std::vector<std::string> command() const override
    {
        // Unlike the other panels this one is to reach its end by itself: after 12 s of board time
        // it saves its state and exits, and the test waits for that.
        return {kSim, "--port", "0", "--speed", "1", "--for", "12", "--clock", kClock, "--save-state", saved_};
    }
    Answer post(const std::string &target) { return http_exchange(port_, request("POST", target)); }
};

TEST_F(WebPanelHistory, goes_back_refuses_what_it_must_and_continues_to_the_same_board)
{
    mkdir(kWork.c_str(), 0777);
    // Two seconds of board time at least behind, whenever the pause came.
    ASSERT_EQ(post("/api/pause").status, 200);
    ASSERT_EQ(post("/api/step?ms=2000").status, 200);
    const RE2 end_re(R"re("end":\{"instruction":\d+,"time":(\d+\.\d+)\})re");
    double end = 0;
    // The step is answered when it begins, not when it is done, so the test asks until the
    // history's end has reached 2 s. The loop is bounded, and the assertion after it tells success
    // from having run out of tries.
    for (int i = 0; i < 100000 && end < 2.0; ++i)
        ASSERT_TRUE(RE2::PartialMatch(http_exchange(port_, request("GET", "/api/history")).body, end_re, &end));
    ASSERT_GE(end, 2.0);

    // Told in order: refusals while live, then back to 1.000 s, where input is refused with 409
    // but a step of 100 ms leads to 1.100 s, then to instruction 0, and live again. The largest
    // count tried is the highest 64-bit number, which must be refused as past the end and not wrap
    // round.
    expect_answers({
        {"go nowhere", request("POST", "/api/history/go"), 400, "either at=BOARD_SECONDS or instruction=COUNT"},
        {"go both ways", request("POST", "/api/history/go?at=1&instruction=5"), 400, "either at="},
        {"a time that is no number", request("POST", "/api/history/go?at=1.5s"), 400, "at: board seconds"},
        {"a time past the end", request("POST", "/api/history/go?at=5000"), 416, "outside the history"},
        {"a count past the end", request("POST", "/api/history/go?instruction=18446744073709551615"), 416,
         "outside the history"},
        {"continue while live", request("POST", "/api/history/continue"), 409, "live already"},
        {"GET on go", request("GET", "/api/history/go?at=1"), 405, "use POST"},
        {"POST on the history", request("POST", "/api/history"), 405, "use GET"},
        {"go without the secret",
         "POST /api/history/go?at=1 HTTP/1.1\r\nHost: " + g_panel_host + "\r\nConnection: close\r\n\r\n", 403,
         "X-Kiosk-Token"},
        {"go back", request("POST", "/api/history/go?at=1.000"), 200, "in history at 1.000 s"},
        {"the shown point", request("GET", "/api/history"), 200, R"("live":false)"},
        {"the page shows it", request("GET", "/api/state"), 200, R"("vtime":1.000)"},
        {"the run state", request("GET", "/api/state"), 200, R"("run_state":"history")"},
        {"a touch in the past", request("POST", "/api/touch?action=down&x=5&y=5"), 409, "back in its history at 1.000 s"},
        {"a key in the past", request("POST", "/api/key?action=down&key=3"), 409, "continue (POST /api/history/continue)"},
        {"a line in the past", request("POST", "/api/console", "", "1\n"), 409, "back in its history"},
        {"a power cycle in the past", request("POST", "/api/reset"), 409, "continue (POST /api/history/continue) first"},
        {"a step on in the history", request("POST", "/api/step?ms=100"), 200, "in history at 1.100 s"},
        {"to the first count", request("POST", "/api/history/go?instruction=0"), 200, "in history at 0.000 s"},
        {"continue", request("POST", "/api/history/continue"), 200, "live at"},
        {"live again", request("GET", "/api/history"), 200, R"("live":true)"},
    }, false);
    // Without a speed limit the rest of the 12 s takes as little time as possible. The board was
    // paused at the start of the test and must be resumed, or it would never reach its end.
    ASSERT_EQ(post("/api/speed?x=0").status, 200);
    ASSERT_EQ(post("/api/resume").status, 200);
    Outcome r;
    r.out = out_;
    r.err = err_;
    r = finish(child_, r);
    // The child has been collected, so TearDown must leave it alone; its number may even belong to
    // another process by now.
    child_.pid = 0;
    ASSERT_TRUE(clean(r));
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string never_back = kWork + "/history-never-back.kstate";
    Outcome base = run({kSim, "--no-panel", "--speed", "0", "--for", "12", "--clock", kClock, "--save-state", never_back});
    ASSERT_EQ(base.status, 0) << base.err;
    const std::string a = read_file(saved_), b = read_file(never_back);
    // Two files that are missing would both read as empty strings and pass as equal.
    ASSERT_GT(a.size(), 0u);
    EXPECT_TRUE(a == b) << "the board that went back differs from the one that never did";
}

// Without a history the time line says why it has none.
class WebPanelNoHistory : public WebPanel {
protected:
    std::vector<std::string> command() const override
    {
        // The panel works as usual but keeps no past, so the test can see how the history's
        // addresses answer then.
        return {kSim, "--port", "0", "--speed", "1", "--for", "600", "--no-history"};
    }
};

TEST_F(WebPanelNoHistory, the_time_line_says_why_it_has_none)
{
    Answer info = http_exchange(port_, request("GET", "/api/history"));
    EXPECT_EQ(info.status, 200);
    EXPECT_NE(info.body.find(R"x("kept":false,"reason":"no history is kept (--no-history)")x"), std::string::npos)
        << info.body;
    Answer go = http_exchange(port_, request("POST", "/api/history/go?at=0"));
    // Asking about the history succeeds and gives the reason in the answer, while the attempt to
    // go back is a conflict with how the program was started, hence 200 above and 409 here.
    EXPECT_EQ(go.status, 409);
    EXPECT_NE(go.body.find("--no-history"), std::string::npos) << go.body;
}

}  // namespace

namespace {

// A panel session recorded, its run controls included, and replayed.
class RecordedPanel : public WebPanel {
protected:
    std::vector<std::string> command() const override
    {
        // The recording and a picture of the last screen are both written by the panel's run, so
        // that the replay has something to be compared with besides the console.
        return {kSim,       "--port",   "0",       "--speed", "4",          "--for", "600", "--clock", "2013-12-16 10:00",
                "--record", rec(),      "--screenshot", kWork + "/panel-end.png"};
    }
    static std::string rec() { return kWork + "/panel.krep"; }
};

TEST_F(RecordedPanel, replays_to_the_same_console_screen_and_instruction_count)
{
    // Whatever the real-time interleaving was, the replay repeats it.
    const char *posts[][2] = {
        {"/api/touch?action=down&x=160&y=120", ""}, {"/api/touch?action=up&x=160&y=120", ""},
        {"/api/key?action=down&key=3", ""},          {"/api/key?action=up&key=3", ""},
        {"/api/console", "42\n"},                   {"/api/clock?forward=3600", ""},
        {"/api/clock?date=2014-01-06&time=09:30", ""}, {"/api/reset", ""},
    };
    // Covers each kind of input once: touch, key, console line, both ways to set the clock, and
    // the power cycle. Each must be accepted, because a refused one would leave nothing to replay.
    for (auto &p : posts) {
        Answer a = http_exchange(port_, request("POST", p[0], "", p[1]));
        ASSERT_EQ(a.status, 200) << p[0] << ": " << a.body;
    }
    // The saved board is put back after one more key press, so the recording has to carry a jump
    // to an earlier state. The console line after it shows that input still follows in the right
    // order.
    Answer saved = http_exchange(port_, request("GET", "/api/board-state"));
    ASSERT_EQ(saved.status, 200);
    ASSERT_EQ(http_exchange(port_, request("POST", "/api/key?action=down&key=7")).status, 200);
    ASSERT_EQ(http_exchange(port_, request("POST", "/api/board-state", "", saved.body)).status, 200);
    ASSERT_EQ(http_exchange(port_, request("POST", "/api/console", "", "1\n")).status, 200);
    ASSERT_TRUE(still_serving());

    // The run is ended here and not in TearDown because the recording is complete only after the
    // program has exited. Its pid is cleared below for the same reason as in the history test.
    kill(child_.pid, SIGTERM);
    Outcome r;
    r.out = out_;
    r.err = err_;
    r = finish(child_, r);
    child_.pid = -1;
    ASSERT_TRUE(clean(r));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string recorded = point_after(r.err, "recorded to " + rec());
    ASSERT_NE(recorded, "") << r.err;
    // Makes sure that the controls really took effect in the recorded run; otherwise two
    // uneventful runs could agree and prove little.
    for (const char *control : {"the real-time clock set to 2014-01-06 09:30:00", "power cycled from the panel",
                                "restored: board time"})
        EXPECT_NE(r.err.find(control), std::string::npos) << control;

    Outcome again = run({kSim, "--replay", rec(), "--screenshot", kWork + "/replay-end.png"});
    ASSERT_TRUE(clean(again));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, r.out);
    EXPECT_EQ(point_after(again.err, "replayed " + rec()), recorded) << again.err;
    const std::string shot = read_file(kWork + "/panel-end.png");
    // Guards the comparison that follows: if neither run wrote its picture, two empty strings
    // would count as the same screen.
    EXPECT_FALSE(shot.empty());
    EXPECT_TRUE(shot == read_file(kWork + "/replay-end.png")) << "the same screen at the end";
}

}  // namespace
