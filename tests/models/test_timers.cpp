/*
 * Drives the timer model through its registers on a fake host and compares counts, expiries and
 * interrupt pulses with exact virtual times. TimerBoard joins one host to one Timers, and its
 * helpers start timers 0 and 3 in the same order: rate, count buffer, manual update, start. Time
 * belongs to the host: run() takes it to an absolute moment, or a test sets host.t itself.
 * Changing hz or clkcon by hand under a running timer has to be followed by clocks_changed().
 */
#include "fake_host.h"
#include "timers.h"

namespace sim::test {
namespace {

constexpr uint32_t TCFG0 = 0x00, TCFG1 = 0x04, TCON = 0x08;
constexpr uint32_t TCNTB0 = 0x0C, TCMPB0 = 0x10, TCNTO0 = 0x14;
constexpr uint32_t TCNTB3 = 0x30, TCNTO3 = 0x38;
constexpr unsigned BIT_TIMER0 = 13, BIT_TIMER3 = 10;

struct TimerBoard {
    FakeHost host;
    Timers timers{host};
    TimerBoard()
    {
        host.hz = 64'000'000;
        connect_lines(host, timers);
    }
    void run(vtime until) { run_until(host, {&timers}, until); }
    void w(uint32_t off, uint32_t v) { timers.write(off, v, kW); }
    uint32_t r(uint32_t off) { return timers.read(off, kW); }

