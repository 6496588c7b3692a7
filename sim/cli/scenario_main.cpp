// kiosk-scenario: runs scenario files (docs/scenarios.md) on the emulated
// board, each on a freshly powered board, as fast as the host allows.
// Exit status: 0 when every scenario passed, 1 when a step failed (its file,
// line and what was seen instead are printed, with the command that opens
// the failed run at that point in the debugger), 2 for a bad command line or
// a scenario that does not parse.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "replay_file.h"
#include "scenario.h"
#include "session.h"

namespace {

void usage()
{
    std::puts(
        "usage: kiosk-scenario [options] FILE.scn...\n"
        "  --firmware FILE   image to boot (default: the build's firmware.elf)\n"
        "  --boot FILE       flash contents (default: the build's boot.elf)\n"
        "  --sdram FILL      what SDRAM holds at power-on: zero (default), pattern\n"
        "                    (0xDEADBEEF in every word) or random[:SEED] (seed 1 by default)\n"
        "  --load HOW        elf (default), or bin: the raw image copied to 0x0C100000\n"
        "                    and nothing else, as the board's loader does\n"
        "  --bin FILE        the raw image for --load bin (default: the .bin beside the\n"
        "                    ELF); implies --load bin\n"
        "  --out DIR         where screenshots, diff images and a failed scenario's replay\n"
        "                    file (NAME.krep) go (default: scenario-out, created when a\n"
        "                    scenario writes one)\n"
        "  --console         copy the board's console to standard output\n"
        "  --quiet           print only failures\n"
        "  --update          a screen comparison that fails rewrites its reference PNG\n"
        "  --gdb PORT        serve the GDB remote protocol on 127.0.0.1:PORT (0: any free\n"
        "                    port, printed) and wait for the debugger before the first step\n"
        "  --help\n"
        "examples:\n"
        "  kiosk-scenario scenarios/registration.scn scenarios/checkout_change.scn\n"
        "  kiosk-scenario --out /tmp/shots scenarios/*.scn");
}

std::string dir_of(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

struct Options {
    sim::frontend::SessionOptions board{KIOSK_DEFAULT_FIRMWARE, KIOSK_DEFAULT_BOOT};
    // Its own folder, so that runs do not litter the current one.
    std::string out_dir = "scenario-out";
    bool echo = false, quiet = false, update = false;
    std::vector<std::string> files;
};

// -1 to go on, or the exit status.
int parse_options(int argc, char **argv, Options &o)
{
    sim::frontend::CommandLine cl("kiosk-scenario", argc, argv);
    std::string a;
    while (cl.next(a)) {
        switch (o.board.take(cl, a, "a port number")) {
        case sim::frontend::SessionOptions::Taken::Yes: continue;
        case sim::frontend::SessionOptions::Taken::Bad: return 2;
        case sim::frontend::SessionOptions::Taken::No: break;
        }
        if (a == "--out") o.out_dir = cl.value();
        else if (a == "--console") o.echo = true;
        else if (a == "--quiet") o.quiet = true;
        else if (a == "--update") o.update = true;
        else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            cl.complain("unknown option " + a);
            usage();
            return 2;
        } else o.files.push_back(a);
    }
    if (o.files.empty()) {
        usage();
        return 2;
    }
    return -1;
}

// Whether a script writes pictures (screenshots, or diff images of failed
// comparisons), so that the output folder is made only for those.
bool writes_pictures(const std::vector<sim::scenario::Script> &scripts)
{
    for (const auto &s : scripts)
        for (const auto &st : s.steps)
            if (std::holds_alternative<sim::scenario::op::Screenshot>(st.op) ||
                std::holds_alternative<sim::scenario::op::Screen>(st.op))
                return true;
    return false;
}

// Every file parses before anything runs.
bool load_all(const std::vector<std::string> &files, std::vector<sim::scenario::Script> &scripts)
{
    for (const std::string &f : files) {
        sim::scenario::Script s;
        std::string err;
        if (!sim::scenario::load(f, s, err)) {
            std::fprintf(stderr, "kiosk-scenario: %s\n", err.c_str());
            return false;
        }
        scripts.push_back(s);
    }
    return true;
}

// The failed run as a replay file in the output folder, and the command
// that opens its last instruction in the debugger.
void report_replay(const Options &o, const sim::scenario::Script &script, sim::Board &m)
{
    if (mkdir(o.out_dir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::printf("no replay file: cannot create %s: %s\n", o.out_dir.c_str(), std::strerror(errno));
        return;
    }
    std::string base = script.name.substr(script.name.find_last_of('/') + 1);
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".scn") == 0) base.resize(base.size() - 4);
    std::string name;
    for (char c : base) name += std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ? c : '_';
    const std::string path = o.out_dir + "/" + (name.empty() ? std::string("scenario") : name) + ".krep";
    sim::frontend::ReplayStart start{o.board.board.entry_mode, o.board.board.load, o.board.board.sdram};
    std::string why;
    if (!sim::frontend::write_replay(path, m, start, why)) {
        std::printf("no replay file: %s\n", why.c_str());
        return;
    }
    std::printf("open it where it failed (instruction %llu, %s): %s\n",
                static_cast<unsigned long long>(m.core().instructions()), m.where(m.core().pc()).c_str(),
                sim::frontend::replay_command(path, m.core().instructions(), o.board.board, KIOSK_DEFAULT_FIRMWARE,
                                              KIOSK_DEFAULT_BOOT)
                    .c_str());
}

