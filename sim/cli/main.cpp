// kiosk-sim: boots the kiosk image on the emulated board with the console on
// this terminal and the web kiosk panel on 127.0.0.1. Lines typed here (or on
// the panel's console line) reach UART0 ended by a line feed.
//
// By default the operator's start-up steps are played for the user, on the
// board's own time and visibly: each calibration mark is touched exactly
// where the driver draws it, and each prompt of the set-up dialog is answered
// with the host's date and time, echoed as if typed. --manual leaves both to
// the user.
//
// Threads: the board (sim::Board) runs on this thread only; the web panel
// and the terminal reader hand their input over through mutex-protected
// queues that the loop below serves between run slices.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lcd.h"
#include "evaluation_board.h"
#include "history.h"
#include "operator.h"
#include "panel_server.h"
#include "png.h"
#include "profile.h"
#include "rtc.h"
#include "progress.h"
#include "replay_file.h"
#include "session.h"
#include "state_file.h"
#include "tasks.h"
#include "trace_filter.h"
#include "uart.h"
#include "unicorn_fixes.h"

namespace {

constexpr int kDefaultPort = 8080;

// The progress line of a run as fast as possible with an end (--speed 0
// --for N) on a terminal; other output erases it first, and it comes back.
sim::frontend::ProgressLine *g_progress = nullptr;
void clear_progress()
{
    if (g_progress) g_progress->clear();
}

void usage()
{
    std::puts(
        "usage: kiosk-sim [options]\n"
        "  --firmware FILE     image to boot (default: the build's firmware.elf)\n"
        "  --boot FILE         flash contents (default: the build's boot.elf)\n"
        "  --sdram FILL        what SDRAM holds at power-on: zero (default), pattern (0xDEADBEEF in\n"
        "                      every word) or random[:SEED] (seeded bytes, seed 1 by default)\n"
        "  --load HOW          elf (default): the image's segments, the rest of their memory\n"
        "                      zeroed; bin: the raw image copied to 0x0C100000 and nothing else,\n"
        "                      as the board's loader does (symbols still come from the ELF)\n"
        "  --bin FILE          the raw image for --load bin (default: the .bin beside the ELF);\n"
        "                      implies --load bin\n"
        "  --entry-mode MODE   mode in which main is entered: svc (default), irq, fiq, abt, und, sys, usr\n"
        "  --speed X           virtual seconds per real second (default 1; 4 = four times faster;\n"
        "                      0 = as fast as possible)\n"
        "  --for SECONDS       stop after this much virtual time (with --speed 0, a terminal shows\n"
        "                      the progress on one line)\n"
        "  --port N            serve the web kiosk panel on 127.0.0.1:N (default 8080; 0 = any free port)\n"
        "  --no-panel          no web panel\n"
        "  --no-history        keep no history of the board for the panel's time line (kept by default\n"
        "                      with the panel: from power-on, within 192 MB)\n"
        "  --manual            do the operator's start-up steps by hand: touch the calibration marks on\n"
        "                      the panel, type the time and date on this terminal or the panel's console\n"
        "  --clock 'YYYY-MM-DD HH:MM[:SS]'\n"
        "                      answer the set-up dialog with this date and time instead of the host's\n"
        "  --web-root DIR      the web panel's files (default: web/ beside this program)\n"
        "  --trace [LIST]      print every access to the chip's registers on stderr, or only those of\n"
        "                      the devices and registers in LIST (commas between names, any case:\n"
        "                      uart0,INTPND; a bad name is refused with the list of devices)\n"
        "  --screenshot FILE   at the end of the run, write what the LCD panel shows as a PNG\n"
        "  --save-state FILE   at the end of the run, save the whole board to FILE\n"
        "  --load-state FILE   start from a board saved by --save-state (or the panel) instead of booting\n"
        "  --profile [FILE]    profile the run (per task, interrupt and function, with an\n"
        "                      estimate of the real cycles): the report is printed at the end\n"
        "                      (also on Ctrl-C) or written to FILE, and shown live on the panel\n"
        "  --gdb PORT          serve the GDB remote protocol on 127.0.0.1:PORT and wait, the board\n"
        "                      stopped, for gdb-multiarch to connect (target remote :PORT)\n"
        "  --record FILE       write the run's start and every input from outside the board (panel,\n"
        "                      terminal, operator, the panel's run controls) to FILE as it goes\n"
        "  --replay FILE       repeat a recorded run exactly, with no panel: the same console and\n"
        "                      instruction count (the board's options come from FILE)\n"
        "  --stop-at N|Ts      with --replay: stop at instruction N or at T seconds of virtual time,\n"
        "                      and with --gdb wait there for the debugger\n"
        "  --version           the emulator's engine (the Unicorn library it runs on)\n"
        "  --help\n"
        "examples:\n"
        "  kiosk-sim                              the kiosk, its panel at http://127.0.0.1:8080/\n"
        "  kiosk-sim --clock '2013-12-16 10:00'   a Monday morning: the car park is open\n"
        "  kiosk-sim --speed 0 --for 5 --no-panel --screenshot shot.png\n"
        "  kiosk-sim --entry-mode irq --for 5 --profile\n"
        "  kiosk-sim --speed 0 --for 2 --no-panel --trace timers,INTPND\n"
        "  kiosk-sim --record run.krep            then: kiosk-sim --replay run.krep --stop-at 1200000 --gdb 1234");
}

bool parse_mode(const std::string &s, uint32_t &mode)
{
    struct { const char *n; uint32_t m; } modes[] = {
        {"svc", sim::arm::kModeSvc}, {"irq", sim::arm::kModeIrq}, {"fiq", sim::arm::kModeFiq},
        {"abt", sim::arm::kModeAbt}, {"und", sim::arm::kModeUnd}, {"sys", sim::arm::kModeSys},
        {"usr", sim::arm::kModeUsr}};
    for (auto &e : modes)
        if (s == e.n) { mode = e.m; return true; }
    return false;
}

// "YYYY-MM-DD HH:MM[:SS]" as a calendar time with its day of the week.
bool parse_clock(const std::string &s, std::tm &out)
{
    std::tm t{};
    int n = 0;
    if (std::sscanf(s.c_str(), "%d-%d-%d %d:%d%n", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                    &t.tm_min, &n) != 5)
        return false;
    if (s[static_cast<size_t>(n)] == ':' && std::sscanf(s.c_str() + n, ":%d", &t.tm_sec) != 1) return false;
    if (t.tm_mon < 1 || t.tm_mon > 12 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 ||
        t.tm_min > 59 || t.tm_sec > 59 || t.tm_year < 1970)
        return false;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    std::tm check = t;
    if (std::mktime(&check) == -1 || check.tm_mday != t.tm_mday) return false;
    out = check;
    return true;
}

// A plain non-negative decimal number, as --speed and --for take.
bool parse_seconds(const std::string &s, double &out)
{
    if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.')) return false;
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(s.c_str(), &end);
    if (*end || errno || !(v >= 0 && v <= 1e6)) return false;
    out = v;
    return true;
}

std::string web_root_beside_program()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "web";
    std::string exe(buf, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1) + "web";
}

