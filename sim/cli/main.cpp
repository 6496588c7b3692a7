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
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "lcd.h"
#include "gdbstub.h"
#include "evaluation_board.h"
#include "panel_server.h"
#include "png.h"
#include "profile.h"
#include "scenario.h"
#include "ts.h"
#include "uart.h"

namespace {

std::atomic<bool> g_quit{false};
void on_signal(int) { g_quit = true; }

constexpr int kDefaultPort = 8080;

void usage()
{
    std::puts(
        "usage: kiosk-sim [options]\n"
        "  --firmware FILE     image to boot (default: the build's firmware.elf)\n"
        "  --boot FILE         flash contents (default: the build's boot.elf)\n"
        "  --entry-mode MODE   mode in which main is entered: svc (default), irq, fiq, abt, und, sys, usr\n"
        "  --speed X           virtual seconds per real second (default 1; 4 = four times faster;\n"
        "                      0 = as fast as possible)\n"
        "  --for SECONDS       stop after this much virtual time\n"
        "  --port N            serve the web kiosk panel on 127.0.0.1:N (default 8080; 0 = any free port)\n"
        "  --no-panel          no web panel\n"
        "  --manual            do the operator's start-up steps by hand: touch the calibration marks on\n"
        "                      the panel, type the time and date on this terminal or the panel's console\n"
        "  --clock 'YYYY-MM-DD HH:MM[:SS]'\n"
        "                      answer the set-up dialog with this date and time instead of the host's\n"
        "  --web-root DIR      the web panel's files (default: web/ beside this program)\n"
        "  --trace             print every access to the chip's registers on stderr\n"
        "  --screenshot FILE   at the end of the run, write what the LCD panel shows as a PNG\n"
        "  --profile [FILE]    profile the run (per task, interrupt and function, with an\n"
        "                      estimate of the real cycles): the report is printed at the end\n"
        "                      (also on Ctrl-C) or written to FILE, and shown live on the panel\n"
        "  --gdb PORT          serve the GDB remote protocol on 127.0.0.1:PORT and wait, the board\n"
        "                      stopped, for gdb-multiarch to connect (target remote :PORT)\n"
        "  --help");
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

// The operator at power-up: the touch calibration, then the console set-up
// dialog. Watches what a person would (the marks on the panel, the prompts on
// the console) and acts on the board's time, between run slices.
class Operator {
public:
    // `clock`: the date and time to answer with; null for the host's own at
    // the moment the dialog asks.
    Operator(const std::tm *clock, std::function<void(const std::string &)> say,
             std::function<void(const std::string &)> type)
        : say_(std::move(say)), type_(std::move(type))
    {
        if (clock) { fixed_ = *clock; have_fixed_ = true; }
    }

    bool done() const { return stage_ == Stage::Done; }

    void step(sim::Board &m)
    {
        switch (stage_) {
        case Stage::Calibration: calibrate(m); break;
        case Stage::Setup: answer(m); break;
        case Stage::Done: break;
        }
    }

private:
    enum class Stage { Calibration, Setup, Done };
    static constexpr sim::vtime kTouch = 100'000'000'000;  // 100 ms, as a person taps

    void calibrate(sim::Board &m)
    {
        static const char *const names[] = {"top-left corner", "bottom-right corner", "cross"};
        const auto &marks = sim::scenario::calibration_marks();
        const auto &mk = marks[mark_];
        sim::LcdController &lcd = m.lcd();
        bool ink = lcd.enabled() && lcd.grey()[mk.y * lcd.kPanelWidth + mk.x] != 0;
        if (!touched_) {
            if (!ink) return;
            say_("touching the calibration mark: " + std::string(names[mark_]) + " at (" +
                 std::to_string(mk.x) + ", " + std::to_string(mk.y) + ")");
            m.touch().touch(static_cast<int>(mk.x), static_cast<int>(mk.y), kTouch);
            touched_ = true;
        } else if (!ink) {  // the driver erased the mark: it took the touch
            touched_ = false;
            if (++mark_ == marks.size()) {
                mark_ = 0;
                stage_ = Stage::Setup;
            }
        }
    }

    void answer(sim::Board &m)
    {
        static const char *const prompts[] = {"* Hour <= ",  "* Minute <= ", "* Second <= ",
                                              "* Day of month <= ", "* Day of week <= ",
                                              "* Month <= ", "* Year <= "};
        const std::string &out = m.uart0().transcript();
        size_t at = out.find(prompts[prompt_], seen_);
        if (at == std::string::npos) return;
        seen_ = at + std::strlen(prompts[prompt_]);
        if (prompt_ == 0) {
            std::tm t = fixed_;
            if (!have_fixed_) {
                std::time_t now = std::time(nullptr);
                localtime_r(&now, &t);
            }
            // Day of the week 1 = Monday ... 7 = Sunday; two-digit year.
            int v[7] = {t.tm_hour, t.tm_min, t.tm_sec, t.tm_mday, (t.tm_wday + 6) % 7 + 1,
                        t.tm_mon + 1, t.tm_year % 100};
            for (int i = 0; i < 7; ++i) answers_[i] = v[i];
            char when[64];
            std::strftime(when, sizeof when, "%A %Y-%m-%d %H:%M:%S", &t);
            say_(std::string("answering the set-up dialog with ") + (have_fixed_ ? "" : "the host's ") +
                 "date and time: " + when);
        }
        type_(std::to_string(answers_[prompt_]) + "\n");
        if (++prompt_ == 7) {
            stage_ = Stage::Done;
            say_("start-up steps done");
        }
    }

    std::function<void(const std::string &)> say_, type_;
    std::tm fixed_{};
    bool have_fixed_ = false;
    Stage stage_ = Stage::Calibration;
    size_t mark_ = 0;
    bool touched_ = false;
    unsigned prompt_ = 0;
    size_t seen_ = 0;
    int answers_[7] = {};
};

}  // namespace

int main(int argc, char **argv)
{
    sim::BoardOptions opts;
    opts.firmware = KIOSK_DEFAULT_FIRMWARE;
    opts.boot = KIOSK_DEFAULT_BOOT;
    double speed = 1.0;
    double limit_s = -1;
    bool trace = false;
    std::string screenshot;
    bool profile = false;
    std::string profile_file;
    int port = kDefaultPort;
    bool panel_on = true;
    bool manual = false;
    bool have_clock = false;
    std::tm clock{};
    std::string web_root;
    int gdb_port = -1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) { std::fprintf(stderr, "kiosk-sim: %s needs a value\n", a.c_str()); std::exit(2); }
            return argv[++i];
        };
        if (a == "--firmware") opts.firmware = value();
        else if (a == "--boot") opts.boot = value();
        else if (a == "--entry-mode") {
            std::string m = value();
            if (!parse_mode(m, opts.entry_mode)) { std::fprintf(stderr, "kiosk-sim: unknown mode %s\n", m.c_str()); return 2; }
        } else if (a == "--speed" || a == "--for") {
            std::string v = value();
            double x;
            if (!parse_seconds(v, x)) {
                std::fprintf(stderr, "kiosk-sim: %s needs a number from 0 to 1000000, not '%s'\n", a.c_str(), v.c_str());
                return 2;
            }
            (a == "--speed" ? speed : limit_s) = x;
        }
        else if (a == "--port") {
            std::string v = value();
            char *end = nullptr;
            long p = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || p < 0 || p > 65535) { std::fprintf(stderr, "kiosk-sim: --port needs a number 0-65535\n"); return 2; }
            port = static_cast<int>(p);
        } else if (a == "--no-panel") panel_on = false;
        else if (a == "--manual") manual = true;
        else if (a == "--clock") {
            std::string v = value();
            if (!parse_clock(v, clock)) { std::fprintf(stderr, "kiosk-sim: --clock needs 'YYYY-MM-DD HH:MM[:SS]', not '%s'\n", v.c_str()); return 2; }
            have_clock = true;
        } else if (a == "--web-root") web_root = value();
        else if (a == "--trace") trace = true;
        else if (a == "--screenshot") screenshot = value();
        else if (a == "--profile") {
            profile = true;
            if (i + 1 < argc && argv[i + 1][0] != '-') profile_file = argv[++i];
        }
        else if (a == "--gdb") {
            std::string v = value();
            char *end = nullptr;
            long p = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || p < 0 || p > 65535) { std::fprintf(stderr, "kiosk-sim: --gdb needs a number 0-65535\n"); return 2; }
            gdb_port = static_cast<int>(p);
        }
        else if (a == "--help" || a == "-h") { usage(); return 0; }
        else { std::fprintf(stderr, "kiosk-sim: unknown option %s\n", a.c_str()); usage(); return 2; }
    }
    if (speed < 0) { std::fprintf(stderr, "kiosk-sim: --speed cannot be negative\n"); return 2; }

    std::unique_ptr<sim::Board> m;
    try {
        m = std::make_unique<sim::Board>(opts);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kiosk-sim: %s\n", e.what());
        return 1;
    }

    std::unique_ptr<sim::web::PanelServer> panel;
    if (panel_on) {
        panel = std::make_unique<sim::web::PanelServer>(web_root.empty() ? web_root_beside_program() : web_root);
        if (!panel->start(static_cast<uint16_t>(port))) {
            std::fprintf(stderr, "kiosk-sim: %s\n", panel->error().c_str());
            return 1;
        }
        panel->set_run_info(speed, manual);
        std::fprintf(stderr, "kiosk-sim: web kiosk panel at http://127.0.0.1:%u/\n", panel->port());
    }

    m->uart0().on_tx.subscribe([&panel](uint8_t b) {
        std::fputc(b, stdout);
        std::fflush(stdout);
        if (panel) panel->console(std::string(1, static_cast<char>(b)));
    });
    // Console input, from the terminal (which echoes it itself) or typed
    // elsewhere (the panel, the operator's steps), echoed here and on the
    // panel so that both show the whole dialog.
    auto to_console = [&](const std::string &text, bool from_terminal) {
        m->uart0().send(text);
        if (panel) panel->console(text);
        if (!from_terminal) {
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
        }
    };
    if (trace) m->bus().set_trace(true);
    std::unique_ptr<sim::Profiler> profiler;
    if (profile) {
        profiler = std::make_unique<sim::Profiler>(*m);
        m->core().set_block_observer(profiler.get());
    }

    std::unique_ptr<Operator> op;
    if (!manual)
        op = std::make_unique<Operator>(
            have_clock ? &clock : nullptr,
            [](const std::string &s) { std::fprintf(stderr, "\n[operator] %s\n", s.c_str()); },
            [&](const std::string &s) { to_console(s, false); });
    else
        std::fprintf(stderr, "kiosk-sim: start-up by hand: touch the calibration marks on the web panel, "
                             "then answer the set-up dialog here or on the panel's console\n");

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a page or terminal that goes away is not the end

    // The debugger connection: the board waits, stopped, for gdb.
    std::unique_ptr<sim::GdbStub> gdb;
    if (gdb_port >= 0) {
        gdb = std::make_unique<sim::GdbStub>(*m);
        if (!gdb->listen(static_cast<uint16_t>(gdb_port))) { std::fprintf(stderr, "kiosk-sim: %s\n", gdb->error().c_str()); return 1; }
        std::fprintf(stderr, "kiosk-sim: waiting for gdb on 127.0.0.1:%u (target remote 127.0.0.1:%u)\n", gdb->port(), gdb->port());
        if (!gdb->wait_for_client(g_quit)) return 1;
    }

    // Console input: the terminal's lines, read without blocking the board.
    // Started only now, so that no early return above leaves it running.
    std::mutex in_mu;
    std::string input;
    std::thread reader([&] {
        char buf[256];
        while (!g_quit) {
            pollfd p{0, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t n = read(0, buf, sizeof buf);
            if (n <= 0) break;
            std::lock_guard<std::mutex> l(in_mu);
            input.append(buf, static_cast<size_t>(n));
        }
    });

    const sim::vtime slice = sim::ms(10);
    const sim::vtime limit = limit_s >= 0 ? static_cast<sim::vtime>(limit_s * 1e12) : sim::kNever;
    // Real-time pacing: virtual time `base_v` was due at host time `base_t`.
    auto base_t = std::chrono::steady_clock::now();
    sim::vtime base_v = m->now();
    auto last_publish = base_t - std::chrono::hours(1);
    int rc = 0;
    size_t traced = 0;
    while (!g_quit) {
        {
            std::string typed;
            {
                std::lock_guard<std::mutex> l(in_mu);
                typed.swap(input);
            }
            if (!typed.empty()) to_console(typed, true);
        }
        if (panel) {
            std::string typed = panel->apply_input(*m);
            if (!typed.empty()) to_console(typed, false);
        }
        if (op) op->step(*m);

        sim::vtime until = std::min(m->now() + slice, limit);
        // While gdb holds the board, virtual time stands still; pacing starts afresh after.
        if (gdb && gdb->serve(g_quit)) { base_t = std::chrono::steady_clock::now(); base_v = m->now(); }
        if (gdb && gdb->kill_requested()) break;
        sim::StopReason r = gdb ? gdb->run_until(until) : m->core().run_until(until);
        if (trace) {
            for (; traced < m->bus().trace().size(); ++traced) {
                const auto &t = m->bus().trace()[traced];
                std::fprintf(stderr, "%12.6f ms %s 0x%08x %s 0x%08x  pc %s\n", t.when / 1e9,
                             t.write ? "W" : "R", t.addr, t.write ? "<-" : "->", t.value,
                             m->image().describe(t.pc).c_str());
            }
            m->bus().clear_trace();
            traced = 0;
        }
        auto host_now = std::chrono::steady_clock::now();
        // The page asks 20 times a second; 50 pictures a second are plenty.
        if (panel && host_now - last_publish >= std::chrono::milliseconds(20)) {
            panel->publish(*m);
            if (profiler) panel->publish_profile(profiler->json());
            last_publish = host_now;
        }
        if (r == sim::StopReason::Fault) { std::fprintf(stderr, "\nkiosk-sim: %s\n", m->core().fault_text().c_str()); rc = 1; break; }
        if (r == sim::StopReason::Halted) { std::fprintf(stderr, "\nkiosk-sim: the board idles with nothing left to wake it\n"); break; }
        if (m->now() >= limit) break;
        if (speed > 0) {
            auto due = base_t + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(static_cast<double>(m->now() - base_v) / 1e12 / speed));
            // A host too slow to keep up does not make up for it later in a burst.
            if (host_now - due > std::chrono::milliseconds(200)) { base_t = host_now; base_v = m->now(); }
            else std::this_thread::sleep_until(due);
        }
    }
    g_quit = true;
    reader.join();
    if (panel) panel->stop();
    std::fprintf(stderr, "\nkiosk-sim: stopped at %.3f s of virtual time\n", m->now() / 1e12);
    if (gdb) gdb->finished(rc);
    if (profiler) {
        m->core().set_block_observer(nullptr);
        std::string report = profiler->text();
        if (profile_file.empty()) {
            std::fputs(report.c_str(), stderr);
        } else if (FILE *f = std::fopen(profile_file.c_str(), "w")) {
            std::fputs(report.c_str(), f);
            std::fclose(f);
            std::fprintf(stderr, "kiosk-sim: profile written to %s\n", profile_file.c_str());
        } else {
            std::fprintf(stderr, "kiosk-sim: cannot write %s\n", profile_file.c_str());
            rc = 1;
        }
    }
    if (!screenshot.empty()) {
        std::string err;
        auto &lcd = m->lcd();
        if (!sim::write_png(screenshot, sim::levels_to_image(lcd.grey(), lcd.kPanelWidth, lcd.kPanelHeight), &err)) {
            std::fprintf(stderr, "kiosk-sim: %s\n", err.c_str());
            rc = 1;
        }
    }
    return rc;
}
