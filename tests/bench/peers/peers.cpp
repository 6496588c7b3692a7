// Our board's speed beside QEMU's (for the record, not a test), in one run:
//  - the busy loop: the image's own delay loop for the same pass count, on
//    our board and in busy.S under QEMU's versatilepb, with -icount shift=0
//    and without icount; emulated instructions per host CPU second;
//  - the idle kiosk: the real image idling on its welcome screen on our
//    board, against idle.S (the same shape of tick and work) under QEMU with
//    -icount shift=4; virtual seconds per host CPU second.
// Both sides count instructions alike: the passes times the loop's
// instructions per pass, plus those around them, as our board counts them
// for a few passes. Our side's time is the host CPU time of this thread;
// QEMU's is that of the child (all its threads, from wait4), less that of a
// run of the same program with nothing to do, which is QEMU's start and end.
// The machine is shared: each figure is the best of three runs, ours and
// QEMU's in turn (but for QEMU with sleep, which takes its virtual seconds
// in real time: one run).
// Without qemu-system-arm in PATH the comparison is left out.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "unicorn_fixes.h"

extern char **environ;

using namespace kiosk_test;

namespace {

constexpr uint32_t kBusyPasses = 250'000'000;  // 1.5 G instructions with today's loop
// Virtual seconds of idling: on our board and under QEMU without sleep, and
// under QEMU with sleep, which waits for them in real time.
constexpr uint32_t kIdleSeconds = 300;
constexpr uint32_t kSleepingSeconds = 20;
constexpr int kQemuTimeout = 120;               // wall seconds for any one QEMU run
constexpr int kRuns = 3;
constexpr const char *kQemu = "qemu-system-arm";
// Where busy.S and idle.S read their count (QEMU's generic loader writes it).
constexpr const char *kCountAddr = "0xF0000";

double thread_cpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double wall_now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string find_in_path(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string p = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st {};
        if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

std::string read_file(const std::string &path, size_t limit = 4096)
{
    std::ifstream f(path, std::ios::binary);
    std::string s(limit, '\0');
    f.read(&s[0], static_cast<std::streamsize>(limit));
    s.resize(static_cast<size_t>(f.gcount()));
    return s;
}

std::string first_line(const std::string &s)
{
    std::string l = s.substr(0, s.find('\n'));
    return l.empty() ? "(no message)" : l;
}

// One finished child: its exit, its host CPU time, what it wrote.
struct Child {
    std::string error;  // empty when it ran and exited with status 0
    double cpu = 0;
    std::string out;
};

// Runs argv with stdin from /dev/null and stdout and stderr captured, for
// at most `timeout` wall seconds.
Child run_child(const std::vector<std::string> &argv, int timeout)
{
    Child c;
    std::string command;
    for (const auto &a : argv) command += (command.empty() ? "" : " ") + a;
    char out_path[] = "/tmp/kiosk-peers-out.XXXXXX", err_path[] = "/tmp/kiosk-peers-err.XXXXXX";
    int out_fd = mkstemp(out_path), err_fd = mkstemp(err_path);
    if (out_fd < 0 || err_fd < 0) {
        c.error = std::string("cannot make a temporary file: ") + std::strerror(errno);
        if (out_fd >= 0) close(out_fd), unlink(out_path);
        if (err_fd >= 0) close(err_fd), unlink(err_path);
        return c;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out_fd);
    close(err_fd);
    if (rc != 0) {
        c.error = "cannot start " + argv[0] + ": " + std::strerror(rc);
    } else {
        const double deadline = wall_now() + timeout;
        int status = 0;
        rusage ru{};
        pid_t r = 0;
        while ((r = wait4(pid, &status, WNOHANG, &ru)) == 0 && wall_now() < deadline) {
            timespec pause{0, 10'000'000};
            nanosleep(&pause, nullptr);
        }
        if (r == 0) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &ru);
            c.error = "did not finish within " + std::to_string(timeout) + " s, killed: " + command;
        } else if (r < 0) {
            c.error = std::string("wait4: ") + std::strerror(errno);
        } else {
            c.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                    static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
            c.out = read_file(out_path);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                c.error = (WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                             : "ended by signal " + std::to_string(WTERMSIG(status))) +
                          ": " + first_line(read_file(err_path)) + "\n  command: " + command;
            }
        }
    }
    unlink(out_path);
    unlink(err_path);
    return c;
}

// QEMU's versatilepb with nothing but the program: no display, serial port,
// monitor or sound. The program's semihosting output goes to stdout (by
// default QEMU writes it to stderr, among its own messages), and it ends
// through semihosting (or at a reset).
std::vector<std::string> qemu_command(const std::string &qemu, const std::string &icount,
                                      const std::string &elf, uint32_t count)
{
    std::vector<std::string> a = {qemu, "-M", "versatilepb", "-cpu", "arm926", "-m", "16M",
                                  "-nodefaults", "-display", "none", "-monitor", "none",
                                  "-serial", "none", "-no-reboot", "-audiodev", "none,id=snd",
                                  "-global", "pl041.audiodev=snd", "-chardev", "stdio,id=out,signal=off",
                                  "-semihosting-config", "enable=on,target=native,chardev=out"};
    if (!icount.empty()) {
        a.push_back("-icount");
        a.push_back(icount);
    }
    a.push_back("-kernel");
    a.push_back(elf);
    a.push_back("-device");
    a.push_back(std::string("loader,addr=") + kCountAddr + ",data=" + std::to_string(count) + ",data-len=4");
    return a;
}