struct Options {
    sim::frontend::SessionOptions board{KIOSK_DEFAULT_FIRMWARE, KIOSK_DEFAULT_BOOT};
    double speed = 1.0;
    double limit_s = -1;
    std::string entry_mode = "svc";
    bool trace = false;
    std::string trace_list;  // empty: every access
    std::string screenshot;
    bool profile = false;
    std::string profile_file;
    int port = kDefaultPort;
    bool panel_on = true;
    bool history = true;
    bool manual = false;
    bool have_clock = false;
    std::tm clock{};
    std::string web_root;
    std::string save_state;
    std::string load_state;
    std::string record;
    std::string replay;
    bool have_stop = false;
    sim::frontend::ReplayStop stop;
    std::vector<std::string> board_choices;  // options a replay takes from its file instead
};

// -1 to go on, or the exit status.
int parse_options(int argc, char **argv, Options &o)
{
    sim::frontend::CommandLine cl("kiosk-sim", argc, argv);
    std::string a;
    while (cl.next(a)) {
        if (a == "--sdram" || a == "--load") o.board_choices.push_back(a);
        switch (o.board.take(cl, a, "a number 0-65535")) {
        case sim::frontend::SessionOptions::Taken::Yes: continue;
        case sim::frontend::SessionOptions::Taken::Bad: return 2;
        case sim::frontend::SessionOptions::Taken::No: break;
        }
        if (a == "--entry-mode") {
            o.board_choices.push_back(a);
            std::string m = cl.value();
            if (!parse_mode(m, o.board.board.entry_mode)) { cl.complain("unknown mode " + m); return 2; }
            o.entry_mode = m;
        } else if (a == "--speed" || a == "--for") {
            std::string v = cl.value();
            double x;
            if (!parse_seconds(v, x)) {
                cl.complain(a + " needs a number from 0 to 1000000, not '" + v + "'");
                return 2;
            }
            (a == "--speed" ? o.speed : o.limit_s) = x;
        } else if (a == "--port") {
            if (!sim::frontend::parse_port(cl.value(), o.port)) { cl.complain("--port needs a number 0-65535"); return 2; }
        } else if (a == "--no-panel") o.panel_on = false;
        else if (a == "--no-history") o.history = false;
        else if (a == "--manual") { o.manual = true; o.board_choices.push_back(a); }
        else if (a == "--record") o.record = cl.value();
        else if (a == "--replay") o.replay = cl.value();
        else if (a == "--stop-at") {
            std::string v = cl.value();
            if (!sim::frontend::parse_replay_stop(v, o.stop)) {
                cl.complain("--stop-at needs an instruction count (1200000) or virtual seconds (12.5s), not '" + v + "'");
                return 2;
            }
            o.have_stop = true;
        } else if (a == "--clock") {
            o.board_choices.push_back(a);
            std::string v = cl.value();
            if (!parse_clock(v, o.clock)) { cl.complain("--clock needs 'YYYY-MM-DD HH:MM[:SS]', not '" + v + "'"); return 2; }
            o.have_clock = true;
        } else if (a == "--web-root") o.web_root = cl.value();
        else if (a == "--trace") {
            o.trace = true;
            cl.optional_value(o.trace_list);
        }
        else if (a == "--save-state") o.save_state = cl.value();
        else if (a == "--load-state") { o.load_state = cl.value(); o.board_choices.push_back(a); }
        else if (a == "--screenshot") o.screenshot = cl.value();
        else if (a == "--profile") {
            o.profile = true;
            cl.optional_value(o.profile_file);
        } else if (a == "--help" || a == "-h") { usage(); return 0; }
        else if (a == "--version") {
            std::printf("kiosk-sim on %s (%s)\n", sim::engine_version(), sim::engine_library());
            return 0;
        }
        else { cl.complain("unknown option " + a); usage(); return 2; }
    }
    if (o.speed < 0) { cl.complain("--speed cannot be negative"); return 2; }
    if (o.have_stop && o.replay.empty()) { cl.complain("--stop-at is for --replay"); return 2; }
    if (!o.replay.empty()) {
        if (!o.record.empty()) { cl.complain("--replay and --record: a replay is already a recorded run"); return 2; }
        if (!o.board_choices.empty()) {
            cl.complain("--replay takes the board's start from its file: " + o.board_choices.front() + " is not for it");
            return 2;
        }
        return -1;
    }
    if (o.manual && !o.panel_on) {
        cl.complain("--manual needs the web panel: the calibration marks can only be touched there");
        return 2;
    }
    return -1;
}

