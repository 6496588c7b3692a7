// kiosk-scenario: runs scenario files (docs/scenarios.md) on the emulated
// board, each on a freshly powered board, as fast as the host allows.
// Exit status: 0 when every scenario passed, 1 when a step failed (its file,
// line and what was seen instead are printed), 2 for a bad command line or
// a scenario that does not parse.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gdbstub.h"
#include "evaluation_board.h"
#include "scenario.h"

namespace {

std::atomic<bool> g_quit{false};
void on_signal(int) { g_quit = true; }

void usage()
{
    std::puts(
        "usage: kiosk-scenario [options] FILE.scn...\n"
        "  --firmware FILE   image to boot (default: the build's firmware.elf)\n"
        "  --boot FILE       flash contents (default: the build's boot.elf)\n"
        "  --out DIR         where screenshots and diff images go (default: .)\n"
        "  --console         copy the board's console to standard output\n"
        "  --quiet           print only failures\n"
        "  --update          a screen comparison that fails rewrites its reference PNG\n"
        "  --gdb PORT        serve the GDB remote protocol on 127.0.0.1:PORT (0: any free\n"
        "                    port, printed) and wait for the debugger before the first step\n"
        "  --help");
}

std::string dir_of(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

int main(int argc, char **argv)
{
    sim::BoardOptions opts;
    opts.firmware = KIOSK_DEFAULT_FIRMWARE;
    opts.boot = KIOSK_DEFAULT_BOOT;
    std::string out_dir = ".";
    bool echo = false, quiet = false, update = false;
    int gdb_port = -1;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kiosk-scenario: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--firmware") opts.firmware = value();
        else if (a == "--boot") opts.boot = value();
        else if (a == "--out") out_dir = value();
        else if (a == "--console") echo = true;
        else if (a == "--quiet") quiet = true;
        else if (a == "--update") update = true;
        else if (a == "--gdb") {
            std::string v = value();
            char *end = nullptr;
            long p = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || p < 0 || p > 65535) {
                std::fprintf(stderr, "kiosk-scenario: --gdb needs a port number\n");
                return 2;
            }
            gdb_port = static_cast<int>(p);
        } else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "kiosk-scenario: unknown option %s\n", a.c_str());
            usage();
            return 2;
        } else files.push_back(a);
    }
    if (files.empty()) {
        usage();
        return 2;
    }
    mkdir(out_dir.c_str(), 0777);

    // Every file parses before anything runs.
    std::vector<sim::scenario::Script> scripts;
    for (const std::string &f : files) {
        sim::scenario::Script s;
        std::string err;
        if (!sim::scenario::load(f, s, err)) {
            std::fprintf(stderr, "kiosk-scenario: %s\n", err.c_str());
            return 2;
        }
        scripts.push_back(s);
    }

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    int failed = 0;
    for (size_t i = 0; i < scripts.size() && !g_quit; ++i) {
        std::unique_ptr<sim::Board> m;
        try {
            m = std::make_unique<sim::Board>(opts);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "kiosk-scenario: %s\n", e.what());
            return 1;
        }
        std::unique_ptr<sim::GdbStub> gdb;
        if (gdb_port >= 0) {
            gdb = std::make_unique<sim::GdbStub>(*m);
            if (!gdb->listen(static_cast<uint16_t>(gdb_port))) {
                std::fprintf(stderr, "kiosk-scenario: %s\n", gdb->error().c_str());
                return 1;
            }
            std::fprintf(stderr, "kiosk-scenario: waiting for gdb on 127.0.0.1:%u\n", gdb->port());
            if (!gdb->wait_for_client(g_quit)) return 1;
        }
        sim::scenario::RunOptions ro;
        ro.base_dir = dir_of(files[i]);
        ro.out_dir = out_dir;
        ro.update = update;
        if (!quiet) ro.log = [](const std::string &l) { std::printf("%s\n", l.c_str()); std::fflush(stdout); };
        if (echo) ro.console = [](uint8_t b) { std::fputc(b, stdout); std::fflush(stdout); };
        if (gdb)
            ro.run = [&](sim::vtime t) {
                gdb->serve(g_quit);
                if (gdb->kill_requested() || g_quit) return sim::StopReason::Halted;
                return gdb->run_until(t);
            };
        sim::scenario::Runner runner(*m, ro);
        sim::scenario::Result r = runner.run(scripts[i]);
        if (gdb) gdb->finished(r.ok ? 0 : 1);
        if (r.ok) {
            if (!quiet) std::printf("PASS %s\n", scripts[i].name.c_str());
        } else {
            ++failed;
            std::printf("FAIL %s\n", r.message.c_str());
            if (!r.diff_image.empty()) std::printf("diff image: %s\n", r.diff_image.c_str());
        }
        std::fflush(stdout);
    }
    return failed ? 1 : 0;
}
