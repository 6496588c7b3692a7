// Timers and delays: the tick table, timer-3 measurement and time-outs, and
// the software delay calibrated against timer 3.
#include <string>

#include "board.h"
#include "intc.h"
#include "timers.h"

namespace kiosk_test {
namespace {

constexpr uint32_t TCFG0 = 0x00, TCFG1 = 0x04, TCON = 0x08, TCNTB0 = 0x0C;

class Timers : public ::testing::Test {
protected:
    void SetUp() override
    {
        b.call_and_stay("sys_init");
        b.call("timers_init");
    }
    uint32_t reg(uint32_t off) { return b.m().timers().reg(off); }
    Board b;
};

TEST_F(Timers, open_tick_chooses_the_clock_by_the_rate)
{
    struct Case { uint32_t tps, prescaler, divider, count; } cases[] = {
        {100, 4, 4, 4000}, {1, 49, 4, 40000}, {10, 49, 4, 4000}, {11, 4, 4, 36363},
        {1000, 0, 3, 4000}, {1001, 0, 0, 31968},
    };
    for (const auto &c : cases) {
        b.call("timer0_open_tick", {b.sym("scheduler"), c.tps});
        EXPECT_EQ(reg(TCFG0) & 0xFF, c.prescaler) << "tps " << c.tps;
        EXPECT_EQ(reg(TCFG1) & 0xF, c.divider) << "tps " << c.tps;
        EXPECT_EQ(reg(TCNTB0), c.count) << "tps " << c.tps;
        EXPECT_EQ(reg(TCON) & 0xF, 0x9u) << "tps " << c.tps;
        uint32_t intmsk = b.m().intc().read(0x0C, 4);
        EXPECT_EQ(intmsk & ((1u << 13) | (1u << 26)), 0u) << "tps " << c.tps;
        EXPECT_EQ(b.read32(0x0C7FFF54), b.sym("scheduler"));
    }
}

TEST_F(Timers, timer3_measures_in_tenths_of_a_millisecond_and_saturates)
{
    struct Case { vtime held; uint32_t counts; } cases[] = {
        {ms(25), 250}, {ms(1), 10}, {ms(6553), 65530}, {sec(7), 65535}};
    for (const auto &c : cases) {
        b.call("timer3_start");
        b.run_for(c.held);
        EXPECT_EQ(b.call("timer3_stop"), c.counts) << c.held / 1e9 << " ms";
    }
}

TEST_F(Timers, timer3_timeout_expires_after_its_count)
{
    b.call("timer3_start_timeout", {300});
    b.run_for(us(29800));
    EXPECT_EQ(b.call("timer3_timeout"), 0u);
    b.run_for(us(300));
    EXPECT_EQ(b.call("timer3_timeout"), 1u);
    b.call("timer3_start_timeout", {0});
    EXPECT_EQ(b.call("timer3_timeout"), 1u) << "a time-out of 0 has run out at once";
}

TEST_F(Timers, the_software_delay_is_calibrated_against_timer3)
{
    uint32_t loop_s = b.read32("loop_s"), loop_ms = b.read32("loop_ms");
    ASSERT_GT(loop_s, 0u);
    EXPECT_EQ(loop_ms, loop_s / 1000);
    struct Case { uint32_t n; } cases[] = {{1}, {10}, {100}};
    for (const auto &c : cases) {
        sim::vtime t0 = b.m().now();
        b.call("sw_delay_ms", {c.n}, sec(2));
        double took = static_cast<double>(b.m().now() - t0) / 1e9;
        EXPECT_NEAR(took, c.n, c.n * 0.02 + 0.01) << "sw_delay_ms(" << c.n << ")";
    }
    uint64_t before = b.m().core().instructions();
    b.call("sw_delay_ms", {0});
    EXPECT_LT(b.m().core().instructions() - before, 40u) << "sw_delay_ms(0) should return at once";
}

// Each delay lasts what it was asked for, on virtual time. The timer-3 delays
// count a whole run of the timer per millisecond or second: never shorter
// than the runs asked for, and longer only by a count at each run's start
// (the manual update and start take one timer clock) and the few
// instructions that reprogram the timer and poll its count, well under 2 us
// a run at 64 MHz. The software delays rest on the calibration, which reads
// timer 3 in 0.1 ms counts: about a thousandth of its 156 ms run, so 2 %
// covers them with room, as above. (Polling timer 3 costs the emulator some
// 7 s of host time per virtual second under the sanitizers: the lengths
// stay short.)
TEST_F(Timers, each_delay_lasts_what_it_was_asked_for)
{
    struct Case {
        const char *fn;
        uint32_t n;
        vtime unit;
        uint32_t count;  // ns of one timer count; 0 for the software delay
    } cases[] = {
        {"timer3_delay_ms", 1, ms(1), 32}, {"timer3_delay_ms", 2, ms(1), 32},
        {"timer3_delay_ms", 25, ms(1), 32}, {"timer3_delay_ms", 200, ms(1), 32},
        {"timer3_delay_s", 1, sec(1), 32000}, {"sw_delay_s", 1, sec(1), 0}, {"sw_delay_s", 3, sec(1), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fn) + "(" + std::to_string(c.n) + ")");
        vtime t0 = b.m().now();
        b.call(c.fn, {c.n}, c.n * c.unit * 3 + sec(1));
        double took = static_cast<double>(b.m().now() - t0), want = static_cast<double>(c.n * c.unit);
        if (c.count == 0) {
            EXPECT_NEAR(took / want, 1.0, 0.02) << took / 1e9 << " ms";
            continue;
        }
        // 32 ns and 32 us: one count of timer 3 at 32 MHz and at 31 250 Hz.
        double count = static_cast<double>(c.count) * 1e3;
        EXPECT_GE(took, want - count) << took / 1e9 << " ms";
        EXPECT_LE(took, want + c.n * (count + 2e6)) << took / 1e9 << " ms";
    }
    for (const char *fn : {"timer3_delay_ms", "timer3_delay_s", "sw_delay_s"}) {
        vtime t0 = b.m().now();
        b.call(fn, {0});
        EXPECT_LT(b.m().now() - t0, us(2)) << fn << "(0) should return at once";
    }
}

TEST_F(Timers, timers_init_stops_a_running_tick)
{
    b.call("scheduler_init");
    b.call("timer0_open_tick", {b.sym("scheduler"), 100});
    b.run_for(ms(25));
    ASSERT_TRUE(b.m().timers().running(0));
    b.call("timers_init");
    EXPECT_FALSE(b.m().timers().running(0));
    EXPECT_EQ(reg(TCON), 0u);
}

TEST_F(Timers, timer0_close_stops_masks_and_puts_the_dummy_back)
{
    b.call("timer0_open_ms", {b.sym("scheduler"), 5, 1});
    EXPECT_EQ(reg(TCFG0) & 0xFF, 199u);
    EXPECT_EQ(reg(TCNTB0), 50u);
    EXPECT_EQ(reg(TCON) & 0xF, 0x9u);
    b.call("timer0_close");
    EXPECT_EQ(reg(TCON) & 0xF, 0u);
    EXPECT_NE(b.m().intc().read(0x0C, 4) & (1u << 13), 0u);
    EXPECT_EQ(b.read32(0x0C7FFF54), b.sym("isr_TIMER0_dummy"));
}

}  // namespace
}  // namespace kiosk_test
