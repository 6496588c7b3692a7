// The touch-screen driver on the emulated panel: conversion of readings,
// the calibration dialog, the blocking, timed and time-limited reads, the
// non-waiting read of the touch task, and the interrupt hooks.
#include <vector>

#include "adc.h"
#include "board.h"
#include "intc.h"
#include "ports.h"
#include "power.h"
#include "ts.h"

namespace kiosk_test {
namespace {

constexpr uint32_t TS_OK = 1, TS_TIMEOUT = 0xFE, TS_FAILURE = 0xFF;
constexpr uint32_t INTMSK = 0x0C, BIT_TS = 1u << 23, BIT_GLOBAL = 1u << 26;
constexpr uint32_t PISR_TS = 0x0C7FFF7C;

struct Calibration { uint16_t xmin, xmax, ymin, ymax; };

class Touch : public ::testing::Test {
protected:
    void SetUp() override { b.call_and_stay("sys_init"); }

    // The driver as ts_init leaves it and main switches it on, without the
    // dialog: ADC on, the panel in stand-by, calibrated to `c`.
    void ready(Calibration c = {80, 940, 110, 900})
    {
        b.call("timers_init");
        b.call("adc_init");
        b.call("ts_on");
        b.call("ts_scan", {b.scratch(16), b.scratch(18)});  // leaves the stand-by pattern
        calibrate(c);
    }
    void calibrate(Calibration c)
    {
        put16("Vxmin", c.xmin);
        put16("Vxmax", c.xmax);
        put16("Vymin", c.ymin);
        put16("Vymax", c.ymax);
    }
    void put16(const std::string &name, uint16_t v) { b.m().core().write_mem(b.sym(name), &v, 2); }
    uint16_t get16(uint32_t addr)
    {
        uint16_t v = 0;
        b.m().core().read_mem(addr, &v, 2);
        return v;
    }
    uint16_t get16(const std::string &name) { return get16(b.sym(name)); }
    // x, y and ms of the pointer arguments, in scratch memory.
    uint32_t px() { return b.scratch(0); }
    uint32_t py() { return b.scratch(2); }
    uint32_t pms() { return b.scratch(4); }
    std::pair<int, int> pos() { return {get16(px()), get16(py())}; }
    void fill_pos(uint16_t v)
    {
        uint16_t w[2] = {v, v};
        b.m().core().write_mem(px(), w, 4);
    }
    double since(vtime t0) { return static_cast<double>(b.m().now() - t0) / 1e9; }
    sim::TouchPanel &panel() { return b.m().touch(); }

