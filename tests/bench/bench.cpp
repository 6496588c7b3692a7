// Emulator speed, for the record (not a test): virtual seconds per host CPU
// second while the kiosk idles in its main loop, and emulated instructions
// per host CPU second in a busy loop and while the kiosk draws. Then the
// profiler's figures (the idle kiosk's load, the worst dispatch of a
// customer's visits), the process's peak memory, and the cost of the LCD's
// drawing in emulated instructions, word-wise and pixel by pixel.
#include <sys/resource.h>

#include <cstdio>
#include <ctime>

#include "board.h"
#include "history.h"
#include "profile.h"
#include "scenario.h"
#include "unicorn_fixes.h"
#include "tasks.h"

using namespace kiosk_test;

namespace {
// The host processor time of this thread (the board runs in it): unlike the
// wall clock, not stretched by other work on a shared machine.
double cpu_now()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
double host_seconds(const std::function<void()> &f)
{
    double t0 = cpu_now();
    f();
    return cpu_now() - t0;
}
struct Lcd_figures {
    uint64_t n[3];  // lcd_clear, lcd_puts_x2 of 17 characters, plotWelcomeScreen
};

// A language button as the welcome state hands it to plotWelcomeScreen
// (button_highlight_t: frame, line width, caption position, double size,
// caption, action, highlight).
uint32_t put_button(Board &b, uint32_t off, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2,
                    uint16_t tx, uint16_t ty, uint32_t text, bool highlighted)
{
    uint8_t r[28] = {};
    auto put16 = [&](int o, uint16_t v) { r[o] = v & 0xFF; r[o + 1] = v >> 8; };
    put16(0, x1); put16(2, y1); put16(4, x2); put16(6, y2);
    r[8] = 3;
    put16(10, tx); put16(12, ty);
    r[14] = 1;
    for (int i = 0; i < 4; ++i) r[16 + i] = (text >> (8 * i)) & 0xFF;
    r[24] = highlighted;
    b.m().core().write_mem(b.scratch(off), r, sizeof r);
    return b.scratch(off);
}

// A registration of 1234ABC for one hour, its extension by one more hour and
// the check-out paid with three 100-cent coins (298 cents due, 2 back).
const char kStartUp[] = R"(calibrate
setup 10:00:00 16/12/13 mon
wait 1s
)";
const char kVisits[] = R"(touch 160 50
wait 300ms
touch 64 116
wait 300ms
type 1234ABC
touch 118 145
wait 300ms
touch 130 214
expect "Coste: $149\n" within 2s
wait 6s
touch 160 50
wait 300ms
touch 64 116
wait 300ms
type 1234ABC
touch 118 145
wait 300ms
touch 130 214
wait 6s
touch 160 50
wait 300ms
touch 255 120
wait 300ms
type 1234ABC
touch 118 145
wait 500ms
coin 100
coin 100
coin 100
wait 500ms
touch 284 50
expect "Cambio: $2\n" within 2s
wait 3s
)";

Lcd_figures lcd_figures(const std::string &image)
{
    Board b{Board::Options{image}};
    b.call_and_stay("sys_init");
    b.call("rtc_init");
    b.call("lcd_init");
    b.call("lcd_on");
    Lcd_figures f{};
    auto count = [&](const std::string &fn, std::initializer_list<uint32_t> args) {
        uint64_t i0 = b.m().core().instructions();
        b.call(fn, args, sec(10));
        return b.m().core().instructions() - i0;
    };
    f.n[0] = count("lcd_clear", {});
    f.n[1] = count("lcd_puts_x2", {24, 48, 0xF, b.put_string("Pulse la pantalla", 0x200)});
    uint32_t es = b.put_string("ES", 0x000), en = b.put_string("EN", 0x010);
    uint32_t bes = put_button(b, 0x100, 104, 201, 145, 228, 111, 200, es, true);
    uint32_t ben = put_button(b, 0x140, 173, 201, 214, 228, 180, 200, en, false);
    f.n[2] = count("plotWelcomeScreen", {bes, ben});
    return f;
}
}  // namespace