// The hex words a program wrote to stdout.
std::vector<uint32_t> words(const std::string &out)
{
    std::vector<uint32_t> w;
    std::stringstream s(out);
    std::string t;
    while (s >> t) w.push_back(static_cast<uint32_t>(std::strtoul(t.c_str(), nullptr, 16)));
    return w;
}

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "benchmark-peers: %s\n", what.c_str());
    std::exit(1);
}

// The least host CPU time of a figure's runs, and the rate it gives.
struct Figure {
    double cpu = 1e300;
    void add(double t) { cpu = std::min(cpu, t); }
    double per_cpu_second(double work) const { return work / cpu; }
};

// A QEMU figure: its runs of the program with work and without, whose
// difference is the work's (QEMU's start and end left out).
struct QemuFigure {
    std::string icount;
    Figure with, without;
    double cpu() const { return with.cpu - without.cpu; }
};

// Runs `elf` under QEMU for `count` and for 0, adding their times to `f`;
// what the run with work wrote.
std::vector<uint32_t> qemu_round(const std::string &qemu, QemuFigure &f, const std::string &elf,
                                 uint32_t count)
{
    std::vector<uint32_t> out;
    for (uint32_t n : {uint32_t{0}, count}) {
        Child c = run_child(qemu_command(qemu, f.icount, elf, n), kQemuTimeout);
        if (!c.error.empty()) fail("QEMU " + c.error);
        (n ? f.with : f.without).add(c.cpu);
        if (n) out = words(c.out);
    }
    return out;
}

std::string delay_loop_symbol(const sim::Board &m)
{
    std::string found;
    for (const auto &s : m.image().symbols())
        if (s.name.find("delay_loop") != std::string::npos) {
            if (!found.empty() && found != s.name) fail("the image has two delay_loop functions");
            found = s.name;
        }
    if (found.empty()) fail("the image has no delay_loop function");
    return found;
}

void check_busy(const std::vector<uint32_t> &out)
{
    if (out.size() != 1 || out[0] != kBusyPasses)
        fail("busy.elf under QEMU did not report running " + std::to_string(kBusyPasses) + " passes");
}

// The 24 MHz counts that idle.elf reports, in seconds.
double check_idle(const std::vector<uint32_t> &out, uint32_t seconds)
{
    const uint32_t ticks = seconds * 100;
    if (out.size() != 4 || out[0] != ticks || out[1] != ticks)
        fail("idle.elf under QEMU did not report " + std::to_string(ticks) + " ticks with their bursts");
    return (static_cast<double>(out[2]) * 4294967296.0 + out[3]) / 24e6;
}

}  // namespace

