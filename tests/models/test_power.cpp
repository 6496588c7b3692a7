/*
 * Checks how register writes set the master clock, the peripheral gates and the idle request.
 * After reset the PLL setting can be read but is not in use; a write to offset 0x00 brings it in,
 * so tests that need a PLL rate do that first. A change of rate or of a gate runs the two hooks,
 * one on each side of it, while the IDLE bit runs neither.
 */
#include "fake_host.h"
#include "power.h"

namespace sim::test {
namespace {


TEST(ClockPower, ResetRunsFromTheCrystal)
{
    FakeHost host;
    ClockPower clk(host);
    EXPECT_EQ(clk.read(0x00, kW), 0x38080u);
    EXPECT_EQ(clk.read(0x04, kW), 0x7FF8u);
    EXPECT_EQ(clk.read(0x08, kW), 0x9u);
    EXPECT_EQ(clk.read(0x0C, kW), 0xFFFu);
    EXPECT_EQ(clk.mclk(), 8'000'000u);
}

struct PllCase {
    uint32_t pllcon;
    uint32_t mclk;
};

class PllSettings : public ::testing::TestWithParam<PllCase> {};

TEST_P(PllSettings, MasterClockFollowsTheFirstWrite)
{
    FakeHost host;
    ClockPower clk(host);
    clk.write(0x00, GetParam().pllcon, kW);
    EXPECT_EQ(clk.mclk(), GetParam().mclk);
}

// The rates follow 8 MHz * (M + 8) / ((P + 2) * 2^S), with M from bit 12, P from bit 4 and S in
// the lowest bits. 0x38021 has M = 56, P = 2 and S = 1: 8 * 64 / (4 * 2) = 64 MHz.
INSTANTIATE_TEST_SUITE_P(Cases, PllSettings,
                         ::testing::Values(PllCase{0x38021, 64'000'000},  // the firmware's setting
                                           PllCase{0x38080, 51'200'000},  // the reset value, once written
                                           PllCase{0x48032, 32'000'000},
                                           PllCase{0x00001, 16'000'000}));

struct SlowCase {
    uint32_t clkslow;
    uint32_t mclk;
};

class SlowMode : public ::testing::TestWithParam<SlowCase> {};

TEST_P(SlowMode, DividesTheCrystalWhenSlowBitSet)
{
    FakeHost host;
    ClockPower clk(host);
    // The PLL is set to 64 MHz first, so the row without the slow bit can show it still in use.
    clk.write(0x00, 0x38021, kW);
    clk.write(0x08, GetParam().clkslow, kW);
    EXPECT_EQ(clk.mclk(), GetParam().mclk);
}

// Bit 4 selects slow mode, and the low bits n divide by 2n: 0x18 gives 8 MHz / 16 = 500 kHz. With
// n = 0 the crystal is not divided.
INSTANTIATE_TEST_SUITE_P(Cases, SlowMode,
                         ::testing::Values(SlowCase{0x08, 64'000'000},  // SLOW_VAL only: PLL still in use
                                           SlowCase{0x18, 500'000},
                                           SlowCase{0x11, 4'000'000},
                                           SlowCase{0x10, 8'000'000}));

TEST(ClockPower, HooksRunAroundEveryClockChange)
{
    FakeHost host;
    ClockPower clk(host);
    std::vector<std::string> seen;
    // Reading mclk() inside the hooks shows the order: the first still sees the old rate, the
    // second the new one.
    clk.before_change.subscribe([&] { seen.push_back("before " + std::to_string(clk.mclk())); });
    clk.on_change.subscribe([&] { seen.push_back("after " + std::to_string(clk.mclk())); });
    clk.write(0x0C, 0xFFF, kW);       // LOCKTIME: no clock change
    clk.write(0x00, 0x38021, kW);     // 8 -> 64 MHz
    clk.write(0x00, 0x38021, kW);     // same again: nothing
    // A gate change runs the hooks too, though the rate stays at 64 MHz.
    clk.write(0x04, 0x7FF8 & ~0x1000u, kW);  // ADC clock off
    clk.write(0x04, 0x7FF8 & ~0x1000u, kW);  // unchanged
    // The IDLE bit (2) stops the core, no peripheral's clock: the main loop
    // sets it on every tick, and nothing is re-timed for it.
    clk.write(0x04, (0x7FF8 & ~0x1000u) | 0x4, kW);
    clk.wake();
    EXPECT_EQ(seen, (std::vector<std::string>{"before 8000000", "after 64000000", "before 64000000",
                                               "after 64000000"}));
    EXPECT_FALSE(clk.clock_on(12));
    EXPECT_TRUE(clk.clock_on(8));
}

TEST(ClockPower, IdleRequestEndsByWakeOrByWrite)
{
    FakeHost host;
    ClockPower clk(host);
    clk.write(0x04, 0x7FF8 | 0x4, kW);
    EXPECT_TRUE(clk.idle_requested());
    clk.wake();
    EXPECT_FALSE(clk.idle_requested());
    EXPECT_EQ(clk.read(0x04, kW), 0x7FF8u);
    clk.write(0x04, 0x7FF8, kW);  // the firmware's own clear after waking
    EXPECT_FALSE(clk.idle_requested());
    EXPECT_EQ(clk.read(0x04, kW), 0x7FF8u);
}

TEST(ClockPower, InputClockScalesThePll)
{
    FakeHost host;
    ClockPower clk(host);
    clk.set_input_clock(10'000'000);
    EXPECT_EQ(clk.mclk(), 10'000'000u);
    clk.write(0x00, 0x38021, kW);
    EXPECT_EQ(clk.mclk(), 80'000'000u);
}

}  // namespace
}  // namespace sim::test