// The board's console (UART0): what it sends goes to this terminal and the
// panel; what is typed elsewhere than the terminal (the panel, the
// operator's steps) is echoed on both, so that both show the whole dialog.
class Console {
public:
    Console(sim::Board &m, sim::web::PanelServer *panel) : m_(m), panel_(panel)
    {
        m_.uart0().on_tx.subscribe([this, panel, &m](uint8_t b) {
            if (muted) return;
            clear_progress();
            std::fputc(b, stdout);
            std::fflush(stdout);
            if (panel) panel->console(std::string(1, static_cast<char>(b)), m.now());
            if (panel) panel->recorder().output(b, m.now());
        });
    }
    // While the board re-runs its history: what it sends then was shown already.
    bool muted = false;
    // Where the run is noted for a scenario; null without a panel.
    sim::frontend::SessionRecorder *recorder() { return panel_ ? &panel_->recorder() : nullptr; }
    // The terminal echoes what is typed there itself.
    void type(const std::string &text, bool from_terminal)
    {
        m_.inputs().console(text);
        if (panel_) panel_->console(text, m_.now());
        if (panel_) panel_->recorder().typed(text, m_.now());
        if (!from_terminal) {
            clear_progress();
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
        }
    }

private:
    sim::Board &m_;
    sim::web::PanelServer *panel_;
};

// The operator at power-up: the touch calibration, then the console set-up
// dialog. Watches what a person would (the marks on the panel, the prompts
// on the console) and acts on the board's time, between run slices, saying
// what it does on stderr.
class Operator {
public:
    // `clock`: the date and time to answer with; null for the host's own at
    // the moment the dialog asks.
    Operator(const std::tm *clock, Console &console) : console_(console)
    {
        if (clock) { fixed_ = *clock; have_fixed_ = true; }
    }

    bool done() const { return dialog_.done(); }

    void step(sim::Board &m)
    {
        if (!walk_.done()) calibrate(m);
        else if (!dialog_.done()) answer(m);
    }

private:
    static void say(const std::string &s)
    {
        clear_progress();
        std::fprintf(stderr, "\n[operator] %s\n", s.c_str());
    }

    static constexpr const char *kClosedNote =
        ", outside the car park's opening hours (Monday to Friday 9:00-21:59, weekends 9:00-15:59): "
        "the kiosk will show closed; --clock '2013-12-16 10:00' gives an open one";

    // The car park's opening hours, on the calendar time the dialog is given.
    static bool open_at(const std::tm &t)
    {
        bool weekend = t.tm_wday == 0 || t.tm_wday == 6;
        return t.tm_hour >= 9 && t.tm_hour <= (weekend ? 15 : 21);
    }

    void calibrate(sim::Board &m)
    {
        if (walk_.step(m) != sim::kiosk::CalibrationWalk::Event::Touched) return;
        const sim::kiosk::CalibrationMark &mk = walk_.mark();
        if (sim::frontend::SessionRecorder *r = console_.recorder())
            r->touch(static_cast<int>(mk.x), static_cast<int>(mk.y), m.now(), sim::kiosk::kCalibrationTouch,
                     std::string("the operator touches the calibration mark: ") + mk.name);
        say("touching the calibration mark: " + std::string(mk.name) + " at (" + std::to_string(mk.x) +
            ", " + std::to_string(mk.y) + ")");
    }

    void answer(sim::Board &m)
    {
        std::optional<unsigned> q = dialog_.next_prompt(m.uart0().transcript());
        if (!q) return;
        if (*q == 0) {
            std::tm t = fixed_;
            if (!have_fixed_) {
                std::time_t now = std::time(nullptr);
                localtime_r(&now, &t);
            }
            answers_ = sim::kiosk::SetupClock::from(t);
            char when[64];
            std::strftime(when, sizeof when, "%A %Y-%m-%d %H:%M:%S", &t);
            say(std::string("answering the set-up dialog with ") + (have_fixed_ ? "" : "the host's ") +
                "date and time: " + when + (open_at(t) ? "" : kClosedNote));
        }
        console_.type(std::to_string(answers_.answer(*q)) + "\n", false);
        if (dialog_.done()) say("start-up steps done");
    }

    Console &console_;
    std::tm fixed_{};
    bool have_fixed_ = false;
    sim::kiosk::CalibrationWalk walk_;
    sim::kiosk::SetupDialog dialog_;
    sim::kiosk::SetupClock answers_;
};

// The terminal's lines, read on a thread of their own without blocking the
// board, until `quit` rises or the input ends. Its end raises `quit`.
class TerminalReader {
public:
    explicit TerminalReader(std::atomic<bool> &quit) : quit_(quit), thread_([this] { read(quit_); }) {}
    ~TerminalReader()
    {
        quit_ = true;
        thread_.join();
    }

    std::string take()
    {
        std::string typed;
        std::lock_guard<std::mutex> l(mu_);
        typed.swap(input_);
        return typed;
    }

private:
    void read(const std::atomic<bool> &quit)
    {
        char buf[256];
        while (!quit) {
            pollfd p{0, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0) break;
            std::lock_guard<std::mutex> l(mu_);
            input_.append(buf, static_cast<size_t>(n));
        }
    }

    std::atomic<bool> &quit_;
    std::mutex mu_;
    std::string input_;
    std::thread thread_;
};

// The web panel, started on its port; null (told) if it cannot be.
std::unique_ptr<sim::web::PanelServer> open_panel(const Options &o)
{
    auto panel = std::make_unique<sim::web::PanelServer>(o.web_root.empty() ? web_root_beside_program() : o.web_root);
    if (!panel->start(static_cast<uint16_t>(o.port))) {
        std::fprintf(stderr, "kiosk-sim: %s\n", panel->error().c_str());
        return nullptr;
    }
    panel->set_run_info(o.speed, o.manual);
    std::fprintf(stderr, "kiosk-sim: web kiosk panel at http://127.0.0.1:%u/\n", panel->port());
    // The secret a script sends with its POSTs: in the user's runtime
    // directory (or beside this program), readable by the user only.
    const char *run_dir = std::getenv("XDG_RUNTIME_DIR");
    std::string dir = web_root_beside_program();
    dir.resize(dir.size() - 3);  // the program's folder
    if (run_dir && *run_dir) dir = std::string(run_dir) + "/";
    std::string token_file = dir + "kiosk-sim-" + std::to_string(panel->port()) + ".token";
    if (!panel->write_token_file(token_file)) {
        std::fprintf(stderr, "kiosk-sim: %s\n", panel->error().c_str());
        return nullptr;
    }
    std::fprintf(stderr, "kiosk-sim: the panel's token (X-Kiosk-Token) is in %s\n", token_file.c_str());
    return panel;
}