    // The kernel's tick: prescaler 4, divider 1/32, 4000 counts.
    void open_tick()
    {
        // 64 MHz / (4 + 1) / 32 gives 400 kHz, so 4000 counts last 10 ms. The masked writes leave
        // the other timers' fields alone.
        w(TCFG0, (r(TCFG0) & ~0xFFu) | 4);
        w(TCFG1, (r(TCFG1) & ~0xFu) | 4);
        w(TCNTB0, 4000);
        // 0xA sets auto-reload and manual update, which copies TCNTB0 into the counter. The
        // counter is held while manual update is on, so a second write has to drop it and start.
        w(TCON, (r(TCON) & ~0xFu) | 0xA);
        w(TCON, (r(TCON) & ~0xFu) | 0x9);
    }
    // Timer 3 as a 10 kHz one-shot from 0xFFFF.
    void timer3_start()
    {
        // 64 MHz / (199 + 1) / 32 is 10 kHz, one count per 100 us.
        w(TCFG0, (r(TCFG0) & ~0xFF00u) | (199u << 8));
        w(TCFG1, (r(TCFG1) & ~0xF000u) | (4u << 12));
        w(TCNTB3, 0xFFFF);
        w(TCON, (r(TCON) & ~0xF0000u) | 0x20000);
        w(TCON, (r(TCON) & ~0xF0000u) | 0x10000);
    }
    uint32_t timer3_stop()
    {
        // Only the start bit is cleared, so the count holds and the difference is the number of
        // whole 100 us ticks gone by.
        w(TCON, r(TCON) & ~0x10000u);
        return 0xFFFF - r(TCNTO3);
    }
};

TEST(Timers, KernelTickIsExactly100Hz)
{
    TimerBoard b;
    b.open_tick();
    b.run(sec(1));
    auto ticks = b.host.pulse_times(BIT_TIMER0);
    ASSERT_EQ(ticks.size(), 100u);
    // The run includes its end time, so the tick due at exactly 1 s is the 100th.
    for (size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(ticks[i], ms(10) * (i + 1));
    EXPECT_EQ(b.timers.expiries(0), 100u);
    EXPECT_TRUE(b.timers.running(0));
}

TEST(Timers, UnobservedPeriodsFoldIntoOneRequest)
{
    TimerBoard b;
    b.open_tick();
    // Time jumps past the single expiries, so one advance() meets 100 whole periods plus 5 ms,
    // which is 2000 of the 4000 counts.
    b.host.t = ms(1005);
    b.timers.advance();
    EXPECT_EQ(b.host.pulse_times(BIT_TIMER0).size(), 1u);
    EXPECT_EQ(b.timers.expiries(0), 100u);
    EXPECT_EQ(b.timers.count(0), 2000u) << "half way through the 101st period";
    EXPECT_EQ(b.timers.next_event(), ms(1010));
}

struct Timer3Case {
    vtime held;
    uint32_t counts;
};

class Timer3Measure : public ::testing::TestWithParam<Timer3Case> {};

TEST_P(Timer3Measure, StopReturnsTenthsOfMilliseconds)
{
    TimerBoard b;
    b.host.t = us(333);  // any phase
    b.timer3_start();
    EXPECT_NE(b.r(TCNTO3), 0u);
    b.run(b.host.t + GetParam().held);
    EXPECT_EQ(b.timer3_stop(), GetParam().counts);
}

// Part ticks are dropped: 99 us gives 0 and 100 us gives 1. The full count takes 65535 x 100 us =
// 6.5535 s, and longer holds still give 65535.
INSTANTIATE_TEST_SUITE_P(Cases, Timer3Measure,
                         ::testing::Values(Timer3Case{ms(25), 250}, Timer3Case{us(99), 0},
                                           Timer3Case{us(100), 1}, Timer3Case{ms(6553), 65530},
                                           Timer3Case{us(6'553'500), 65535},  // reached 0
                                           Timer3Case{sec(7), 65535}));

TEST(Timers, OneShotStopsAtZeroAndInterruptsOnce)
{
    TimerBoard b;
    b.timer3_start();
    b.run(ms(2000));
    EXPECT_EQ(b.r(TCNTO3), 0xFFFFu - 20000);
    b.run(sec(10));
    EXPECT_EQ(b.r(TCNTO3), 0u);
    EXPECT_FALSE(b.timers.running(3));
    EXPECT_EQ(b.host.pulse_times(BIT_TIMER3), (std::vector<vtime>{us(6'553'500)}));
    EXPECT_EQ(b.timers.next_event(), kNever);
}

// A polling loop may be passed over while what it reads stays the same: a
// running count stays until its next tick, and not a picosecond longer.
TEST(Timers, ARunningCountIsStableUntilItsNextTick)
{
    TimerBoard b;
    const vtime t0 = b.host.now();
    b.timer3_start();  // 10 kHz: a tick every 100 us after the start
    EXPECT_EQ(b.timers.read_stable_until(TCON), kNever);
    // 12.5 ticks after the start: 12 are counted and the 13th is due at 1300 us.
    b.run(t0 + us(1250));
    const uint32_t v = b.r(TCNTO3);
    const vtime until = b.timers.read_stable_until(TCNTO3);
    EXPECT_EQ(until, t0 + us(1300));
    b.run(until - 1);
    EXPECT_EQ(b.r(TCNTO3), v);
    b.run(until);
    EXPECT_EQ(b.r(TCNTO3), v - 1);
    b.timer3_stop();
    EXPECT_EQ(b.timers.read_stable_until(TCNTO3), kNever) << "a stopped count moves only on writes";
}

TEST(Timers, ManualUpdateLoadsBuffersAndHoldsTheCounter)
{
    TimerBoard b;
    b.w(TCNTB0, 1234);
    b.w(TCMPB0, 99);
    EXPECT_EQ(b.r(TCNTO0), 0u) << "buffers alone do not reach the counter";
    b.w(TCON, 0x3);  // start and manual update together: held
    EXPECT_EQ(b.r(TCNTO0), 1234u);
    b.run(ms(5));
    EXPECT_EQ(b.r(TCNTO0), 1234u);
    b.w(TCNTB0, 1000);  // still in manual update: goes straight through
    EXPECT_EQ(b.r(TCNTO0), 1000u);
    // Prescaler and divider fields are 0, which means 64 MHz / 2. The 5 ms in manual update do not
    // count, only the 10 us after it: 320 ticks.
    b.w(TCON, 0x1);  // 32 MHz from now on
    b.run(ms(5) + us(10));
    EXPECT_EQ(b.r(TCNTO0), 1000u - 320);
    EXPECT_EQ(b.timers.reg(TCMPB0), 99u);
}

struct ReloadCase {
    uint32_t tcon;  // timer 0 control after the manual update
    vtime at;
    uint32_t count;
    uint64_t expiries;
    bool running;
};

class Reload : public ::testing::TestWithParam<ReloadCase> {};

// TCNTB0 = 10 at 32 MHz: one count every 31.25 ns.
TEST_P(Reload, CountAfterSomeTicks)
{
    TimerBoard b;
    b.w(TCNTB0, 10);
    b.w(TCON, 0x2);
    b.w(TCON, GetParam().tcon);
    b.run(GetParam().at);
    EXPECT_EQ(b.timers.count(0), GetParam().count);
    EXPECT_EQ(b.timers.expiries(0), GetParam().expiries);
    EXPECT_EQ(b.timers.running(0), GetParam().running);
}

// A tick is 31,250 ps. With auto-reload, 25 ticks are two periods of 10 and 5 more, leaving 5, and
// the tenth tick already shows the reloaded 10. Without it the count stays at 0 after one expiry.
INSTANTIATE_TEST_SUITE_P(Cases, Reload,
                         ::testing::Values(ReloadCase{0x9, 781'250, 5, 2, true},   // 25 ticks
                                           ReloadCase{0x9, 312'500, 10, 1, true},  // exactly one period
                                           ReloadCase{0x1, 781'250, 0, 1, false},
                                           ReloadCase{0x1, 281'250, 1, 0, true}));  // 9 ticks

TEST(Timers, ClockGatingFreezesTheCount)
{
    TimerBoard b;
    b.timer3_start();
    b.run(ms(10));
    EXPECT_EQ(b.r(TCNTO3), 0xFFFFu - 100);
    // Bit 3 of clkcon gates the timers. The count keeps its 100 ticks through the 20 ms gap,
    // although reads return 0, and the 5 ms afterwards add 50.
    b.host.clkcon &= ~0x8u;
    b.timers.clocks_changed();
    b.run(ms(30));
    EXPECT_EQ(b.r(TCNTO3), 0u) << "no answer while the clock is off";
    EXPECT_TRUE(b.host.logged("clock is off"));
    b.host.clkcon |= 0x8u;
    b.timers.clocks_changed();
    EXPECT_EQ(b.r(TCNTO3), 0xFFFFu - 100);
    b.run(ms(35));
    EXPECT_EQ(b.r(TCNTO3), 0xFFFFu - 150);
}

TEST(Timers, MasterClockChangeRetimesRunningTimers)
{
    TimerBoard b;
    // 8 MHz / 5 / 32 is 50 kHz, so the first period takes 80 ms. After the change periods last 10
    // ms, adding pulses at 90 and 100 ms.
    b.host.hz = 8'000'000;  // before the PLL: the tick runs 8 times slower
    b.open_tick();
    b.run(ms(80));
    EXPECT_EQ(b.host.pulse_times(BIT_TIMER0), (std::vector<vtime>{ms(80)}));
    b.host.hz = 64'000'000;
    b.timers.clocks_changed();
    b.run(ms(100));
    EXPECT_EQ(b.host.pulse_times(BIT_TIMER0).size(), 3u);
}

// The board's order around a PLLCON write: every device advanced on the old
// clock, the value stored, then every device re-timed.
TEST(Timers, PllSwitchThroughTheClockModel)
{
    FakeHost host;
    ClockPower clock(host);
    host.clock = &clock;
    Timers timers(host);
    connect_lines(host, timers);
    clock.before_change.subscribe([&] { timers.advance(); });
    clock.on_change.subscribe([&] { timers.clocks_changed(); });
    timers.write(TCFG0, 4, kW);
    timers.write(TCFG1, 4, kW);
    timers.write(TCNTB0, 4000, kW);
    timers.write(TCON, 0xA, kW);
    timers.write(TCON, 0x9, kW);  // 8 MHz: 50 kHz, one tick per 80 ms
    run_until(host, {&timers}, ms(120));
    // 40 ms into the second period 2000 counts are left. At 400 kHz they take 5 ms, hence the
    // pulse at 125 ms.
    EXPECT_EQ(timers.count(0), 2000u);
    clock.write(0x00, 0x38021, kW);  // 64 MHz from here: 400 kHz
    run_until(host, {&timers}, ms(135));
    EXPECT_EQ(host.pulse_times(BIT_TIMER0), (std::vector<vtime>{ms(80), ms(125), ms(135)}));
}

TEST(Timers, InitialisationSequenceStopsEverything)
{
    TimerBoard b;
    b.open_tick();
    b.run(ms(15));
    b.w(TCFG0, 0);
    b.w(TCFG1, 0);
    // TCNTO3 at 0x38 is left out: writing it would be logged, and the test ends by expecting no
    // log.
    for (uint32_t off : {0x0Cu, 0x10u, 0x18u, 0x1Cu, 0x24u, 0x28u, 0x30u, 0x34u, 0x3Cu, 0x40u, 0x48u})
        b.w(off, 0);
    // Manual update on all six timers copies the zero buffers into the counters, so timer 0 loses
    // the count it had at 15 ms.
    b.w(TCON, 0x2222202);
    b.w(TCON, 0);
    b.run(sec(1));
    EXPECT_EQ(b.host.pulse_times(BIT_TIMER0).size(), 1u);
    for (int n = 0; n < 6; ++n) {
        EXPECT_FALSE(b.timers.running(n)) << n;
        EXPECT_EQ(b.timers.count(n), 0u) << n;
    }
    EXPECT_TRUE(b.host.logs.empty());
}

TEST(Timers, GuestMistakes)
{
    TimerBoard b;
    b.w(TCNTO3, 5);
    b.w(0x50, 1);
    b.timers.write(TCNTB0, 7, 2);
    EXPECT_EQ(b.timers.reg(TCNTB0), 0u);
    b.w(TCFG1, 0x7);  // divider 7 on timer 0
    EXPECT_TRUE(b.host.logged("read-only TCNTO3"));
    EXPECT_TRUE(b.host.logged("unknown offset 0x50"));
    EXPECT_TRUE(b.host.logged("narrow"));
    EXPECT_TRUE(b.host.logged("divider 7"));
}

TEST(Timers, SaveAndLoadKeepThePhase)
{
    TimerBoard a;
    a.open_tick();
    a.run(ms(25));
    StateWriter w;
    a.timers.save(w);
    TimerBoard b;
    // Set before loading, so that the restored count goes on from the same moment: 25 ms is half
    // way through the third period.
    b.host.t = a.host.t;
    StateReader r(w.bytes);
    ASSERT_TRUE(b.timers.load(r));
    EXPECT_EQ(b.timers.count(0), 2000u);
    EXPECT_EQ(b.timers.next_event(), ms(30));
}

}  // namespace
}  // namespace sim::test
