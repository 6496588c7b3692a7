// The real-time clock model alone: the calendar and its carries, the
// write gate of RTCCON bit 0, clock gating, the tick and the alarm.
#include "fake_host.h"
#include "rtc.h"

namespace sim::test {
namespace {

// BCDDAY holds the day of the month and BCDDATE the weekday: in the register test below, day 31
// reads back from 0x7C and weekday 7 from 0x80.
constexpr uint32_t RTCCON = 0x40, RTCALM = 0x50, ALMSEC = 0x54, ALMMIN = 0x58, BCDSEC = 0x70,
                   BCDMIN = 0x74, BCDHOUR = 0x78, BCDDAY = 0x7C, BCDDATE = 0x80, BCDMON = 0x84,
                   BCDYEAR = 0x88, TICNT = 0x8C;

// Takes the fields from year down to second, with the weekday between day and hour. Weekdays run
// from 1 for Monday to 7 for Sunday, and the year has two digits.
Rtc::Calendar cal(unsigned year, unsigned mon, unsigned mday, unsigned wday, unsigned hour,
                  unsigned min, unsigned sec)
{
    Rtc::Calendar c;
    c.year = year;
    c.mon = mon;
    c.mday = mday;
    c.wday = wday;
    c.hour = hour;
    c.min = min;
    c.sec = sec;
    return c;
}

// Comparing this text instead of the fields makes a failed check print both calendars. The day
// comes first here, unlike in cal().
std::string text(const Rtc::Calendar &c)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02u-%02u-%02u wday %u %02u:%02u:%02u", c.mday, c.mon, c.year,
                  c.wday, c.hour, c.min, c.sec);
    return buf;
}

TEST(Rtc, CountsAndCarriesThroughTheCalendar)
{
    // The weekday steps on its own and is not worked out from the date, so a row may pair a date
    // with a weekday it never had.
    struct Case {
        const char *what;
        Rtc::Calendar from;
        uint64_t seconds;
        Rtc::Calendar to;
    } cases[] = {
        {"a second", cal(13, 1, 1, 3, 0, 0, 0), 1, cal(13, 1, 1, 3, 0, 0, 1)},
        {"into the minute", cal(13, 1, 1, 3, 12, 34, 56), 10, cal(13, 1, 1, 3, 12, 35, 6)},
        {"an hour, a minute and a second", cal(13, 1, 1, 3, 0, 0, 0), 3661, cal(13, 1, 1, 3, 1, 1, 1)},
        {"leap day, Sunday to Monday", cal(24, 2, 28, 7, 23, 59, 59), 1, cal(24, 2, 29, 1, 0, 0, 0)},
        {"end of a leap February", cal(24, 2, 29, 1, 23, 59, 59), 1, cal(24, 3, 1, 2, 0, 0, 0)},
        {"February of a common year", cal(23, 2, 28, 2, 23, 59, 59), 1, cal(23, 3, 1, 3, 0, 0, 0)},
        {"year 00 is leap", cal(0, 2, 28, 1, 23, 59, 59), 1, cal(0, 2, 29, 2, 0, 0, 0)},
        {"a 30-day month", cal(13, 4, 30, 2, 23, 59, 59), 1, cal(13, 5, 1, 3, 0, 0, 0)},
        {"a 31-day month", cal(13, 1, 30, 3, 23, 59, 59), 1, cal(13, 1, 31, 4, 0, 0, 0)},
        {"new year, 99 wraps to 00", cal(99, 12, 31, 5, 23, 59, 59), 1, cal(0, 1, 1, 6, 0, 0, 0)},
        {"a whole day", cal(13, 1, 1, 3, 8, 0, 0), 86400, cal(13, 1, 2, 4, 8, 0, 0)},
    };
    for (const auto &c : cases) {
        FakeHost host;
        Rtc rtc(host);
        connect_lines(host, rtc);
        rtc.set_calendar(c.from);
        // One picosecond before the last second ends the count must still be one short: in the
        // second row (56 + 10 - 1) % 60 = 5, and the final picosecond makes it 6.
        run_until(host, {&rtc}, c.seconds * kPsPerSec - 1);
        EXPECT_EQ(rtc.calendar().sec, (c.from.sec + c.seconds - 1) % 60) << c.what << ": a picosecond early";
        // Time moves here without an advance(), so calendar() itself has to work out the seconds
        // passed.
        host.t = c.seconds * kPsPerSec;
        EXPECT_EQ(text(rtc.calendar()), text(c.to)) << c.what;
        EXPECT_TRUE(host.pulses.empty()) << c.what;
    }
}

TEST(Rtc, KeepsPackedBcdInItsRegisters)
{
    FakeHost host;
    Rtc rtc(host);
    connect_lines(host, rtc);
    rtc.set_calendar(cal(99, 12, 31, 7, 23, 7, 5));
    // BCD keeps one decimal digit in four bits, so 23 hours read as 0x23 and not 0x17.
    struct Case { uint32_t offset, value; } cases[] = {
        {BCDSEC, 0x05}, {BCDMIN, 0x07}, {BCDHOUR, 0x23}, {BCDDAY, 0x31},
        {BCDDATE, 0x07}, {BCDMON, 0x12}, {BCDYEAR, 0x99},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(rtc.read(c.offset, 4), c.value) << std::hex << c.offset;
        EXPECT_EQ(rtc.reg(c.offset), c.value) << std::hex << c.offset;
    }
    EXPECT_TRUE(host.logs.empty());
}