// The profiler on the kiosk's task table; null (told) if the image has none.
std::unique_ptr<sim::Profiler> start_profiler(sim::Board &m)
{
    try {
        auto p = std::make_unique<sim::Profiler>(m, sim::kiosk::task_map(m));
        m.core().set_block_observer(p.get());
        return p;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kiosk-sim: cannot profile: %s\n", e.what());
        return nullptr;
    }
}

std::unique_ptr<Operator> start_operator(const Options &o, Console &console)
{
    if (o.manual) {
        std::fprintf(stderr, "kiosk-sim: start-up by hand: touch the calibration marks on the web panel, "
                             "then answer the set-up dialog here or on the panel's console\n");
        return nullptr;
    }
    return std::make_unique<Operator>(o.have_clock ? &o.clock : nullptr, console);
}

void print_trace(sim::Board &m, const sim::frontend::TraceFilter &filter)
{
    for (const sim::RegisterAccess &t : m.bus().trace()) {
        if (!filter.wants(t.addr)) continue;
        clear_progress();
        const char *reg = sim::frontend::register_name(t.addr);
        std::fprintf(stderr, "%12.6f ms %s 0x%08x %-9s %s 0x%08x  pc %s\n", t.when / 1e9, t.write ? "W" : "R",
                     t.addr, reg ? reg : "", t.write ? "<-" : "->", t.value, m.image().describe(t.pc).c_str());
    }
    m.bus().clear_trace();
}

// Everything a run slice serves besides the board.
struct Run {
    const Options &o;
    sim::frontend::Session &session;
    sim::web::PanelServer *panel;
    Console &console;
    std::unique_ptr<Operator> &op;
    std::unique_ptr<sim::Profiler> &profiler;
    const sim::frontend::TraceFilter &trace;
    sim::frontend::ReplayWriter &record;
};

// The calendar `seconds` later, the day of the week with it (1 Monday ... 7
// Sunday). The chip's two-digit year is read as 2000-2099.
sim::Rtc::Calendar calendar_after(const sim::Rtc::Calendar &c, long seconds)
{
    std::tm t{};
    t.tm_year = static_cast<int>(c.year) + 100;
    t.tm_mon = static_cast<int>(c.mon) - 1;
    t.tm_mday = static_cast<int>(c.mday);
    t.tm_hour = static_cast<int>(c.hour);
    t.tm_min = static_cast<int>(c.min);
    t.tm_sec = static_cast<int>(c.sec) + static_cast<int>(seconds);
    std::time_t when = timegm(&t);
    gmtime_r(&when, &t);
    sim::Rtc::Calendar out;
    out.year = static_cast<unsigned>(t.tm_year % 100);
    out.mon = static_cast<unsigned>(t.tm_mon + 1);
    out.mday = static_cast<unsigned>(t.tm_mday);
    out.wday = t.tm_wday == 0 ? 7u : static_cast<unsigned>(t.tm_wday);
    out.hour = static_cast<unsigned>(t.tm_hour);
    out.min = static_cast<unsigned>(t.tm_min);
    out.sec = static_cast<unsigned>(t.tm_sec);
    return out;
}

std::string calendar_text(const sim::Rtc::Calendar &c)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "20%02u-%02u-%02u %02u:%02u:%02u", c.year, c.mon, c.mday, c.hour, c.min, c.sec);
    return buf;
}

// The run loop and the controls the panel sends it: pause, steps, speed,
// power cycles, the calendar, saved boards and the profiler.
class Runner {
public:
    Runner(const Run &r, std::atomic<bool> &quit) : r_(r), quit_(quit), m_(r.session.board()), speed_(r.o.speed) {}

    // Runs the board in slices, paced to real time, until the end of --for,
    // a fault (unless the panel is there to show it and reset the board), a
    // quit, or the debugger's kill; the exit status.
    int run();

private:
    using Control = sim::web::PanelServer::Control;
    using Reply = sim::web::PanelServer::Reply;

    void repace()
    {
        base_t_ = std::chrono::steady_clock::now();
        base_v_ = m_.now();
    }
    static Reply answer(int status, const std::string &text) { return Reply{status, text + "\n", "text/plain", ""}; }
    Reply serve(const Control &c);
    // The time line's controls, and the others as the history allows them.
    Reply serve_history(const Control &c);
    bool in_history() const { return history_ && !history_->live(); }
    // Board-thread calls into the history, the console muted meanwhile.
    template <class F> auto rerun(F f)
    {
        r_.console.muted = true;
        auto r = f();
        r_.console.muted = false;
        return r;
    }
    void publish(std::chrono::steady_clock::time_point host_now, bool force);
    bool holding() const { return !fatal_.empty() || (paused_ && step_to_ == sim::kNever) || in_history(); }

    const Run &r_;
    std::atomic<bool> &quit_;
    sim::Board &m_;
    double speed_;
    bool paused_ = false;
    sim::vtime step_to_ = sim::kNever;  // while paused: the end of the step being run
    std::string fatal_;        // the fault the board stopped on
    std::chrono::steady_clock::time_point base_t_;
    sim::vtime base_v_ = 0;
    std::chrono::steady_clock::time_point last_publish_;
    // The board's history for the panel's time line (null: --no-history, no
    // panel, or a debugger, which keeps its own).
    std::unique_ptr<sim::History> history_;
};

