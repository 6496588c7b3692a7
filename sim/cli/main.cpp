// kiosk-sim: boots the kiosk image on the emulated board with the console on
// this terminal. Lines typed here reach UART0 ended by a line feed.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "machine.h"
#include "uart.h"

namespace {

std::atomic<bool> g_quit{false};
void on_signal(int) { g_quit = true; }

void usage()
{
    std::puts(
        "usage: kiosk-sim [options]\n"
        "  --firmware FILE     image to boot (default: the build's firmware.elf)\n"
        "  --boot FILE         flash contents (default: the build's boot.elf)\n"
        "  --entry-mode MODE   mode in which main is entered: svc (default), irq, fiq, abt, und, sys, usr\n"
        "  --speed X           virtual seconds per real second (default 1; 0 = as fast as possible)\n"
        "  --for SECONDS       stop after this much virtual time\n"
        "  --trace             print every access to the chip's registers on stderr\n"
        "  --help");
}

bool parse_mode(const std::string &s, uint32_t &mode)
{
    struct { const char *n; uint32_t m; } modes[] = {
        {"svc", sim::kModeSvc}, {"irq", sim::kModeIrq}, {"fiq", sim::kModeFiq},
        {"abt", sim::kModeAbt}, {"und", sim::kModeUnd}, {"sys", sim::kModeSys},
        {"usr", sim::kModeUsr}};
    for (auto &e : modes)
        if (s == e.n) { mode = e.m; return true; }
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    sim::MachineOptions opts;
    opts.firmware = KIOSK_DEFAULT_FIRMWARE;
    opts.boot = KIOSK_DEFAULT_BOOT;
    double speed = 1.0;
    double limit_s = -1;
    bool trace = false;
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
        } else if (a == "--speed") speed = std::atof(value().c_str());
        else if (a == "--for") limit_s = std::atof(value().c_str());
        else if (a == "--trace") trace = true;
        else if (a == "--help" || a == "-h") { usage(); return 0; }
        else { std::fprintf(stderr, "kiosk-sim: unknown option %s\n", a.c_str()); usage(); return 2; }
    }

    std::unique_ptr<sim::Machine> m;
    try {
        m = std::make_unique<sim::Machine>(opts);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kiosk-sim: %s\n", e.what());
        return 1;
    }
    m->uart0().on_tx = [](uint8_t b) {
        std::fputc(b, stdout);
        std::fflush(stdout);
    };
    if (trace) m->set_trace(true);

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    // Console input: the terminal's lines, read without blocking the board.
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
    auto t0 = std::chrono::steady_clock::now();
    int rc = 0;
    size_t traced = 0;
    while (!g_quit) {
        {
            std::lock_guard<std::mutex> l(in_mu);
            if (!input.empty()) { m->uart0().send(input); input.clear(); }
        }
        sim::vtime until = std::min(m->now() + slice, limit);
        sim::StopReason r = m->run_until(until);
        if (trace) {
            for (; traced < m->trace().size(); ++traced) {
                const auto &t = m->trace()[traced];
                std::fprintf(stderr, "%12.6f ms %s 0x%08x %s 0x%08x  pc %s\n", t.when / 1e9,
                             t.write ? "W" : "R", t.addr, t.write ? "<-" : "->", t.value,
                             m->image().describe(t.pc).c_str());
            }
            m->clear_trace();
            traced = 0;
        }
        if (r == sim::StopReason::Fault) { std::fprintf(stderr, "\nkiosk-sim: %s\n", m->fault_text().c_str()); rc = 1; break; }
        if (r == sim::StopReason::Halted) { std::fprintf(stderr, "\nkiosk-sim: the board idles with nothing left to wake it\n"); break; }
        if (m->now() >= limit) break;
        if (speed > 0) {
            auto due = t0 + std::chrono::duration<double>(static_cast<double>(m->now()) / 1e12 / speed);
            std::this_thread::sleep_until(due);
        }
    }
    g_quit = true;
    reader.join();
    std::fprintf(stderr, "\nkiosk-sim: stopped at %.3f s of virtual time\n", m->now() / 1e12);
    return rc;
}
