// The ADC alone: conversion timing, sampling, sleep and gating.
#include <vector>

#include "adc.h"
#include "fake_host.h"

namespace sim::test {
namespace {

constexpr uint32_t ADCCON = 0x00, ADCPSR = 0x04, ADCDAT = 0x08;
// Inside this unnamed namespace the name hides the kW of fake_host.h, so the calls below find this
// one without ambiguity.
constexpr unsigned kW = 4;

// Bit 5 of ADCCON (0x20) is the sleep bit, so a start needs a write that clears it.
TEST(Adc, ResetLeavesItAsleep)
{
    FakeHost host;
    Adc adc(host);
    connect_lines(host, adc);
    EXPECT_EQ(adc.read(ADCCON, kW), 0x20u);
    EXPECT_EQ(adc.read(ADCPSR, kW), 0u);
    EXPECT_EQ(adc.read(ADCDAT, kW), 0u);
}

TEST(Adc, ConversionTimeFollowsThePrescalerAndMclk)
{
    // ADC clock mclk / (2 (PSR + 1)); one period to the start, 16 more to the end.
    struct Case { uint32_t hz, psr; vtime begin, end; } cases[] = {
        {64'000'000, 19, 625'000, 625'000 * 17},
        {64'000'000, 0, 31'250, 31'250 * 17},
        {8'000'000, 19, 5'000'000, 5'000'000ull * 17},
        {64'000'000, 255, 8'000'000, 8'000'000ull * 17},
    };
    // First row: 64 MHz / (2 * 20) is 1.6 MHz, a period of 625 ns, written 625'000 because vtime
    // counts picoseconds. The end is 17 periods after the write, at 10.625 us.
    for (const auto &c : cases) {
        FakeHost host;
        host.hz = c.hz;
        Adc adc(host);
        connect_lines(host, adc);
        adc.set_input(3, 612);
        adc.write(ADCPSR, c.psr, kW);
        adc.write(ADCCON, (3 << 2) | 1, kW);
        // Mask 0x41 takes the start bit (0) and the end flag (6) together. The start bit stays up
        // until the conversion begins; the end flag comes up only when it ends.
        EXPECT_EQ(adc.read(ADCCON, kW) & 0x41, 0x01u) << "started, not begun";
        EXPECT_EQ(adc.next_event(), c.begin);
        // Stopping one picosecond before each deadline and then exactly on it pins the change to
        // that instant.
        run_until(host, {&adc}, c.begin - 1);
        EXPECT_EQ(adc.read(ADCCON, kW) & 0x1, 0x1u);
        run_until(host, {&adc}, c.begin);
        EXPECT_EQ(adc.read(ADCCON, kW) & 0x41, 0x00u) << "begun, not ended";
        run_until(host, {&adc}, c.end - 1);
        EXPECT_EQ(adc.read(ADCCON, kW) & 0x40, 0x00u);
        run_until(host, {&adc}, c.end);
        EXPECT_EQ(adc.read(ADCCON, kW) & 0x40, 0x40u) << "ended";
        EXPECT_EQ(adc.read(ADCDAT, kW), 612u);
        EXPECT_EQ(host.pulse_times(0), std::vector<vtime>{c.end}) << "interrupt at the end";
        EXPECT_TRUE(host.logs.empty());
    }
}

TEST(Adc, SamplesTheSelectedInputWhenTheConversionBegins)
{
    FakeHost host;
    host.hz = 64'000'000;
    Adc adc(host);
    connect_lines(host, adc);
    std::vector<std::pair<vtime, unsigned>> asked;
    uint16_t value = 100;
    adc.input = [&](unsigned ch) {
        asked.emplace_back(host.t, ch);
        return value;
    };
    adc.write(ADCPSR, 19, kW);
    adc.write(ADCCON, (5 << 2) | 1, kW);
    // 1 us lies between the begin at 0.625 us and the end at 10.625 us, so the input has already
    // been asked for its value.
    run_until(host, {&adc}, us(1));
    value = 900;  // changes during the conversion do not reach the result
    run_until(host, {&adc}, us(20));
    EXPECT_EQ(adc.read(ADCDAT, kW), 100u);
    EXPECT_EQ(asked, (std::vector<std::pair<vtime, unsigned>>{{625'000, 5}}));
    // The end flag stays up until the next conversion begins.
    adc.write(ADCCON, adc.read(ADCCON, kW) | 1, kW);
    // Both bits are up here: the new start waits for its first ADC clock period while the old end
    // flag still stands.
    EXPECT_EQ(adc.read(ADCCON, kW) & 0x41, 0x41u);
    run_until(host, {&adc}, us(21));
    EXPECT_EQ(adc.read(ADCCON, kW) & 0x41, 0x00u);
    run_until(host, {&adc}, us(40));
    EXPECT_EQ(adc.read(ADCDAT, kW), 900u);
    EXPECT_EQ(adc.conversions(), 2u);
}

TEST(Adc, EveryInputReadsItsSetValue)
{
    FakeHost host;
    Adc adc(host);
    connect_lines(host, adc);
    for (unsigned ch = 0; ch < 8; ++ch) adc.set_input(ch, static_cast<uint16_t>(100 * ch + 7));
    adc.set_input(7, 0xFFFF);  // ten bits only
    for (unsigned ch = 0; ch < 8; ++ch) {
        adc.write(ADCCON, (ch << 2) | 1, kW);
        // At 8 MHz with prescaler 0 a conversion takes 17 * 250 ns = 4.25 us, so 1 ms is ample.
        run_until(host, {&adc}, host.t + ms(1));
        EXPECT_EQ(adc.read(ADCDAT, kW), ch == 7 ? 0x3FFu : 100 * ch + 7) << "input " << ch;
    }
}

TEST(Adc, AsleepOrUnclockedItDoesNothing)
{
    FakeHost host;
    Adc adc(host);
    connect_lines(host, adc);
    // A start written together with the sleep bit is dropped: the start bit reads 0 and no
    // deadline is set.
    adc.write(ADCCON, 0x20 | 1, kW);
    EXPECT_EQ(adc.read(ADCCON, kW) & 0x1, 0u);
    EXPECT_EQ(adc.next_event(), kNever);
    EXPECT_TRUE(host.logged("asleep"));

    adc.write(ADCCON, 1, kW);  // awake: starts
    adc.write(ADCCON, 0x20, kW);  // back to sleep during it
    EXPECT_FALSE(adc.converting());
    EXPECT_TRUE(host.logged("abandoned"));

    adc.write(ADCCON, 1, kW);
    host.clkcon &= ~(1u << 12);
    // The fake host tells nobody that clkcon changed, so the test has to pass the news on before
    // the model drops its conversion.
    adc.clocks_changed();
    EXPECT_FALSE(adc.converting());
    EXPECT_EQ(adc.read(ADCCON, kW), 0u);
    EXPECT_TRUE(host.logged("clock is off"));
    // Either abandoned conversion would have ended within 4.25 us, so an empty pulse list after 1
    // ms shows that neither left a deadline behind.
    run_until(host, {&adc}, ms(1));
    EXPECT_TRUE(host.pulses.empty());
}

TEST(Adc, ReadOnlyAndNarrowAccessesAreGuestMistakes)
{
    FakeHost host;
    Adc adc(host);
    connect_lines(host, adc);
    adc.write(ADCDAT, 5, kW);
    EXPECT_EQ(adc.read(ADCDAT, kW), 0u);
    EXPECT_TRUE(host.logged("read-only"));
    adc.write(ADCCON, 0x40, kW);  // the end flag cannot be written
    EXPECT_EQ(adc.read(ADCCON, kW), 0u);
    EXPECT_EQ(adc.read(ADCCON, 1), 0u);
    EXPECT_TRUE(host.logged("narrow"));
}

}  // namespace
}  // namespace sim::test