int main()
{
    std::printf("engine: %s (%s)\n", sim::engine_version(), sim::engine_library());
    {
        Board b;
        // The main loop is reached only once start-up has finished: the
        // harness answers the touch calibration and the set-up dialog.
        if (b.boot_kiosk()) {
            // Long enough for a tenth of a host second or more: shorter
            // spans are lost in the noise of a shared machine.
            const vtime span = sec(200);
            double t = host_seconds([&] { b.run_for(span); });
            std::printf("idle kiosk loop: %.1f virtual s in %.3f host CPU s = %.0f virtual s per host CPU s\n",
                        span / 1e12, t, span / 1e12 / t);
        }
    }
    {
        // The debugger's history (journal and snapshots) on the idle kiosk,
        // run in 10 ms slices as the front-ends run it: the speed with it on
        // and off, its memory, and how long one reverse step takes.
        Board b;
        if (b.boot_kiosk()) {
            const vtime span = sec(600), slice = ms(10);
            const std::vector<uint8_t> start = b.m().save_state();
            auto run = [&](sim::History *h) {
                return host_seconds([&] {
                    for (vtime end = b.m().now() + span; b.m().now() < end;) {
                        b.m().core().run_until(b.m().now() + slice);
                        if (h) h->note();
                    }
                });
            };
            const double off = run(nullptr);
            b.m().load_state(start);
            sim::History h(b.m(), sim::History::Options{});
            const double on = run(&h);
            std::printf("history on the idle kiosk, %.0f virtual s in 10 ms slices: %.3f host CPU s off, %.3f on "
                        "(%+.1f %%)\n",
                        span / 1e12, off, on, (on / off - 1) * 100);
            std::printf("history memory: %.2f MB for %.0f virtual s = %.3f MB per virtual minute (%zu snapshots, "
                        "journal %zu bytes)\n",
                        h.bytes() / 1e6, span / 1e12, h.bytes() / 1e6 / (span / 1e12 / 60), h.snapshots(),
                        b.m().inputs().journal_bytes());
            // Reverse steps at points spread over the last snapshot intervals,
            // the worst just before a snapshot is due.
            const uint64_t end = b.m().core().instructions();
            double worst = 0, sum = 0;
            int n = 0;
            std::string why;
            for (uint64_t back : {1ull, 1000ull, 100000ull, 1000000ull, 3000000ull, 10000000ull}) {
                if (back >= end - h.begin()) continue;
                const double t = host_seconds([&] { h.go_to(end - back, &why); });
                worst = std::max(worst, t);
                sum += t;
                ++n;
            }
            std::printf("reverse step (history re-run from the snapshot before): %.1f ms on average, %.1f ms at "
                        "worst over %d points%s%s\n",
                        n ? sum / n * 1e3 : 0.0, worst * 1e3, n, why.empty() ? "" : "; ", why.c_str());
        }
    }
    {
        // The kiosk drawing: the welcome screen redrawn pass after pass.
        Board b;
        if (b.boot_kiosk()) {
            uint64_t i0 = b.m().core().instructions();
            double t = host_seconds([&] {
                for (int k = 0; k < 400; ++k) b.call("lcd_clear", {}, sec(1));
            });
            uint64_t n = b.m().core().instructions() - i0;
            std::printf("kiosk drawing (lcd_clear x400): %llu instructions in %.3f host CPU s = %.1f M instructions per host CPU s\n",
                        static_cast<unsigned long long>(n), t, n / t / 1e6);
        }
    }
    {
        // The idle kiosk's load on the welcome screen, by the profiler.
        Board b;
        if (b.boot_kiosk()) {
            b.run_for(sec(1));
            sim::Profiler p(b.m(), sim::kiosk::task_map(b.m()));
            b.m().core().set_block_observer(&p);
            const vtime span = sec(10);
            double t = host_seconds([&] { b.run_for(span); });
            b.m().core().set_block_observer(nullptr);
            double load = static_cast<double>(p.total().busy) / static_cast<double>(span);
            double est = static_cast<double>(p.total().cycles) * 15625.0 / static_cast<double>(span);
            std::printf("idle kiosk, welcome screen, 10 virtual s: CPU load %.2f%% by instructions, ~%.2f%% by the "
                        "cycle estimate (profiled run: %.0f virtual s per host CPU s)\n",
                        100 * load, 100 * est, span / 1e12 / t);
        }
    }
    {
        // Reverse steps over a customer's visits (the kiosk drawing, touched,
        // typed at, paid): the history recorded from power-on through the
        // scenario runner, then points spread over it reached again.
        Board b;
        sim::History h(b.m(), sim::History::Options{});
        sim::scenario::RunOptions ro;
        ro.out_dir = "/tmp";
        ro.run = [&](vtime t) {
            const sim::StopReason r = b.m().core().run_until(t);
            h.note();
            return r;
        };
        sim::scenario::Runner run(b.m(), ro);
        bool ok = true;
        for (const char *text : {kStartUp, kVisits}) {
            sim::scenario::Script script;
            std::string err;
            ok = ok && sim::scenario::parse(text, "visits", script, err) && run.run(script).ok;
        }
        const uint64_t end = b.m().core().instructions(), begin = h.begin();
        const double minutes = b.m().now() / 1e12 / 60;
        double worst = 0, sum = 0;
        int n = 0;
        std::string why;
        for (int i = 1; ok && i <= 12; ++i) {
            const uint64_t at = end - (end - begin) * static_cast<uint64_t>(i) / 13;
            const double t = host_seconds([&] { ok = h.go_to(at, &why); });
            worst = std::max(worst, t);
            sum += t;
            ++n;
        }
        std::printf("reverse step over the visits (%.1f virtual s, %zu snapshots, %.2f MB = %.2f MB per virtual "
                    "minute): %.1f ms on average, %.1f ms at worst over %d points%s%s\n",
                    minutes * 60, h.snapshots(), h.bytes() / 1e6, h.bytes() / 1e6 / minutes, n ? sum / n * 1e3 : 0.0,
                    worst * 1e3, n, ok ? "" : "; failed: ", ok ? "" : why.c_str());
    }
    {
        // The worst dispatch over a customer's visits.
        Board b;
        sim::Profiler p(b.m(), sim::kiosk::task_map(b.m()));
        sim::scenario::RunOptions ro;
        ro.out_dir = "/tmp";
        sim::scenario::Runner run(b.m(), ro);
        sim::scenario::Result res;
        for (const char *text : {kStartUp, kVisits}) {
            sim::scenario::Script script;
            std::string err;
            if (!sim::scenario::parse(text, "visits", script, err)) {
                res.ok = false;
                res.message = err;
                break;
            }
            if (text == kVisits) b.m().core().set_block_observer(&p);  // after the operator's start-up
            res = run.run(script);
            if (!res.ok) break;
        }
        b.m().core().set_block_observer(nullptr);
        if (!res.ok) std::printf("visits failed: %s\n", res.message.c_str());
        std::printf("registration, extension and check-out with change: %llu dispatches, the longest %.1f us "
                    "(%.0f%% of a 10 ms tick)\n",
                    static_cast<unsigned long long>(p.dispatches()), p.longest_dispatch() / 1e6,
                    100.0 * static_cast<double>(p.longest_dispatch()) / 1e10);
        for (unsigned i = 0; i < p.task_count(); ++i)
            std::printf("  longest step of %-20s %8.1f us\n", p.tasks()[i].name.c_str(),
                        p.tasks()[i].longest_step / 1e6);
    }
    {
        Board b;
        b.call_and_stay("sys_init");
        b.call("timers_init");
        uint64_t i0 = b.m().core().instructions();
        double t = host_seconds([&] { b.call("sw_delay_ms", {3000}, sec(10)); });
        uint64_t n = b.m().core().instructions() - i0;
        std::printf("busy loop: %llu instructions in %.3f host CPU s = %.1f M instructions per host CPU s\n",
                    static_cast<unsigned long long>(n), t, n / t / 1e6);
    }
    {
        // The LCD's drawing, word-wise (the product image) against pixel by
        // pixel (the reference build): emulated instructions per operation.
        const Lcd_figures fast = lcd_figures(test_firmware_path()), slow = lcd_figures(perpixel_firmware_path());
        const char *names[] = {"lcd_clear", "lcd_puts_x2, 17 characters", "plotWelcomeScreen, one pass"};
        std::printf("LCD drawing, emulated instructions:   word-wise   pixel by pixel   ratio\n");
        for (int i = 0; i < 3; ++i)
            std::printf("  %-32s %11llu %16llu %7.1f\n", names[i], static_cast<unsigned long long>(fast.n[i]),
                        static_cast<unsigned long long>(slow.n[i]),
                        fast.n[i] ? static_cast<double>(slow.n[i]) / fast.n[i] : 0.0);
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("peak memory (RSS) of this process: %.1f MB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
    return 0;
}