TEST(Rtc, CalendarWritesNeedRtcconBit0ButReadsNeverDo)
{
    FakeHost host;
    Rtc rtc(host);
    connect_lines(host, rtc);
    rtc.set_calendar(cal(13, 1, 1, 3, 10, 20, 30));
    rtc.write(BCDHOUR, 0x21, 4);
    EXPECT_EQ(rtc.read(BCDHOUR, 4), 0x10u) << "written with RTCCON bit 0 clear";
    EXPECT_TRUE(host.logged("RTCCON bit 0"));

    rtc.write(RTCCON, 0x1, 4);
    struct Case { uint32_t offset, value, reads; } cases[] = {
        {BCDYEAR, 0x24, 0x24}, {BCDMON, 0x02, 0x02}, {BCDDAY, 0x29, 0x29}, {BCDDATE, 0x04, 0x04},
        {BCDHOUR, 0x21, 0x21}, {BCDMIN, 0x45, 0x45}, {BCDSEC, 0x59, 0x59},
        // Each register keeps only the bits of its field.
        {BCDDATE, 0xFF, 0x07}, {BCDMON, 0xFF, 0x1F}, {BCDHOUR, 0xFF, 0x3F},
    };
    for (const auto &c : cases) {
        rtc.write(c.offset, c.value, 4);
        EXPECT_EQ(rtc.read(c.offset, 4), c.reads) << std::hex << c.offset;
    }
    // Puts real values back over the masked 0x07, 0x1F and 0x3F before time runs, so the carry
    // below starts from 21:45:59.
    rtc.write(BCDDATE, 0x04, 4);
    rtc.write(BCDMON, 0x02, 4);
    rtc.write(BCDHOUR, 0x21, 4);
    rtc.write(RTCCON, 0x0, 4);
    // The widgets read with the bit clear and must see the running calendar.
    host.t = sec(1);
    EXPECT_EQ(rtc.read(BCDSEC, 4), 0x00u);
    EXPECT_EQ(rtc.read(BCDMIN, 4), 0x46u);
    EXPECT_EQ(rtc.read(BCDHOUR, 4), 0x21u);
    EXPECT_EQ(rtc.read(BCDDAY, 4), 0x29u);
    EXPECT_EQ(rtc.read(BCDMON, 4), 0x02u);
    EXPECT_EQ(rtc.read(BCDYEAR, 4), 0x24u);
}

TEST(Rtc, SettingTheSecondsRestartsTheSecond)
{
    FakeHost host;
    Rtc rtc(host);
    connect_lines(host, rtc);
    host.t = ms(700);
    rtc.write(RTCCON, 0x1, 4);
    rtc.write(BCDSEC, 0x10, 4);
    // Writing BCDSEC at 700 ms starts a whole second there, so the next step falls at 1700 ms and
    // not at 1000 ms.
    host.t = ms(1699);
    EXPECT_EQ(rtc.read(BCDSEC, 4), 0x10u);
    host.t = ms(1700);
    EXPECT_EQ(rtc.read(BCDSEC, 4), 0x11u);
}

TEST(Rtc, StandsStillWhileItsClockIsOff)
{
    FakeHost host;
    Rtc rtc(host);
    connect_lines(host, rtc);
    rtc.set_calendar(cal(13, 1, 1, 3, 0, 0, 0));
    host.t = ms(1400);
    // Counts the 1.4 s while the clock bit is still set. clocks_changed() is called after the bit
    // has moved, at the stop and at the restart.
    rtc.advance();
    host.clkcon &= ~(1u << 11);
    rtc.clocks_changed();
    host.t = sec(10);
    // With the clock off a bus read gives 0, while calendar() still shows the second it stopped
    // in.
    EXPECT_EQ(rtc.read(BCDSEC, 4), 0u);
    EXPECT_TRUE(host.logged("clock is off"));
    EXPECT_EQ(rtc.calendar().sec, 1u);
    host.clkcon |= 1u << 11;
    rtc.clocks_changed();
    host.t = sec(10) + ms(599);
    EXPECT_EQ(rtc.calendar().sec, 1u);
    host.t = sec(10) + ms(600);
    EXPECT_EQ(rtc.calendar().sec, 2u) << "the 0.4 s counted before the stop are kept";
}