    Board b;
};

TEST_F(Touch, sample2coord_scales_and_clamps_to_the_screen)
{
    struct Case { Calibration cal; uint16_t vx, vy; int x, y; } cases[] = {
        {{100, 900, 100, 900}, 500, 500, 160, 120},
        {{100, 900, 100, 900}, 900, 100, 319, 239},  // exactly at Vxmax and Vymin
        {{100, 900, 100, 900}, 100, 900, 0, 0},
        {{100, 900, 100, 900}, 99, 500, 0, 120},
        {{100, 900, 100, 900}, 901, 500, 319, 120},
        {{100, 900, 100, 900}, 500, 99, 160, 239},
        {{100, 900, 100, 900}, 500, 901, 160, 0},
        {{100, 900, 100, 900}, 0, 1023, 0, 0},
        {{100, 900, 100, 900}, 102, 898, 0, 0},  // 2 * 320 / 800 truncates to 0
        {{100, 900, 100, 900}, 898, 102, 319, 239},
        // Equal pairs (divisor 0): a reading at the bound gives pixel 0.
        {{500, 500, 400, 400}, 500, 400, 0, 0},
        {{500, 500, 400, 400}, 499, 399, 0, 239},
        {{500, 500, 400, 400}, 501, 401, 319, 0},
    };
    b.call("timers_init");
    for (const auto &c : cases) {
        calibrate(c.cal);
        fill_pos(0xFFFF);
        b.call("ts_sample2coord", {c.vx, c.vy, px(), py()});
        EXPECT_EQ(pos(), std::make_pair(c.x, c.y))
            << "readings (" << c.vx << ", " << c.vy << ") calibration " << c.cal.xmin << "-"
            << c.cal.xmax << ", " << c.cal.ymin << "-" << c.cal.ymax;
    }
}

// Ink anywhere in a band of pixel rows.
bool ink_in_rows(Board &b, unsigned y0, unsigned y1)
{
    for (unsigned y = y0; y <= y1; ++y)
        for (unsigned x = 0; x < 320; ++x)
            if (b.lcd_pixel(x, y)) return true;
    return false;
}

TEST_F(Touch, init_runs_the_calibration_and_leaves_panel_and_lcd_off)
{
    b.start("ts_init");
    ASSERT_TRUE(b.calibrate_touch());
    ASSERT_TRUE(b.finish());
    // The corners were touched exactly at the screen's corners: the
    // calibration holds the panel's readings there.
    EXPECT_EQ(get16("Vxmin"), panel().raw_x(0));
    EXPECT_EQ(get16("Vymax"), panel().raw_y(0));
    EXPECT_EQ(get16("Vxmax"), panel().raw_x(319));
    EXPECT_EQ(get16("Vymin"), panel().raw_y(239));
    EXPECT_EQ(b.call("ts_status"), 0u);
    EXPECT_EQ(b.call("lcd_status"), 0u);
    EXPECT_FALSE(ink_in_rows(b, 0, 239)) << "the screen is cleared at the end";
    auto &p = b.m().ports();
    EXPECT_EQ(p.reg(sim::Ports::PCONE) & 0xFF00, 0x5500u);
    EXPECT_EQ(p.reg(sim::Ports::PUPE) & 0xF0, 0xF0u);
    EXPECT_EQ(p.reg(sim::Ports::PCONG) & 0x30, 0x30u);
    EXPECT_EQ(p.reg(sim::Ports::EXTINT) & 0x700, 0x200u);
    EXPECT_EQ(p.reg(sim::Ports::PDATE) & 0xF0, 0xB0u);
    EXPECT_EQ(b.m().clock().read(0x04, 4) & 0x1000, 0u) << "ADC clock off again";
    EXPECT_EQ(b.m().adc().reg(0x00) & 0x20, 0x20u) << "ADC asleep";
}

TEST_F(Touch, the_dialog_prompts_on_the_lcd)
{
    b.start("ts_init");
    ASSERT_TRUE(b.touch_mark(0, 0, 0, 0));
    EXPECT_EQ(b.call("lcd_status"), 1u);
    EXPECT_TRUE(ink_in_rows(b, 200, 215)) << "title";
    EXPECT_TRUE(ink_in_rows(b, 216, 231)) << "prompt";
    EXPECT_FALSE(ink_in_rows(b, 0, 3)) << "the first mark is erased";
    // The second mark is drawn next, the cross only after it.
    b.run_for(ms(5));
    EXPECT_EQ(b.lcd_pixel(316, 236), 15u);
    EXPECT_EQ(b.lcd_pixel(160, 120), 0u);
    ASSERT_TRUE(b.touch_mark(319, 239, 319, 239));
    b.run_for(ms(5));
    EXPECT_EQ(b.lcd_pixel(155, 120), 15u);
    EXPECT_EQ(b.lcd_pixel(165, 120), 15u);
    EXPECT_EQ(b.lcd_pixel(160, 115), 15u);
    EXPECT_EQ(b.lcd_pixel(160, 125), 15u);
    EXPECT_EQ(b.lcd_pixel(154, 120), 0u);
    ASSERT_TRUE(b.touch_mark(160, 120, 160, 120));
    ASSERT_TRUE(b.finish());
}

TEST_F(Touch, a_cross_touched_outside_its_window_repeats_the_whole_calibration)
{
    struct Case { int x, y; bool accepted; } cases[] = {
        {166, 120, false}, {160, 114, false}, {155, 125, true}, {165, 115, true}, {154, 120, false},
        {160, 126, false},
    };
    for (const auto &c : cases) {
        Board fresh;
        fresh.call_and_stay("sys_init");
        fresh.start("ts_init");
        ASSERT_TRUE(fresh.touch_mark(0, 0, 0, 0));
        ASSERT_TRUE(fresh.touch_mark(319, 239, 319, 239));
        ASSERT_TRUE(fresh.touch_mark(160, 120, c.x, c.y));
        fresh.run_for(ms(50));
        if (c.accepted) {
            EXPECT_TRUE(fresh.returned()) << "cross at (" << c.x << ", " << c.y << ")";
            continue;
        }
        EXPECT_FALSE(fresh.returned()) << "cross at (" << c.x << ", " << c.y << ")";
        // Both corners again, then a good cross ends it.
        EXPECT_TRUE(fresh.calibrate_touch()) << "cross at (" << c.x << ", " << c.y << ")";
        EXPECT_TRUE(fresh.finish());
    }
}

TEST_F(Touch, pressed_follows_the_touch)
{
    ready();
    EXPECT_EQ(b.call("ts_pressed"), 0u);
    panel().press(10, 10);
    b.run_for(ms(1));
    EXPECT_EQ(b.call("ts_pressed"), 1u);
    panel().release();
    b.run_for(ms(1));
    EXPECT_EQ(b.call("ts_pressed"), 0u);
}

TEST_F(Touch, getpos_samples_the_start_of_a_touch_and_returns_after_the_release)
{
    ready();
    struct Case { int x, y; vtime held; } cases[] = {
        {160, 120, ms(2000)}, {0, 0, ms(100)}, {319, 239, ms(300)}, {40, 200, ms(60)},
    };
    for (const auto &c : cases) {
        vtime t0 = b.m().now();
        panel().touch(c.x, c.y, c.held, t0 + ms(20));
        // Half-way through a long touch the finger moves: the position read
        // is the one 30 ms after the touch began.
        if (c.held > ms(500)) panel().press(300, 10, t0 + ms(500));
        fill_pos(0xFFFF);
        b.call("ts_getpos", {px(), py()}, sec(5));
        EXPECT_EQ(pos(), std::make_pair(c.x, c.y)) << "touch at (" << c.x << ", " << c.y << ")";
        EXPECT_NEAR(since(t0), 20 + c.held / 1e9 + 100, 3) << "touch at (" << c.x << ", " << c.y << ")";
    }
}

TEST_F(Touch, a_very_short_tap_is_sampled_after_it_has_gone)
{
    ready();
    panel().touch(160, 120, ms(10));
    b.call("ts_getpos", {px(), py()});
    // 30 ms on, nothing touches the panel: its idle reading, clamped.
    EXPECT_EQ(pos(), std::make_pair(0, 239));
}

TEST_F(Touch, getpostime_measures_the_touch)
{
    ready();
    struct Case { vtime held; double expect; } cases[] = {{ms(250), 250}, {ms(80), 80}, {ms(1200), 1200}};
    for (const auto &c : cases) {
        panel().touch(100, 50, c.held, b.m().now() + ms(5));
        b.call("ts_getpostime", {px(), py(), pms()});
        EXPECT_NEAR(get16(pms()), c.expect, 2) << c.held / 1e9 << " ms";
        EXPECT_EQ(pos(), std::make_pair(100, 50));
    }
}

TEST_F(Touch, timeout_getpos_needs_the_whole_touch_in_time)
{
    ready();
    // No touch: the time-out, (0, 0) in the result.
    vtime t0 = b.m().now();
    fill_pos(0xFFFF);
    EXPECT_EQ(b.call("ts_timeout_getpos", {px(), py(), 500}), TS_TIMEOUT);
    EXPECT_NEAR(since(t0), 500, 3);
    EXPECT_EQ(pos(), std::make_pair(0, 0));

    // A touch in time.
    t0 = b.m().now();
    panel().touch(250, 30, ms(200), t0 + ms(100));
    EXPECT_EQ(b.call("ts_timeout_getpos", {px(), py(), 500}), TS_OK);
    EXPECT_NEAR(since(t0), 400, 3);
    EXPECT_EQ(pos(), std::make_pair(250, 30));

    // Still down when the time runs out: the time-out, the position kept.
    t0 = b.m().now();
    panel().touch(70, 80, ms(700), t0 + ms(300));
    EXPECT_EQ(b.call("ts_timeout_getpos", {px(), py(), 500}), TS_TIMEOUT);
    EXPECT_NEAR(since(t0), 500, 3);
    EXPECT_EQ(pos(), std::make_pair(70, 80));
    b.run_for(ms(600));

    EXPECT_EQ(b.call("ts_timeout_getpos", {px(), py(), 0}), TS_TIMEOUT);
}

// The kiosk's touch task sees ts_pressed() and reads the touch one period
// (50 ms) later: a tap that has ended by then is dropped at once instead of
// holding the main loop until the next touch.
TEST_F(Touch, getpos_if_touched_drops_a_tap_that_has_ended)
{
    ready();
    struct Case { vtime tap; vtime read_at; bool read; } cases[] = {
        {0, ms(50), false},        // no touch at all
        {ms(20), ms(50), false},   // ended before the read
        {ms(200), ms(50), true},   // still down
    };
    for (const auto &c : cases) {
        vtime t0 = b.m().now();
        if (c.tap) panel().touch(222, 111, c.tap, t0);
        b.run_for(c.read_at);
        fill_pos(0x1234);
        vtime t1 = b.m().now();
        uint32_t r = b.call("ts_getpos_if_touched", {px(), py()});
        if (!c.read) {
            EXPECT_EQ(r, TS_FAILURE) << "tap of " << c.tap / 1e9 << " ms";
            EXPECT_LT(since(t1), 0.1) << "it must not wait";
            EXPECT_EQ(pos(), std::make_pair(0x1234, 0x1234)) << "nothing stored";
        } else {
            EXPECT_EQ(r, TS_OK);
            EXPECT_EQ(pos(), std::make_pair(222, 111));
            EXPECT_NEAR(since(t0), c.tap / 1e9 + 100, 3) << "returns 100 ms after the release";
        }
        b.run_for(ms(300));
    }
}

TEST_F(Touch, open_and_close_the_interrupt)
{
    uint32_t handler = b.sym("isr_KEYPAD_dummy");  // any code address: nothing interrupts here
    b.call("ts_open", {handler});
    EXPECT_EQ(b.read32(PISR_TS), handler);
    EXPECT_EQ(b.m().intc().read(INTMSK, 4), 0xFFFFFFFFu & ~(BIT_TS | BIT_GLOBAL));
    b.call("ts_close");
    EXPECT_EQ(b.read32(PISR_TS), b.sym("isr_TS_dummy"));
    EXPECT_EQ(b.m().intc().read(INTMSK, 4), 0xFFFFFFFFu & ~BIT_GLOBAL);
}

}  // namespace
}  // namespace kiosk_test