Runner::Reply Runner::serve(const Control &c)
{
    char buf[160];
    switch (c.kind) {
    case Control::Pause:
        paused_ = true;
        step_to_ = sim::kNever;
        std::snprintf(buf, sizeof buf, "paused at %.3f s", m_.now() / 1e12);
        return answer(200, buf);
    case Control::Resume:
        if (!fatal_.empty()) return answer(409, "the board stopped on a fault: reset it (POST /api/reset)");
        paused_ = false;
        step_to_ = sim::kNever;
        repace();
        return answer(200, "running");
    case Control::Step:
        if (!paused_) return answer(409, "step: pause the board first (POST /api/pause)");
        if (!fatal_.empty()) return answer(409, "the board stopped on a fault: reset it (POST /api/reset)");
        step_to_ = (step_to_ == sim::kNever ? m_.now() : step_to_) + static_cast<sim::vtime>(c.number) * sim::ms(1);
        std::snprintf(buf, sizeof buf, "stepping to %.3f s", step_to_ / 1e12);
        return answer(200, buf);
    case Control::Speed:
        speed_ = c.number;
        r_.panel->set_run_info(speed_, r_.o.manual);
        repace();
        return answer(200, speed_ == 0 ? std::string("as fast as possible") : "speed " + std::to_string(static_cast<long>(speed_)));
    case Control::Reset:
        m_.inputs().power_on();
        r_.panel->recorder().power_on();
        fatal_.clear();
        step_to_ = sim::kNever;
        r_.panel->board_replaced("power cycled", m_.now());
        // A new start-up: the operator's steps again, unless done by hand.
        r_.op = start_operator(r_.o, r_.console);
        repace();
        std::fprintf(stderr, "\n[board] power cycled from the panel\n");
        return answer(200, "power cycled: booting");
    case Control::SetClock:
    case Control::Forward: {
        sim::Rtc::Calendar cal;
        if (c.kind == Control::SetClock) {
            sim::Rtc::Calendar from;
            from.year = static_cast<unsigned>(c.year - 2000);
            from.mon = static_cast<unsigned>(c.mon);
            from.mday = static_cast<unsigned>(c.mday);
            from.hour = static_cast<unsigned>(c.hour);
            from.min = static_cast<unsigned>(c.min);
            from.sec = static_cast<unsigned>(c.sec);
            cal = calendar_after(from, 0);  // the day of the week from the date
        } else {
            cal = calendar_after(m_.rtc().calendar(), static_cast<long>(c.number));
        }
        // Only the calendar moves: the firmware reads its times and dates
        // there; board time, and with it every timer, goes on from where it was.
        m_.inputs().set_calendar(cal.year, cal.mon, cal.mday, cal.wday, cal.hour, cal.min, cal.sec);
        // A scenario replays from power-on with the board's own clock: it cannot say this.
        if (r_.panel->recorder().stop())
            std::fprintf(stderr, "\n[board] the recording ends here: a scenario cannot set the clock\n");
        std::fprintf(stderr, "\n[board] the real-time clock set to %s from the panel\n", calendar_text(cal).c_str());
        return answer(200, "RTC " + calendar_text(cal));
    }
    case Control::Save: {
        Reply rep;
        rep.body = sim::frontend::save_state_file(m_);
        rep.type = "application/octet-stream";
        std::snprintf(buf, sizeof buf, "kiosk-%.3fs.kstate", m_.now() / 1e12);
        rep.filename = buf;
        return rep;
    }
    case Control::Load: {
        std::string why;
        if (!sim::frontend::load_state_file(m_, c.bytes, why)) return answer(422, why);
        // A scenario starts at power-on: a restored board is not one it can reach.
        if (r_.panel->recorder().stop())
            std::fprintf(stderr, "\n[board] the recording ends here: a scenario cannot restore a board\n");
        fatal_.clear();
        step_to_ = sim::kNever;
        r_.panel->board_replaced("restored from a file", m_.now());
        // The saved board carries its own set-up, done or not.
        r_.op.reset();
        repace();
        std::snprintf(buf, sizeof buf, "restored: board time %.3f s", m_.now() / 1e12);
        std::fprintf(stderr, "\n[board] %s, from the panel\n", buf);
        return answer(200, buf);
    }
    case Control::Profile:
        if (c.number != 0 && !r_.profiler) {
            r_.profiler = start_profiler(m_);
            if (!r_.profiler) return answer(409, "this image cannot be profiled (no task table)");
        } else if (c.number == 0 && r_.profiler) {
            m_.core().set_block_observer(nullptr);
            r_.profiler.reset();
            r_.panel->publish_profile("");
        }
        return answer(200, r_.profiler ? "profiling" : "not profiling");
    case Control::HistoryInfo:
    case Control::HistoryGo:
    case Control::HistoryContinue:
        break;  // serve_history()'s
    }
    return answer(400, "unknown control");
}

void Runner::publish(std::chrono::steady_clock::time_point host_now, bool force)
{
    // The page asks 20 times a second; 50 pictures a second are plenty.
    if (!r_.panel || (!force && host_now - last_publish_ < std::chrono::milliseconds(20))) return;
    using State = sim::web::PanelServer::RunState;
    // A step runs the board but leaves it paused: the page shows it paused throughout.
    r_.panel->set_run_state(!fatal_.empty() ? State::Fatal
                            : in_history()  ? State::InHistory
                            : paused_       ? State::Paused
                                            : State::Running,
                            fatal_);
    r_.panel->publish(m_);
    if (r_.profiler) r_.panel->publish_profile(r_.profiler->json());
    last_publish_ = host_now;
}