int main()
{
    // Ours, the busy loop: the instructions of a call for 0, 1 and 2 passes
    // give those per pass and around them. sys_init first, as the image
    // does: the watchdog, running from reset, would end a long loop.
    Board busy;
    busy.call_and_stay("sys_init");
    sim::Core &core = busy.m().core();
    const uint32_t fn = busy.sym(delay_loop_symbol(busy.m()));
    auto delay_loop = [&](uint32_t passes, vtime timeout) {
        bool ok = false;
        uint64_t i0 = core.instructions();
        core.call(fn, {passes}, timeout, &ok);
        if (!ok)
            fail("delay_loop(" + std::to_string(passes) + ") did not return on our board: " + busy.where() + " " +
                 core.fault_text());
        return core.instructions() - i0;
    };
    const uint64_t n0 = delay_loop(0, ms(1)), n1 = delay_loop(1, ms(1)), n2 = delay_loop(2, ms(1));
    const uint64_t per_pass = n1 - n0, around = n0, busy_instructions = around + per_pass * kBusyPasses;
    if (n2 - n1 != per_pass || per_pass == 0) fail("the delay loop's passes differ in length");

    // Ours, idle: the kiosk on its welcome screen, as benchmark's idle
    // figure; its spans follow one another.
    Board idle;
    if (!idle.boot_kiosk()) fail("the kiosk did not start on our board");
    const uint64_t idle_i0 = idle.m().core().instructions();

    const std::string qemu = find_in_path(kQemu);
    std::string qemu_version;
    if (!qemu.empty()) {
        Child version = run_child({qemu, "--version"}, kQemuTimeout);
        if (!version.error.empty()) fail("qemu-system-arm --version " + version.error);
        qemu_version = first_line(version.out);
    }

    // The rounds take turns, ours and QEMU's, so that a busy spell of the
    // shared machine falls on both rather than on one.
    Figure ours_busy, ours_idle;
    QemuFigure q_busy_icount{"shift=0,sleep=off,align=off", {}, {}}, q_busy_plain{"", {}, {}};
    QemuFigure q_idle{"shift=4,sleep=off,align=off", {}, {}};
    double q_idle_clock = 0;
    for (int round = 0; round < kRuns; ++round) {
        double t0 = thread_cpu();
        if (delay_loop(kBusyPasses, sec(3600)) != busy_instructions)
            fail("our board counted another number of instructions in the delay loop");
        ours_busy.add(thread_cpu() - t0);
        t0 = thread_cpu();
        idle.run_for(sec(kIdleSeconds));
        ours_idle.add(thread_cpu() - t0);
        if (qemu.empty()) continue;
        check_busy(qemu_round(qemu, q_busy_icount, KIOSK_PEERS_BUSY_ELF, kBusyPasses));
        check_busy(qemu_round(qemu, q_busy_plain, KIOSK_PEERS_BUSY_ELF, kBusyPasses));
        q_idle_clock = check_idle(qemu_round(qemu, q_idle, KIOSK_PEERS_IDLE_ELF, kIdleSeconds), kIdleSeconds);
    }
    const double idle_rate =
        static_cast<double>(idle.m().core().instructions() - idle_i0) / (kRuns * kIdleSeconds);

    std::printf("Our board: %s. Host CPU time of this thread, the best of %d runs.\n", sim::engine_version(),
                kRuns);
    std::printf("  busy loop, the image's delay loop: %u passes of %llu instructions and %llu around them, "
                "%llu instructions\n    in %.3f host CPU s = %.1f M instructions per host CPU s\n",
                kBusyPasses, static_cast<unsigned long long>(per_pass), static_cast<unsigned long long>(around),
                static_cast<unsigned long long>(busy_instructions), ours_busy.cpu,
                ours_busy.per_cpu_second(static_cast<double>(busy_instructions) / 1e6));
    std::printf("  idle kiosk on its welcome screen (%.0f instructions per virtual s): %u virtual s\n    in %.3f "
                "host CPU s = %.0f virtual s per host CPU s\n",
                idle_rate, kIdleSeconds, ours_idle.cpu, ours_idle.per_cpu_second(kIdleSeconds));
    if (qemu.empty()) {
        std::printf("qemu-system-arm not found: install it with apt-get install qemu-system-arm to compare\n");
        return 0;
    }

    // QEMU with sleep (its default) waits for the idle time in real time,
    // and the run takes as many wall seconds as virtual ones: one run.
    QemuFigure q_idle_sleep{"shift=4", {}, {}};
    const double q_sleep_clock =
        check_idle(qemu_round(qemu, q_idle_sleep, KIOSK_PEERS_IDLE_ELF, kSleepingSeconds), kSleepingSeconds);

    for (const QemuFigure *f : {&q_busy_icount, &q_busy_plain, &q_idle, &q_idle_sleep})
        if (f->cpu() <= 0)
            fail("QEMU's runs with work took no longer than those without (" + std::to_string(f->with.cpu) + " s)");
    std::printf("QEMU: %s, TCG, versatilepb, arm926. Host CPU time of all its threads less that of an empty "
                "run,\nthe best of %d runs of each (one with sleep=on). Ratios: ours / QEMU.\n",
                qemu_version.c_str(), kRuns);
    std::printf("  %-58s %9s %9s %8s %11s\n", "", "ours", "QEMU", "ratio", "QEMU CPU s");
    auto row = [](const std::string &what, double ours, double q, double q_cpu) {
        std::printf("  %-58s %9.1f %9.1f %7.2fx %11.3f\n", what.c_str(), ours, q, ours / q, q_cpu);
    };
    const double ours_mips = ours_busy.per_cpu_second(static_cast<double>(busy_instructions) / 1e6);
    std::printf("  busy loop, M instructions per host CPU s\n");
    for (const QemuFigure *f : {&q_busy_icount, &q_busy_plain})
        row(f->icount.empty() ? "  QEMU without icount" : "  QEMU -icount " + f->icount, ours_mips,
            static_cast<double>(busy_instructions) / 1e6 / f->cpu(), f->cpu());
    std::printf("  idle, virtual s per host CPU s (ours the kiosk, QEMU idle.S)\n");
    const double ours_vs = ours_idle.per_cpu_second(kIdleSeconds);
    row("  QEMU -icount " + q_idle.icount + ", " + std::to_string(kIdleSeconds) + " virtual s", ours_vs,
        kIdleSeconds / q_idle.cpu(), q_idle.cpu());
    row("  QEMU -icount " + q_idle_sleep.icount + " (sleep=on), " + std::to_string(kSleepingSeconds) + " virtual s",
        ours_vs, kSleepingSeconds / q_idle_sleep.cpu(), q_idle_sleep.cpu());
    // The virtual seconds are counted in ticks: without sleep, QEMU's own
    // clock runs ahead of its timer.
    std::printf("  QEMU's virtual clock (SYS_24MHZ) over idle.S's ticks: %u ticks %.2f s (sleep=off), "
                "%u ticks %.2f s (sleep=on)\n",
                kIdleSeconds * 100, q_idle_clock, kSleepingSeconds * 100, q_sleep_clock);
    return 0;
}
