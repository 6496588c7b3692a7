// The keypad driver on the emulated matrix: scans, the blocking, timed and
// time-limited reads, and the interrupt hooks.
#include <algorithm>
#include <vector>

#include "board.h"
#include "intc.h"
#include "keypad.h"
#include "ports.h"

namespace kiosk_test {
namespace {

constexpr uint32_t ISR_TABLE = 0x0C7FFF00;
constexpr uint32_t PISR_KEYPAD = 0x0C7FFF80;
constexpr uint32_t KEYPAD_FAILURE = 0xFF, KEYPAD_TIMEOUT = 0xFE;
constexpr uint32_t INTMSK = 0x0C, BIT_KEYPAD = 1u << 24, BIT_GLOBAL = 1u << 26;

class Keypad : public ::testing::Test {
protected:
    void SetUp() override
    {
        b.call_and_stay("sys_init");
        b.call("keypad_init");
    }
    sim::KeypadMatrix &kp() { return b.m().keypad(); }
    vtime now() { return b.m().now(); }
    uint16_t held_ms() { return static_cast<uint16_t>(b.read32(b.scratch()) & 0xFFFF); }
    Board b;
};

TEST_F(Keypad, init_programs_the_pins_and_the_any_key_interrupt)
{
    auto &p = b.m().ports();
    EXPECT_EQ(p.reg(sim::Ports::PCONB) & 0x100, 0x100u) << "PB8: keypad chip select";
    EXPECT_EQ(p.reg(sim::Ports::PCONG) & 0xC, 0xCu) << "PG1 as EINT1";
    EXPECT_EQ(p.reg(sim::Ports::PUPG) & 0x2, 0u) << "pull-up of PG1 on";
    EXPECT_EQ(p.reg(sim::Ports::EXTINT) & 0xF0, 0x20u) << "EINT1 on a falling edge";
    // A key going down is a falling edge on PG1: the keypad's source pends.
    EXPECT_EQ(b.m().intc().pending() & BIT_KEYPAD, 0u);
    kp().press(7);
    b.run_for(ms(1));
    EXPECT_EQ(b.m().intc().pending() & BIT_KEYPAD, BIT_KEYPAD);
}

TEST_F(Keypad, scan_returns_the_lowest_code_of_the_keys_down)
{
    struct Case { std::vector<int> keys; uint32_t code; } cases[] = {
        {{}, KEYPAD_FAILURE}, {{5}, 5}, {{15}, 15}, {{0}, 0}, {{3}, 3}, {{12}, 12},
        {{6, 9}, 6}, {{9, 8}, 8}, {{15, 14, 13, 12}, 12}, {{11, 4}, 4},
    };
    for (const auto &c : cases) {
        for (int k : c.keys) kp().press(k);
        b.run_for(ms(1));
        std::string keys;
        for (int k : c.keys) keys += std::to_string(k) + " ";
        EXPECT_EQ(b.call("keypad_scan"), c.code) << "keys " << keys;
        EXPECT_EQ(b.call("keypad_pressed"), c.keys.empty() ? 0u : 1u) << "keys " << keys;
        kp().release_all();
        b.run_for(ms(1));
    }
}

TEST_F(Keypad, scan_reads_each_row_once_and_stops_at_the_first_key)
{
    uint64_t before[4];
    for (int r = 0; r < 4; ++r) before[r] = kp().row_reads(r);
    b.call("keypad_scan");
    for (int r = 0; r < 4; ++r) EXPECT_EQ(kp().row_reads(r) - before[r], 1u) << "row " << r;
    kp().press(6);
    b.run_for(ms(1));
    for (int r = 0; r < 4; ++r) before[r] = kp().row_reads(r);
    b.call("keypad_scan");
    EXPECT_EQ(kp().row_reads(0) - before[0], 1u);
    EXPECT_EQ(kp().row_reads(1) - before[1], 1u);
    EXPECT_EQ(kp().row_reads(2) - before[2], 0u);
    EXPECT_EQ(kp().row_reads(3) - before[3], 0u);
}

TEST_F(Keypad, getchar_debounces_and_returns_after_the_release)
{
    struct Case { int key; vtime held; uint32_t code; } cases[] = {
        {5, ms(100), 5}, {15, ms(60), 15}, {10, ms(20), KEYPAD_FAILURE},
    };
    for (const auto &c : cases) {
        vtime t0 = now();
        kp().tap(c.key, c.held, t0 + ms(50));
        EXPECT_EQ(b.call("keypad_getchar"), c.code) << "key " << c.key;
        double took = static_cast<double>(now() - t0) / 1e9;
        // Pressed at 50 ms, scanned 30 ms later, released after `held`
        // (seen at the scan for a shorter tap), then 100 ms of debounce.
        EXPECT_NEAR(took, 50 + std::max(c.held / 1e9, 30.0) + 100, 3) << "key " << c.key;
    }
}

TEST_F(Keypad, getchartime_measures_how_long_the_key_was_held)
{
    struct Case { vtime held; double expect; } cases[] = {{ms(250), 250}, {ms(40), 40}, {ms(1500), 1500}};
    for (const auto &c : cases) {
        kp().tap(9, c.held, now() + ms(10));
        EXPECT_EQ(b.call("keypad_getchartime", {b.scratch()}), 9u);
        EXPECT_NEAR(held_ms(), c.expect, 2) << c.held / 1e9 << " ms";
    }
}

TEST_F(Keypad, timeout_getchar_needs_press_and_release_within_the_time)
{
    // No key: the time-out after about a second.
    vtime t0 = now();
    EXPECT_EQ(b.call("keypad_timeout_getchar", {1000}), KEYPAD_TIMEOUT);
    EXPECT_NEAR((now() - t0) / 1e9, 1000, 3);

    // Pressed at 0.5 s and held until 2 s: the time runs out while it is down.
    t0 = now();
    kp().press(4, t0 + ms(500));
    kp().release(4, t0 + ms(2000));
    EXPECT_EQ(b.call("keypad_timeout_getchar", {1000}), KEYPAD_TIMEOUT);
    EXPECT_NEAR((now() - t0) / 1e9, 1000, 3);
    b.run_for(ms(1200));

    // Pressed at 0.2 s for 0.3 s: the key, 100 ms after the release.
    t0 = now();
    kp().tap(13, ms(300), t0 + ms(200));
    EXPECT_EQ(b.call("keypad_timeout_getchar", {1000}), 13u);
    EXPECT_NEAR((now() - t0) / 1e9, 600, 3);

    // No time at all.
    t0 = now();
    EXPECT_EQ(b.call("keypad_timeout_getchar", {0}), KEYPAD_TIMEOUT);
    EXPECT_LT(now() - t0, ms(1));
}

TEST_F(Keypad, open_and_close_touch_only_the_keypad_slot_and_mask_bit)
{
    uint32_t before[34];
    for (int i = 0; i < 34; ++i) before[i] = b.read32(ISR_TABLE + 4 * i);
    kp().press(2);  // a pending keypad request that open must clear
    b.run_for(ms(1));
    kp().release(2);
    ASSERT_NE(b.m().intc().pending() & BIT_KEYPAD, 0u);

    uint32_t handler = b.sym("isr_TS_dummy");  // any code address will do: nothing interrupts
    b.call("keypad_open", {handler});
    EXPECT_EQ(b.read32(PISR_KEYPAD), handler);
    EXPECT_EQ(b.m().intc().pending() & BIT_KEYPAD, 0u) << "the pending request was cleared";
    EXPECT_EQ(b.m().intc().read(INTMSK, 4), 0xFFFFFFFFu & ~(BIT_KEYPAD | BIT_GLOBAL));
    for (int i = 0; i < 34; ++i) {
        if (ISR_TABLE + 4 * i != PISR_KEYPAD) {
            EXPECT_EQ(b.read32(ISR_TABLE + 4 * i), before[i]) << "slot " << i;
        }
    }

    b.call("keypad_close");
    EXPECT_EQ(b.read32(PISR_KEYPAD), b.sym("isr_KEYPAD_dummy"));
    EXPECT_EQ(b.m().intc().read(INTMSK, 4), 0xFFFFFFFFu & ~BIT_GLOBAL) << "the global bit is left alone";
    for (int i = 0; i < 34; ++i) EXPECT_EQ(b.read32(ISR_TABLE + 4 * i), before[i]) << "slot " << i;
}

}  // namespace
}  // namespace kiosk_test
