// The ADC driver on the emulated converter: set-up, sleep and clock gating,
// the averaged sample and the interrupt hooks.
#include <vector>

#include "adc.h"
#include "board.h"
#include "intc.h"
#include "power.h"

namespace kiosk_test {
namespace {

// Runs the image's own ADC routines on the emulated board and checks what they leave in the
// converter, clock and interrupt controller models. Each test starts from a fixture that has
// initialised the system, the timers and the ADC, so the converter begins asleep with its clock
// gated. The sampling test swaps in its own input callback to feed known readings.
constexpr uint32_t ADCCON = 0x00, ADCPSR = 0x04;
constexpr uint32_t CLKCON = 0x04, INTMSK = 0x0C;
constexpr uint32_t PISR_ADC = 0x0C7FFF20;
constexpr uint32_t BIT_ADC = 1u << 0, BIT_GLOBAL = 1u << 26;

class Adc : public ::testing::Test {
protected:
    void SetUp() override
    {
        b.call_and_stay("sys_init");
        b.call("timers_init");
        b.call("adc_init");
    }
    uint32_t clkcon() { return b.m().clock().read(CLKCON, 4); }
    Board b;
};

TEST_F(Adc, init_sets_the_prescaler_and_leaves_it_asleep_and_unclocked)
{
    EXPECT_EQ(b.m().adc().reg(ADCPSR), 0x13u);
    EXPECT_EQ(b.m().adc().reg(ADCCON) & 0x20, 0x20u) << "asleep";
    EXPECT_EQ(clkcon() & 0x1000, 0u) << "ADC clock off";
    EXPECT_EQ(b.call("adc_status"), 0u);
}

TEST_F(Adc, on_wakes_it_and_settles_off_puts_it_back)
{
    vtime t0 = b.m().now();
    b.call("adc_on");
    // Dividing by 1e9 turns virtual time into milliseconds, so the wait must last 10 ms, give or
    // take half of one.
    EXPECT_NEAR((b.m().now() - t0) / 1e9, 10, 0.5) << "settling wait";
    EXPECT_EQ(clkcon() & 0x1000, 0x1000u);
    EXPECT_EQ(b.m().adc().reg(ADCCON) & 0x20, 0u);
    EXPECT_EQ(b.call("adc_status"), 1u);
    b.call("adc_off");
    EXPECT_EQ(b.m().adc().reg(ADCCON) & 0x20, 0x20u);
    EXPECT_EQ(clkcon() & 0x1000, 0u);
    EXPECT_EQ(b.call("adc_status"), 0u);
}

TEST_F(Adc, get_sample_averages_five_conversions_of_the_selected_input)
{
    b.call("adc_on");
    // The mean is truncated, not rounded: the first row sums to 507 and gives 101, the second sums
    // to 4 and gives 0.
    struct Case { std::vector<uint16_t> readings; uint32_t mean; } cases[] = {
        {{100, 101, 101, 102, 103}, 101},
        {{0, 0, 0, 0, 4}, 0},
        {{1023, 1023, 1023, 1023, 1023}, 1023},
        {{10, 20, 30, 40, 50}, 30},
    };
    for (unsigned ch = 2; ch < 8; ch += 5) {
        for (const auto &c : cases) {
            std::vector<unsigned> channels;
            size_t n = 0;
            b.m().adc().input = [&](unsigned sampled) -> uint16_t {
                channels.push_back(sampled);
                return c.readings[n++ % c.readings.size()];
            };
            vtime t0 = b.m().now();
            uint64_t conversions = b.m().adc().conversions();
            EXPECT_EQ(b.call("adc_getSample", {ch}), c.mean) << "channel " << ch;
            EXPECT_EQ(b.m().adc().conversions() - conversions, 5u);
            EXPECT_EQ(channels, std::vector<unsigned>(5, ch));
            // The mask covers the sleep bit 0x20 and the three select bits above bit 1, so channel
            // 7 must read 0x1C.
            EXPECT_EQ(b.m().adc().reg(ADCCON) & 0x3C, ch << 2) << "awake, input selected";
            // 10 ms of settling and five conversions of about 10 us.
            EXPECT_NEAR((b.m().now() - t0) / 1e9, 10.06, 0.3);
        }
    }
    b.m().adc().input = nullptr;  // it refers to this test's locals
}

TEST_F(Adc, open_and_close_the_interrupt)
{
    uint32_t handler = b.sym("isr_TS_dummy");  // any code address: nothing interrupts here
    b.call("adc_open", {handler});
    EXPECT_EQ(b.read32(PISR_ADC), handler);
    // Opening unmasks the ADC and global bits only; closing masks the ADC again but leaves the
    // global bit clear.
    EXPECT_EQ(b.m().intc().read(INTMSK, 4), 0xFFFFFFFFu & ~(BIT_ADC | BIT_GLOBAL));
    b.call("adc_close");
    EXPECT_EQ(b.read32(PISR_ADC), b.sym("isr_ADC_dummy"));
    EXPECT_EQ(b.m().intc().read(INTMSK, 4), 0xFFFFFFFFu & ~BIT_GLOBAL);
}

}  // namespace
}  // namespace kiosk_test
