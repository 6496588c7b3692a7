// The board's LEDs, the seven-segment digit and the clock gating of CLKCON.
#include <vector>

#include "board.h"
#include "leds.h"
#include "ports.h"
#include "power.h"
#include "segs.h"

namespace kiosk_test {
namespace {

// Calls the image's LED, digit and clock-gating routines on a simulated board, then checks the
// status they return, the registers they leave and what the board model shows as lit. The fixtures
// give every test a fresh Board that has run sys_init, so nothing carries over between tests.
// Inside a test the board is shared: a table case either resets it first or builds on the case
// before. LED arguments are masks, bit 0 for the left and bit 1 for the right, so kBoth is their
// OR.
constexpr uint32_t PCONB_OFF = 0x08, PDATB_OFF = 0x0C, CLKCON_OFF = 0x04;
constexpr int kLeft = 1, kRight = 2, kBoth = 3;

class LedsSegs : public ::testing::Test {
protected:
    void SetUp() override { b.call_and_stay("sys_init"); }
    uint32_t pconb() { return b.m().ports().reg(PCONB_OFF); }
    uint32_t pdatb() { return b.m().ports().reg(PDATB_OFF); }
    Board b;
};

TEST_F(LedsSegs, leds_init_makes_both_pins_dark_outputs)
{
    b.call("led_on", {kBoth});  // whatever the pins held before
    b.call("leds_init");
    // The LEDs sit on port B bits 9 and 10. A 0 in PCONB makes the pin an output and a 1 in PDATB
    // keeps the LED dark, so the two checks expect opposite values under the same mask.
    EXPECT_EQ(pconb() & 0x600, 0u);
    EXPECT_EQ(pdatb() & 0x600, 0x600u);
    EXPECT_NE(b.m().clock().read(CLKCON_OFF, 4) & (1u << 10), 0u);
    EXPECT_FALSE(b.m().leds().lit(kLeft));
    EXPECT_FALSE(b.m().leds().lit(kRight));
}

TEST_F(LedsSegs, led_status_follows_every_combination_of_operations)
{
    enum Op { ON, OFF, TOGGLE };
    struct Step { Op op; uint32_t led; };
    struct Case {
        std::vector<Step> steps;
        uint32_t left, right, both;
    } cases[] = {
        {{}, 0, 0, 0},
        {{{ON, kLeft}}, 1, 0, 0},
        {{{ON, kRight}}, 0, 1, 0},
        {{{ON, kLeft}, {ON, kRight}}, 1, 1, 1},
        {{{ON, kBoth}}, 1, 1, 1},
        {{{ON, kBoth}, {OFF, kLeft}}, 0, 1, 0},
        {{{ON, kBoth}, {OFF, kBoth}}, 0, 0, 0},
        {{{TOGGLE, kLeft}}, 1, 0, 0},
        {{{TOGGLE, kBoth}, {TOGGLE, kRight}}, 1, 0, 0},
        {{{ON, kRight}, {TOGGLE, kBoth}}, 1, 0, 0},
        {{{OFF, kBoth}}, 0, 0, 0},
    };
    // Indexed by Op, so the order must match the enum.
    const char *names[] = {"led_on", "led_off", "led_toggle"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        // Puts both LEDs out again, since the board still holds the state the previous case ended
        // in.
        b.call("leds_init");
        for (const auto &s : c.steps) b.call(names[s.op], {s.led});
        EXPECT_EQ(b.call("led_status", {kLeft}), c.left) << "case " << i;
        EXPECT_EQ(b.call("led_status", {kRight}), c.right) << "case " << i;
        EXPECT_EQ(b.call("led_status", {kBoth}), c.both) << "case " << i;
        EXPECT_EQ(b.m().leds().lit(kLeft), c.left == 1) << "case " << i;
        EXPECT_EQ(b.m().leds().lit(kRight), c.right == 1) << "case " << i;
        // The pins are active low: with only the right LED lit, bit 10 is 0 and bit 9 stays 1,
        // giving 0x200.
        EXPECT_EQ(pdatb() & 0x600, (c.left ? 0 : 0x200u) | (c.right ? 0 : 0x400u)) << "case " << i;
    }
    EXPECT_EQ(b.call("led_status", {0}), 1u) << "no LED selected: every selected one is lit";
}

TEST_F(LedsSegs, led_operations_leave_the_other_port_b_pins_alone)
{
    b.call("leds_init");
    // Every pin an output, so that PDATB reads back its latch.
    b.m().ports().write(PCONB_OFF, 0x000, 4);
    b.m().ports().write(PDATB_OFF, 0x7A5, 4);
    // Each case starts from the latch the one before left, so the order matters. From 0x7A5,
    // lighting both clears 0x600 and gives 0x1A5; left off sets 0x200, 0x3A5; toggling both flips
    // 0x600, 0x5A5; both off returns to 0x7A5. The other bits, 0x1A5, mix ones and zeros, so a
    // stray set or a stray clear would both show.
    struct Case { const char *fn; uint32_t led, pdatb; } cases[] = {
        {"led_on", kBoth, 0x1A5}, {"led_off", kLeft, 0x3A5}, {"led_toggle", kBoth, 0x5A5},
        {"led_off", kBoth, 0x7A5},
    };
    for (const auto &c : cases) {
        b.call(c.fn, {c.led});
        EXPECT_EQ(pdatb(), c.pdatb) << c.fn << "(" << c.led << ")";
    }
}

TEST_F(LedsSegs, both_leds_lit_for_a_second_then_dark)
{
    b.call("leds_init");
    vtime t0 = b.m().now();
    b.call("led_on", {kBoth});
    b.run_for(sec(1));
    b.call("led_off", {kBoth});
    // Time has to pass after led_off for the span to be seen as ended, with the LEDs still dark at
    // the end of it.
    b.run_for(ms(10));
    auto span = b.m().leds().lit_span(kBoth, t0);
    ASSERT_TRUE(span.has_value());
    EXPECT_TRUE(span->ended);
    EXPECT_NEAR(static_cast<double>(span->length()), static_cast<double>(sec(1)), static_cast<double>(us(50)));
    EXPECT_FALSE(b.m().leds().lit(kLeft) || b.m().leds().lit(kRight));
}

TEST_F(LedsSegs, segs_init_selects_the_latch_bank_and_blanks_the_digit)
{
    // Shows a digit and clears PCONB bit 6 beforehand, so that the blank pattern and the bit found
    // afterwards can only come from segs_init.
    b.call("segs_putchar", {8});
    b.m().ports().write(PCONB_OFF, 0x000, 4);
    b.call("segs_init");
    EXPECT_EQ(pconb() & 0x40, 0x40u);
    EXPECT_EQ(b.m().segs().pattern(), 0xFFu);
    EXPECT_EQ(b.call("segs_status"), 0xFFu);
}

TEST_F(LedsSegs, putchar_shows_every_hexadecimal_digit)
{
    // A 0 bit lights a segment: 8 lights all seven and leaves only bit 4 set, 0x10, while 1 lights
    // two, 0x9F. All ones is the blank digit.
    const uint8_t patterns[16] = {0x12, 0x9F, 0x31, 0x15, 0x9C, 0x54, 0x50, 0x1F,
                                  0x10, 0x14, 0x18, 0xD0, 0x72, 0x91, 0x70, 0x78};
    const char *glyphs[16] = {"0", "1", "2", "3", "4", "5", "6", "7",
                              "8", "9", "A", "b", "C", "d", "E", "F"};
    for (uint32_t n = 0; n < 16; ++n) {
        b.call("segs_putchar", {n});
        EXPECT_EQ(b.m().segs().pattern(), patterns[n]) << "digit " << n;
        EXPECT_EQ(b.m().segs().shown_at(b.m().now()), glyphs[n]) << "digit " << n;
        EXPECT_EQ(b.call("segs_status"), n);
    }
    // Higher values show their low four bits.
    struct Case { uint32_t n; uint8_t pattern; uint32_t status; } high[] = {
        {0x1A, 0x18, 10}, {0x10, 0x12, 0}, {0xFF, 0x78, 15}, {0x3D, 0x91, 13}};
    for (const auto &c : high) {
        b.call("segs_putchar", {c.n});
        EXPECT_EQ(b.m().segs().pattern(), c.pattern) << "value 0x" << std::hex << c.n;
        EXPECT_EQ(b.call("segs_status"), c.status);
    }
    b.call("segs_off");
    EXPECT_EQ(b.m().segs().pattern(), 0xFFu);
    EXPECT_EQ(b.call("segs_status"), 0xFFu);
}

TEST_F(LedsSegs, the_digit_shows_d_for_a_second)
{
    vtime t0 = b.m().now();
    b.call("segs_putchar", {13});
    b.run_for(sec(1));
    b.call("segs_off");
    EXPECT_NEAR(static_cast<double>(b.m().segs().shown_for("d", t0)), static_cast<double>(sec(1)),
                static_cast<double>(us(50)));
    EXPECT_EQ(b.m().segs().shown_at(b.m().now()), "blank");
}

// power_on and power_off on a given CLKCON (bits 0-2, the chip's stop and
// idle controls, stay 0 here: setting them would stop the board).
class Power : public ::testing::Test {
protected:
    void SetUp() override { b.call_and_stay("sys_init"); }
    // Sets the whole of CLKCON before the call, so cases do not depend on one another, and returns
    // the register as the call left it. The device argument is a bit number in CLKCON, not a mask.
    uint32_t run(const char *fn, uint32_t clkcon, uint32_t device)
    {
        b.m().clock().write(CLKCON_OFF, clkcon, 4);
        b.call(fn, {device});
        return b.m().clock().read(CLKCON_OFF, 4);
    }
    Board b;
};

TEST_F(Power, power_on_switches_the_device_and_the_blocks_it_needs)
{
    // Device 8 sets its own bit 0x100 plus GPIO 0x400 and BDMA 0x080, hence 0x0580. Bits already
    // set survive: UART1 on 0x0010 adds 0x0680 and gives 0x0690. A number that is no device leaves
    // the register as it was.
    struct Case { uint32_t clkcon, device, after; } cases[] = {
        {0x0000, 8, 0x0580},   // UART0 with GPIO and BDMA
        {0x0000, 11, 0x0880},  // RTC with BDMA
        {0x0000, 4, 0x0010},   // ZDMA alone
        {0x0000, 7, 0x0080},   // BDMA alone
        {0x0000, 10, 0x0480},  // GPIO with BDMA
        {0x0000, 3, 0x0488},   // TIMER
        {0x0000, 12, 0x1480},  // ADC
        {0x0000, 14, 0x4480},  // IIS
        {0x0000, 2, 0x0000},   // not a device
        {0x0000, 0, 0x0000},
        {0x0000, 15, 0x0000},  // beyond the last device
        {0x0000, 255, 0x0000},
        {0x0010, 9, 0x0690},   // UART1; ZDMA stays on
    };
    for (const auto &c : cases)
        EXPECT_EQ(run("power_on", c.clkcon, c.device), c.after)
            << "power_on(" << c.device << ") on 0x" << std::hex << c.clkcon;
}

TEST_F(Power, power_off_drops_bdma_only_when_no_user_is_left)
{
    // The need for BDMA is judged on what remains once the device's own bit is cleared: 0x1480
    // without 0x1000 still has GPIO, so 0x080 stays, but 0x1080 goes down to 0. The last two rows
    // hold BDMA with no user, and it stays on, because an invalid number changes nothing at all.
    struct Case { uint32_t clkcon, device, after; } cases[] = {
        {0x1480, 12, 0x0480},  // ADC off; GPIO still needs BDMA
        {0x1080, 12, 0x0000},  // ADC off and nobody needs BDMA
        {0x1090, 12, 0x0010},  // ZDMA does not need BDMA
        {0x0580, 8, 0x0480},   // UART0 off; GPIO is never switched off with it
        {0x0880, 7, 0x0800},   // BDMA by its own number: the RTC's need is ignored
        {0x0490, 4, 0x0480},   // ZDMA alone
        {0x7FF8, 12, 0x6FF8},
        {0x0080, 2, 0x0080},   // not a device
        {0x0080, 15, 0x0080},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run("power_off", c.clkcon, c.device), c.after)
            << "power_off(" << c.device << ") on 0x" << std::hex << c.clkcon;
}

TEST_F(Power, power_status_reads_the_clock_enable_bit)
{
    // 0x0880 has only bits 11 and 7 set, so devices 11 and 7 read 1 while 12 and 3 read 0.
    struct Case { uint32_t clkcon, device, status; } cases[] = {
        {0x0880, 11, 1}, {0x0880, 12, 0}, {0x0880, 7, 1}, {0x0880, 3, 0}, {0x7FF8, 14, 1},
    };
    for (const auto &c : cases) {
        b.m().clock().write(CLKCON_OFF, c.clkcon, 4);
        EXPECT_EQ(b.call("power_status", {c.device}), c.status)
            << "power_status(" << c.device << ") on 0x" << std::hex << c.clkcon;
    }
}

}  // namespace
}  // namespace kiosk_test
