// Emulator speed, for the record (not a test): virtual seconds per host
// second while the kiosk idles in its main loop, and emulated instructions
// per host second in a busy loop.
#include <chrono>
#include <cstdio>

#include "board.h"

using namespace kiosk_test;

namespace {
double host_seconds(const std::function<void()> &f)
{
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

int main()
{
    {
        Board b;
        if (!b.run_to("sleep", sec(10))) return 1;
        const vtime span = sec(20);
        double t = host_seconds([&] { b.run_for(span); });
        std::printf("idle kiosk loop: %.1f virtual s in %.3f host s = %.0f virtual s per host s\n",
                    span / 1e12, t, span / 1e12 / t);
    }
    {
        Board b;
        b.call_and_stay("sys_init");
        b.call("timers_init");
        uint64_t i0 = b.m().instructions();
        double t = host_seconds([&] { b.call("sw_delay_ms", {3000}, sec(10)); });
        uint64_t n = b.m().instructions() - i0;
        std::printf("busy loop: %llu instructions in %.3f host s = %.1f M instructions per host s\n",
                    static_cast<unsigned long long>(n), t, n / t / 1e6);
    }
    return 0;
}