// One scenario on a freshly powered board: 0 passed, 1 failed, -1 the board
// or the debugger could not be had (told).
int run_one(const Options &o, const std::string &file, const sim::scenario::Script &script,
            const std::atomic<bool> &quit)
{
    sim::frontend::Session session("kiosk-scenario");
    if (!session.open(o.board) || !session.connect_debugger(quit, false)) return -1;
    sim::scenario::RunOptions ro;
    ro.base_dir = dir_of(file);
    ro.out_dir = o.out_dir;
    ro.update = o.update;
    if (!o.quiet) ro.log = [](const std::string &l) { std::printf("%s\n", l.c_str()); std::fflush(stdout); };
    if (o.echo) ro.console = [](uint8_t b) { std::fputc(b, stdout); std::fflush(stdout); };
    if (session.debugging())
        ro.run = [&](sim::vtime t) {
            session.serve_debugger(quit);
            if (session.debugger_killed() || quit) return sim::StopReason::Halted;
            return session.run_until(t);
        };
    // Every input is kept, so that a failure can be opened where it happened.
    sim::Board &m = session.board();
    m.inputs().start_recording();
    sim::scenario::Runner runner(m, ro);
    sim::scenario::Result r = runner.run(script);
    session.finish(r.ok ? 0 : 1);
    if (r.ok) {
        if (!o.quiet) std::printf("PASS %s\n", script.name.c_str());
    } else {
        std::printf("FAIL %s\n", r.message.c_str());
        if (!r.diff_image.empty()) std::printf("diff image: %s\n", r.diff_image.c_str());
        report_replay(o, script, m);
    }
    std::fflush(stdout);
    return r.ok ? 0 : 1;
}

int scenario_main(int argc, char **argv)
{
    Options o;
    if (int rc = parse_options(argc, argv, o); rc >= 0) return rc;
    std::vector<sim::scenario::Script> scripts;
    if (!load_all(o.files, scripts)) return 2;
    if (writes_pictures(scripts) && mkdir(o.out_dir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "kiosk-scenario: cannot create %s: %s\n", o.out_dir.c_str(), std::strerror(errno));
        return 1;
    }
    std::atomic<bool> &quit = sim::frontend::quit_on_signals();
    int failed = 0;
    for (size_t i = 0; i < scripts.size() && !quit; ++i) {
        int r = run_one(o, o.files[i], scripts[i], quit);
        if (r < 0) return 1;
        failed += r;
    }
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) { return sim::frontend::guarded_main("kiosk-scenario", scenario_main, argc, argv); }