int Runner::run()
{
    TerminalReader reader(quit_);
    const sim::vtime slice = sim::ms(10);
    const sim::vtime limit = r_.o.limit_s >= 0 ? static_cast<sim::vtime>(r_.o.limit_s * 1e12) : sim::kNever;
    // Real-time pacing: virtual time `base_v_` was due at host time `base_t_`.
    repace();
    last_publish_ = base_t_ - std::chrono::hours(1);
    if (r_.panel && r_.o.history && !r_.session.debugging())
        history_ = std::make_unique<sim::History>(m_, sim::History::Options{});
    std::unique_ptr<sim::frontend::ProgressLine> progress;
    if (r_.o.speed == 0 && limit != sim::kNever) {
        progress = std::make_unique<sim::frontend::ProgressLine>("kiosk-sim", "virtual s", r_.o.limit_s, 1);
        g_progress = progress.get();
    }
    int rc = 0;
    while (!quit_) {
        std::string typed = reader.take();
        if (!typed.empty()) r_.console.type(typed, true);
        if (r_.panel) {
            r_.panel->serve_controls([this](const Control &c) { return serve_history(c); });
            // Back in the history, the page's inputs wait (and new ones are refused).
            if (!in_history()) typed = r_.panel->apply_input(m_);
            if (!typed.empty()) r_.console.type(typed, false);
        }
        if (r_.op && !in_history()) r_.op->step(m_);

        // While gdb holds the board, virtual time stands still; pacing starts afresh after.
        if (r_.session.serve_debugger(quit_)) repace();
        if (r_.session.debugger_killed()) break;
        auto host_now = std::chrono::steady_clock::now();
        if (holding()) {
            // Nothing runs: the page still sees the board and its controls are served.
            publish(host_now, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        sim::vtime until = std::min(m_.now() + slice, limit);
        if (step_to_ != sim::kNever) until = std::min(until, step_to_);
        // The inputs of this slice are on disk before it runs, its time jump after.
        std::string why;
        if (!r_.record.append(m_.inputs().journal(), why)) {
            std::fprintf(stderr, "\nkiosk-sim: %s\n", why.c_str());
            rc = 1;
            break;
        }
        sim::StopReason sr = r_.session.run_until(until);
        if (history_) history_->note();
        if (r_.o.trace) print_trace(m_, r_.trace);
        if (!r_.record.append(m_.inputs().journal(), why)) {
            std::fprintf(stderr, "\nkiosk-sim: %s\n", why.c_str());
            rc = 1;
            break;
        }
        host_now = std::chrono::steady_clock::now();
        // A step is not paced: it is there to be looked at, not waited for.
        bool stepping = step_to_ != sim::kNever;
        if (stepping && m_.now() >= step_to_) step_to_ = sim::kNever;
        if (sr == sim::StopReason::Fault || sr == sim::StopReason::Halted) clear_progress();
        if (sr == sim::StopReason::Fault) {
            std::fprintf(stderr, "\nkiosk-sim: %s\n", m_.core().fault_text().c_str());
            rc = 1;
            // With the panel and no end set, the board waits there to be seen and reset.
            if (!r_.panel || limit != sim::kNever) break;
            fatal_ = m_.core().fault_text();
            std::fprintf(stderr, "kiosk-sim: the panel shows the fault; reset the board there, or end with Ctrl-C\n");
            publish(host_now, true);
            continue;
        }
        publish(host_now, false);
        if (sr == sim::StopReason::Halted) { std::fprintf(stderr, "\nkiosk-sim: the board idles with nothing left to wake it\n"); break; }
        if (m_.now() >= limit) break;
        if (progress) progress->update(static_cast<double>(m_.now()) / sim::kPsPerSec);
        if (speed_ > 0 && !stepping) {
            auto due = base_t_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(static_cast<double>(m_.now() - base_v_) / 1e12 / speed_));
            // A host too slow to keep up does not make up for it later in a burst.
            if (host_now - due > std::chrono::milliseconds(200)) repace();
            else std::this_thread::sleep_until(due);
        }
    }
    g_progress = nullptr;
    // The board ends where it left its history, live.
    rerun([this] { history_.reset(); return 0; });
    return fatal_.empty() ? rc : 1;
}

Runner::Reply Runner::serve_history(const Control &c)
{
    char buf[200];
    auto secs = [](sim::vtime t) { return static_cast<double>(t) / 1e12; };
    if (!history_) {
        const char *why = r_.session.debugging()
                              ? "the debugger keeps the board's history (--gdb): go back there (reverse-stepi, reverse-continue)"
                              : "no history is kept (--no-history)";
        if (c.kind == Control::HistoryInfo)
            return Reply{200, std::string("{\"kept\":false,\"reason\":\"") + why + "\"}", "application/json", ""};
        if (c.kind == Control::HistoryGo || c.kind == Control::HistoryContinue) return answer(409, why);
        return serve(c);
    }
    const bool back = in_history();
    switch (c.kind) {
    case Control::HistoryInfo: {
        const uint64_t end_n = back ? history_->end() : m_.core().instructions();
        const sim::vtime end_t = back ? history_->end_time() : m_.now();
        std::string j;
        std::snprintf(buf, sizeof buf,
                      "{\"kept\":true,\"live\":%s,\"begin\":{\"instruction\":%llu,\"time\":%.6f},"
                      "\"end\":{\"instruction\":%llu,\"time\":%.6f},",
                      back ? "false" : "true", static_cast<unsigned long long>(history_->begin()),
                      secs(history_->begin_time()), static_cast<unsigned long long>(end_n), secs(end_t));
        j += buf;
        std::snprintf(buf, sizeof buf, "\"at\":{\"instruction\":%llu,\"time\":%.6f},\"bytes\":%zu,\"budget\":%zu,",
                      static_cast<unsigned long long>(m_.core().instructions()), secs(m_.now()), history_->bytes(),
                      history_->budget());
        j += buf;
        j += "\"snapshots\":[";
        bool first = true;
        for (sim::vtime t : history_->snapshot_times()) {
            std::snprintf(buf, sizeof buf, "%s%.6f", first ? "" : ",", secs(t));
            j += buf;
            first = false;
        }
        j += "]}";
        return Reply{200, j, "application/json", ""};
    }
    case Control::HistoryGo: {
        if (!fatal_.empty()) return answer(409, "the board stopped on a fault: reset it (POST /api/reset)");
        const uint64_t end_n = back ? history_->end() : m_.core().instructions();
        const sim::vtime end_t = back ? history_->end_time() : m_.now();
        uint64_t n = c.count;
        if (c.by_count && (n < history_->begin() || n > end_n)) {
            std::snprintf(buf, sizeof buf, "instruction %llu is outside the history (%llu to %llu)",
                          static_cast<unsigned long long>(n), static_cast<unsigned long long>(history_->begin()),
                          static_cast<unsigned long long>(end_n));
            return answer(416, buf);
        }
        if (!c.by_count) {
            if (c.at < history_->begin_time() || c.at > end_t) {
                std::snprintf(buf, sizeof buf, "%.3f s is outside the history (%.3f s to %.3f s of board time)",
                              secs(c.at), secs(history_->begin_time()), secs(end_t));
                return answer(416, buf);
            }
        }
        std::string why;
        step_to_ = sim::kNever;
        if (!rerun([&] { return c.by_count ? history_->go_to(n, &why) : history_->go_to_time(c.at, &why); })) {
            // The board is left at the history's end, live, as a failed re-run does.
            history_->go_to(history_->end(), nullptr);
            publish(std::chrono::steady_clock::now(), true);
            return answer(422, "cannot go there: " + why);
        }
        publish(std::chrono::steady_clock::now(), true);
        if (history_->live()) {
            repace();
            std::snprintf(buf, sizeof buf, "live at %.3f s", secs(m_.now()));
        } else {
            std::snprintf(buf, sizeof buf, "in history at %.3f s (instruction %llu)", secs(m_.now()),
                          static_cast<unsigned long long>(m_.core().instructions()));
        }
        return answer(200, buf);
    }
    case Control::HistoryContinue:
    case Control::Resume: {
        if (!back) {
            if (c.kind == Control::Resume) return serve(c);
            return answer(409, "continue: the board is live already");
        }
        std::string why;
        rerun([&] { return history_->forward(sim::kNever, &why); });
        if (c.kind == Control::Resume) paused_ = false;
        repace();
        publish(std::chrono::steady_clock::now(), true);
        if (!why.empty()) std::fprintf(stderr, "\n[board] %s\n", why.c_str());
        std::snprintf(buf, sizeof buf, "live at %.3f s%s", secs(m_.now()), paused_ ? ", paused" : "");
        return answer(200, buf + (why.empty() ? "" : ": " + why));
    }
    case Control::Step: {
        if (!back) return serve(c);
        // A few ms on through the recorded run; its end is live again.
        const sim::vtime to = m_.now() + static_cast<sim::vtime>(c.number) * sim::ms(1);
        std::string why;
        const bool ok = rerun([&] { return history_->go_to_time(to, &why); });
        if (!ok) {
            history_->go_to(history_->end(), nullptr);
            return answer(422, "step: " + why + "; the board is live again at the end");
        }
        publish(std::chrono::steady_clock::now(), true);
        std::snprintf(buf, sizeof buf, "%s at %.3f s", history_->live() ? "live" : "in history", secs(m_.now()));
        return answer(200, buf);
    }
    case Control::Pause: {
        if (!back) return serve(c);
        paused_ = true;
        std::snprintf(buf, sizeof buf, "paused in history at %.3f s", secs(m_.now()));
        return answer(200, buf);
    }
    case Control::Reset:
    case Control::SetClock:
    case Control::Forward:
    case Control::Load:
        if (back) return answer(409, "the board is back in its history: continue (POST /api/history/continue) first");
        break;
    default:
        return serve(c);
    }
    // A power cycle, a clock set or a restored board starts the history
    // afresh: re-running across it is not what the journal can repeat.
    Reply rep = serve(c);
    if (rep.status == 200) {
        history_.reset();
        history_ = std::make_unique<sim::History>(m_, sim::History::Options{});
    }
    return rep;
}

// The profile's report, printed or written to --profile's file; false (told)
// if the file cannot be written.
bool report_profile(sim::Board &m, sim::Profiler &p, const std::string &file)
{
    m.core().set_block_observer(nullptr);
    // Busy-waits count as load: a dispatch that waits out more than one tick
    // outlasts the tick it runs in. Said under the loads it explains.
    std::string report = p.text();
    const std::string note = "  (busy-waiting time is counted against the tick: a dispatch that busy-waits longer "
                             "than one 10 ms tick shows a load above 100 %)\n";
    size_t at = report.find("\nload per 100 ms");
    at = at == std::string::npos ? std::string::npos : report.find('\n', at + 1);
    if (at == std::string::npos) report += note;
    else report.insert(at + 1, note);
    if (file.empty()) {
        std::fputs(report.c_str(), stderr);
        return true;
    }
    if (FILE *f = std::fopen(file.c_str(), "w")) {
        std::fputs(report.c_str(), f);
        std::fclose(f);
        std::fprintf(stderr, "kiosk-sim: profile written to %s\n", file.c_str());
        return true;
    }
    std::fprintf(stderr, "kiosk-sim: cannot write %s\n", file.c_str());
    return false;
}

bool write_screenshot(sim::Board &m, const std::string &file)
{
    std::string err;
    auto &lcd = m.lcd();
    if (sim::write_png(file, sim::levels_to_image(lcd.grey(), lcd.kPanelWidth, lcd.kPanelHeight), &err)) {
        std::fprintf(stderr, "kiosk-sim: screenshot written to %s\n", file.c_str());
        return true;
    }
    std::fprintf(stderr, "kiosk-sim: %s\n", err.c_str());
    return false;
}

// What the run leaves at its end: --screenshot's picture and --save-state's
// board; false (told) if one of them cannot be written.
bool write_run_outputs(sim::Board &m, const Options &o)
{
    bool ok = true;
    if (!o.screenshot.empty() && !write_screenshot(m, o.screenshot)) ok = false;
    if (!o.save_state.empty()) {
        std::string why;
        if (sim::frontend::save_state_to(m, o.save_state, why)) {
            std::fprintf(stderr, "kiosk-sim: the board saved to %s\n", o.save_state.c_str());
        } else {
            std::fprintf(stderr, "kiosk-sim: %s\n", why.c_str());
            ok = false;
        }
    }
    return ok;
}

// --replay: the recorded run repeated with no panel, its console on stdout,
// to its end or to --stop-at; with --gdb the debugger takes the board there.
int replay_main(const Options &o)
{
    sim::frontend::Replay replay;
    std::string why;
    if (!sim::frontend::read_replay(o.replay, replay, why)) {
        std::fprintf(stderr, "kiosk-sim: %s\n", why.c_str());
        return 1;
    }
    sim::frontend::SessionOptions so = o.board;
    so.board.entry_mode = replay.start.entry_mode;
    so.board.load = replay.start.load;
    so.board.sdram = replay.start.sdram;
    sim::frontend::Session session("kiosk-sim");
    if (!session.open(so)) return 1;
    sim::Board &m = session.board();
    if (!sim::frontend::recorded_with(replay, sim::frontend::identity_of(m), o.replay, why)) {
        std::fprintf(stderr, "kiosk-sim: %s\n", why.c_str());
        return 1;
    }
    m.uart0().on_tx.subscribe([](uint8_t b) {
        std::fputc(b, stdout);
        std::fflush(stdout);
    });
    sim::frontend::ReplayStop stop = o.have_stop ? o.stop : sim::frontend::ReplayStop{};
    size_t next = 0;
    // What was typed is echoed where it was applied, as the recording run echoed it.
    auto echo = [](const sim::JournalEntry &e) {
        if (e.input.kind != sim::Input::Kind::Console) return;
        std::fwrite(e.input.bytes.data(), 1, e.input.bytes.size(), stdout);
        std::fflush(stdout);
    };
    if (!sim::frontend::replay_to(m, replay, stop, next, why, echo)) {
        std::fprintf(stderr, "\nkiosk-sim: %s: %s\n", o.replay.c_str(), why.c_str());
        return 1;
    }
    std::fprintf(stderr, "\nkiosk-sim: replayed %s to instruction %llu at %.9f s (pc %s)%s\n", o.replay.c_str(),
                 static_cast<unsigned long long>(m.core().instructions()), static_cast<double>(m.now()) / 1e12,
                 m.where(m.core().pc()).c_str(), replay.ended ? "" : "; the recorded run was cut short");
    int rc = 0;
    if (o.board.gdb_port >= 0) {
        // The debugger takes the board where the replay stopped; from there it
        // runs free (the rest of the recording's inputs are not applied).
        std::atomic<bool> &quit = sim::frontend::quit_on_signals();
        signal(SIGPIPE, SIG_IGN);
        if (!session.connect_debugger(quit, true)) return 1;
        while (!quit) {
            session.serve_debugger(quit);
            if (session.debugger_killed()) break;
            const sim::StopReason sr = session.run_until(m.now() + sim::ms(10));
            if (sr == sim::StopReason::Fault) {
                std::fprintf(stderr, "\nkiosk-sim: %s\n", m.core().fault_text().c_str());
                rc = 1;
                break;
            }
            if (sr == sim::StopReason::Halted) break;
        }
        session.finish(rc);
    }
    if (!write_run_outputs(m, o)) rc = 1;
    return rc;
}

int kiosk_main(int argc, char **argv)
{
    Options o;
    if (int rc = parse_options(argc, argv, o); rc >= 0) return rc;
    if (!o.replay.empty()) return replay_main(o);

    sim::frontend::Session session("kiosk-sim");
    if (!session.open(o.board)) return 1;
    sim::Board &m = session.board();
    sim::frontend::TraceFilter trace;
    std::string trace_error;
    if (!o.trace_list.empty() && !trace.parse(o.trace_list, m.devices(), trace_error)) {
        std::fprintf(stderr, "kiosk-sim: %s\n", trace_error.c_str());
        return 2;
    }
    std::unique_ptr<sim::web::PanelServer> panel;
    if (o.panel_on && !(panel = open_panel(o))) return 1;
    Console console(m, panel.get());
    if (o.trace) m.bus().set_trace(true);
    std::unique_ptr<sim::Profiler> profiler;
    if (o.profile && !(profiler = start_profiler(m))) return 1;
    std::unique_ptr<Operator> op;
    if (!o.load_state.empty()) {
        // The saved board carries its own start-up, done or not.
        std::string why;
        if (!sim::frontend::load_state_from(m, o.load_state, why)) {
            std::fprintf(stderr, "kiosk-sim: %s\n", why.c_str());
            return 1;
        }
        std::fprintf(stderr, "kiosk-sim: the board restored from %s at %.3f s of board time\n", o.load_state.c_str(),
                     m.now() / 1e12);
        if (panel) panel->board_replaced("restored from " + o.load_state, m.now());
    } else {
        op = start_operator(o, console);
    }
    sim::frontend::ReplayWriter record;
    if (!o.record.empty()) {
        // From here on: a restored board is the start, its own state in the file.
        std::vector<uint8_t> state;
        if (!o.load_state.empty()) state = m.save_state();
        sim::frontend::ReplayStart start{o.board.board.entry_mode, o.board.board.load, o.board.board.sdram};
        std::string why;
        if (!record.open(o.record, sim::frontend::identity_of(m), start, state, why)) {
            std::fprintf(stderr, "kiosk-sim: %s\n", why.c_str());
            return 1;
        }
        m.inputs().start_recording();
    }

    std::atomic<bool> &quit = sim::frontend::quit_on_signals();
    signal(SIGPIPE, SIG_IGN);  // a page or terminal that goes away is not the end
    if (panel && o.board.gdb_port >= 0) {
        panel->set_run_state(sim::web::PanelServer::RunState::DebuggerWaiting);
        panel->publish(m);
    }
    if (!session.connect_debugger(quit, true)) return 1;
    if (panel) {
        // Connected: the debugger may hold the board from here on.
        panel->set_run_state(sim::web::PanelServer::RunState::Running);
        panel->set_debugger(session.debugging());
    }

    // Said before the banner, so that the console's first lines are read
    // knowing the start-up had a mode to recover from.
    if (o.entry_mode != "svc")
        std::fprintf(stderr, "\n[board] main is entered in %s mode (--entry-mode %s)\n", o.entry_mode.c_str(),
                     o.entry_mode.c_str());
    Run r{o, session, panel.get(), console, op, profiler, trace, record};
    int rc = Runner(r, quit).run();
    if (!o.record.empty()) {
        std::string why;
        if (record.append(m.inputs().journal(), why) &&
            record.finish(m.core().instructions(), m.now(), why))
            std::fprintf(stderr, "kiosk-sim: recorded to %s: %zu entries, up to instruction %llu at %.9f s\n",
                         o.record.c_str(), record.written(), static_cast<unsigned long long>(m.core().instructions()),
                         static_cast<double>(m.now()) / 1e12);
        else {
            std::fprintf(stderr, "kiosk-sim: %s\n", why.c_str());
            rc = 1;
        }
    }
    if (panel) panel->stop();
    std::fprintf(stderr, "\nkiosk-sim: stopped at %.3f s of virtual time\n", m.now() / 1e12);
    session.finish(rc);
    if (o.profile && profiler && !report_profile(m, *profiler, o.profile_file)) rc = 1;
    if (!write_run_outputs(m, o)) rc = 1;
    return rc;
}

}  // namespace

int main(int argc, char **argv) { return sim::frontend::guarded_main("kiosk-sim", kiosk_main, argc, argv); }
