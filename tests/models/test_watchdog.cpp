/*
 * Runs the watchdog model on a fake host and checks when it times out, whether that brings a reset
 * or an interrupt, and how the count follows writes, clock changes and saved state. The host
 * records resets and pulses with their times while run_until() moves to an absolute moment. A
 * period starts from the count register at 0x08, and on expiry the count is reloaded from WTDAT at
 * 0x04.
 */
#include "fake_host.h"
#include "watchdog.h"

namespace sim::test {
namespace {


TEST(Watchdog, ResetValuesTimeOutAfterAboutEightSeconds)
{
    FakeHost host;  // 8 MHz crystal, PLL not yet programmed
    Watchdog wd(host);
    connect_lines(host, wd);
    // Enable is 0x20 and reset on time-out is 0x01; the upper byte is the prescaler 0x80, and the
    // interrupt bit 0x04 is clear.
    EXPECT_EQ(wd.read(0x00, kW), 0x8021u);
    EXPECT_EQ(wd.read(0x04, kW), 0x8000u);
    EXPECT_EQ(wd.read(0x08, kW), 0x8000u);
    // 0x8000 counts x (0x80 + 1) x 16 / 8 MHz = 8.454144 s.
    const vtime timeout = 8'454'144 * kPsPerUs;
    EXPECT_EQ(wd.next_event(), timeout);
    run_until(host, {&wd}, sec(8));
    EXPECT_TRUE(host.resets.empty());
    run_until(host, {&wd}, sec(9));
    ASSERT_EQ(host.resets.size(), 1u);
    EXPECT_EQ(host.resets[0].first, timeout);
    EXPECT_EQ(host.resets[0].second, "watchdog time-out");
    EXPECT_TRUE(host.pulses.empty()) << "interrupt enable is clear after reset";
}

TEST(Watchdog, StoppedByTheFirmware)
{
    FakeHost host;
    Watchdog wd(host);
    connect_lines(host, wd);
    host.t = ms(1);
    wd.write(0x00, 0, kW);
    EXPECT_EQ(wd.next_event(), kNever);
    run_until(host, {&wd}, sec(100));
    EXPECT_TRUE(host.resets.empty());
    EXPECT_EQ(wd.count(), wd.read(0x08, kW));
}

struct WdCase {
    // The upper byte is the prescaler, 0x3F for /64, and bits 3-4 pick division 16, 32, 64 or 128.
    // At 62.5 kHz, 1000 counts take 16 ms.
    uint32_t wtcon;   // enable + interrupt, no reset
    uint32_t period_us;
};

class WatchdogRates : public ::testing::TestWithParam<WdCase> {};

TEST_P(WatchdogRates, InterruptsEveryPeriodAndReloads)
{
    FakeHost host;
    host.hz = 64'000'000;
    Watchdog wd(host);
    connect_lines(host, wd);
    // Reload value and count are both 1000, so the first period is as long as the later ones.
    wd.write(0x04, 1000, kW);
    wd.write(0x08, 1000, kW);
    wd.write(0x00, GetParam().wtcon, kW);
    run_until(host, {&wd}, us(GetParam().period_us) * 3);
    auto times = host.pulse_times(15);
    ASSERT_EQ(times.size(), 3u);
    for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], us(GetParam().period_us) * (i + 1));
    EXPECT_TRUE(host.resets.empty());
    EXPECT_EQ(wd.count(), 1000u) << "reloaded from WTDAT";
}

// 1000 counts at 64 MHz / (prescaler + 1) / division.
INSTANTIATE_TEST_SUITE_P(Cases, WatchdogRates,
                         ::testing::Values(WdCase{0x3F24, 16'000},   // /64 /16: 62.5 kHz
                                           WdCase{0x3F2C, 32'000},   // /64 /32
                                           WdCase{0x3F34, 64'000},   // /64 /64
                                           WdCase{0x3F3C, 128'000},  // /64 /128
                                           WdCase{0x0024, 250}));    // /1 /16: 4 MHz

TEST(Watchdog, WritingTheCountPostponesTheTimeOut)
{
    FakeHost host;
    host.hz = 64'000'000;
    Watchdog wd(host);
    connect_lines(host, wd);
    wd.write(0x00, 0x3F21, kW);  // /64 /16, reset on time-out: 62.5 kHz
    wd.write(0x08, 625, kW);     // 10 ms
    for (int i = 1; i <= 5; ++i) {
        run_until(host, {&wd}, ms(8) * i);
        // Each write allows another 10 ms, 2 ms before the time-out is due. The last comes at 40
        // ms, so the reset falls at 50 ms.
        wd.write(0x08, 625, kW);
    }
    EXPECT_TRUE(host.resets.empty());
    EXPECT_EQ(wd.next_event(), ms(50));
    run_until(host, {&wd}, ms(60));
    ASSERT_EQ(host.resets.size(), 1u);
    EXPECT_EQ(host.resets[0].first, ms(50));
}

TEST(Watchdog, FollowsTheMasterClock)
{
    FakeHost host;
    Watchdog wd(host);
    connect_lines(host, wd);
    wd.write(0x00, 0x3F24, kW);
    wd.write(0x08, 1000, kW);
    run_until(host, {&wd}, ms(64));  // 8 MHz: 7812.5 Hz -> 500 counts done
    EXPECT_EQ(wd.count(), 500u);
    host.hz = 64'000'000;
    // Re-times the count in progress: the 500 left now take 8 ms instead of another 64.
    wd.clocks_changed();
    run_until(host, {&wd}, ms(64) + ms(8));  // 62.5 kHz -> the other 500
    EXPECT_EQ(host.pulse_times(15), (std::vector<vtime>{ms(72)}));
}

TEST(Watchdog, SaveAndLoadContinueTheCount)
{
    FakeHost host;
    Watchdog a(host), b(host);
    connect_lines(host, a);
    connect_lines(host, b);
    // Time is moved by hand, so the state is saved inside the first period, about 11,628 of its
    // 32,768 counts in.
    host.t = sec(3);
    StateWriter w;
    a.save(w);
    StateReader r(w.bytes);
    ASSERT_TRUE(b.load(r));
    EXPECT_EQ(b.count(), a.count());
    EXPECT_EQ(b.next_event(), a.next_event());
}

}  // namespace
}  // namespace sim::test