TEST(Rtc, TicksEveryCountPlusOneOver128Seconds)
{
    // Bit 7 enables the tick and the low seven bits are the count: 0x94 is count 20, so 21 steps
    // of 1/128 s make 164.0625 ms. 7812 us plus 500000 ps writes one step, 7.8125 ms, without
    // rounding.
    struct Case { uint32_t ticnt; vtime period; } cases[] = {
        {0x80, us(7812) + 500000}, {0x94, 21 * (us(7812) + 500000)}, {0xFF, sec(1)},
    };
    for (const auto &c : cases) {
        FakeHost host;
        Rtc rtc(host);
        connect_lines(host, rtc);
        // Starting away from 0 shows that the periods run from the write to TICNT and not from
        // multiples of the period.
        host.t = ms(3);
        rtc.write(TICNT, c.ticnt, 4);
        EXPECT_GT(host.reschedules, 0);
        // Half a period beyond the fifth tick leaves room for five and not for a sixth.
        run_until(host, {&rtc}, ms(3) + 5 * c.period + c.period / 2);
        std::vector<vtime> want;
        for (int i = 1; i <= 5; ++i) want.push_back(ms(3) + i * c.period);
        EXPECT_EQ(host.pulse_times(20), want) << std::hex << c.ticnt;
        EXPECT_EQ(rtc.ticks(), 5u);
        rtc.write(TICNT, c.ticnt & 0x7F, 4);  // enable bit clear: the tick stops
        EXPECT_EQ(rtc.next_event(), kNever);
        run_until(host, {&rtc}, host.t + 10 * c.period);
        EXPECT_EQ(host.pulse_times(20).size(), 5u) << std::hex << c.ticnt;
    }
}

TEST(Rtc, UnobservedTicksFoldIntoOneRequest)
{
    FakeHost host;
    Rtc rtc(host);
    connect_lines(host, rtc);
    rtc.write(TICNT, 0x80, 4);
    host.t = ms(100);  // twelve periods of 7.8125 ms
    rtc.advance();
    EXPECT_EQ(host.pulse_times(20).size(), 1u);
    EXPECT_EQ(rtc.ticks(), 12u);
}

TEST(Rtc, AlarmRingsWhenTheEnabledFieldsMatch)
{
    FakeHost host;
    Rtc rtc(host);
    connect_lines(host, rtc);
    rtc.set_calendar(cal(13, 1, 1, 3, 0, 0, 0));
    rtc.write(ALMSEC, 0x05, 4);
    rtc.write(ALMMIN, 0x01, 4);
    // 0x41 is the arming bit 6 with bit 0 for the seconds, so the minute in ALMMIN plays no part
    // yet.
    rtc.write(RTCALM, 0x41, 4);  // armed, seconds only
    run_until(host, {&rtc}, sec(66));
    EXPECT_EQ(host.pulse_times(1), (std::vector<vtime>{sec(5), sec(65)}));
    // At 66 s the calendar stands at 00:01:06, so the next match of minute 1 and second 5 is
    // almost an hour away, far beyond 200 s.
    rtc.write(RTCALM, 0x43, 4);  // seconds and minutes
    run_until(host, {&rtc}, sec(200));
    EXPECT_EQ(host.pulse_times(1).size(), 2u) << "01:05 has passed";
    rtc.write(RTCALM, 0x03, 4);  // fields chosen but not armed
    EXPECT_EQ(rtc.next_event(), kNever);
    EXPECT_EQ(rtc.alarms(), 2u);
}

TEST(Rtc, UnusedOffsetsAndUnalignedAccessesAreLogged)
{
    FakeHost host;
    Rtc rtc(host);
    connect_lines(host, rtc);
    EXPECT_EQ(rtc.read(0x00, 4), 0u);
    EXPECT_TRUE(host.logged("unknown offset"));
    EXPECT_EQ(rtc.read(0x71, 1), 0u);
    EXPECT_TRUE(host.logged("unaligned"));
    // The gate has to be open, or the byte write would be refused for that and say nothing about
    // its width.
    rtc.write(RTCCON, 0x1, 4);
    rtc.write(BCDMIN, 0x42, 1);
    EXPECT_EQ(rtc.read(BCDMIN, 1), 0x42u) << "a byte access reaches the register";
}

TEST(Rtc, SavedStateRestoresTheRunningCalendar)
{
    FakeHost host;
    Rtc rtc(host);
    connect_lines(host, rtc);
    rtc.set_calendar(cal(24, 2, 28, 7, 23, 59, 58));
    rtc.write(TICNT, 0x94, 4);
    // Saving in mid-second makes the half second part of the state: 23:59:58 must still reach
    // midnight exactly at 2 s in the copy.
    host.t = ms(500);
    rtc.advance();
    StateWriter w;
    rtc.save(w);
    Rtc copy(host);
    connect_lines(host, copy);
    StateReader r(w.bytes);
    ASSERT_TRUE(copy.load(r));
    host.t = sec(2);
    EXPECT_EQ(text(copy.calendar()), text(cal(24, 2, 29, 1, 0, 0, 0)));
    EXPECT_EQ(copy.reg(TICNT), 0x94u);
    // Three ticks of 164.0625 ms fit into the 500 ms before the save, and asking the copy for its
    // calendar at 2 s adds none.
    EXPECT_EQ(copy.ticks(), rtc.ticks());
}

}  // namespace
}  // namespace sim::test
