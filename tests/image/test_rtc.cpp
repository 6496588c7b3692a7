// Real-time clock driver: start-up calendar, setting and reading the time in
// packed BCD, the double reading at a turn of the minute, and the tick.
#include <cstdio>

#include "board.h"
#include "intc.h"
#include "power.h"
#include "rtc.h"

namespace kiosk_test {
namespace {

// Checks the clock driver from both sides: the values its functions give back, and the register
// accesses they make, taken in order from the bus trace. Times travel as a seven-byte structure
// through scratch memory on the board, while the registers hold the same values in packed BCD. The
// fixture starts the system and then the driver, so each of its tests begins from the start-up
// calendar with the tick off. Tests that look at the order of accesses turn the trace on just
// before the call. The tick tests also follow the interrupt controller's mask and the handler's
// address in memory.
constexpr uint32_t RTCCON = 0x01D70040, RTCALM = 0x01D70050, ALMSEC = 0x01D70054,
                   ALMMIN = 0x01D70058, ALMHOUR = 0x01D7005C, ALMDAY = 0x01D70060,
                   ALMMON = 0x01D70064, ALMYEAR = 0x01D70068, RTCRST = 0x01D7006C,
                   BCDSEC = 0x01D70070, BCDMIN = 0x01D70074, BCDHOUR = 0x01D70078,
                   BCDDAY = 0x01D7007C, BCDDATE = 0x01D70080, BCDMON = 0x01D70084,
                   BCDYEAR = 0x01D70088, TICNT = 0x01D7008C;
// INTMSK_OFF is an offset into the interrupt controller, whose full address for it is 0x01E0000C;
// the other two are full addresses.
constexpr uint32_t CLKCON = 0x01D80004, INTMSK_OFF = 0x0C, I_ISPC = 0x01E00024;
// The word in memory that holds the address of the tick's handler.
constexpr uint32_t pISR_TICK = 0x0C7FFF70;
// In the mask a bit at 0 lets its interrupt through, so the tick needs both of these bits clear.
constexpr uint32_t kTickBit = 1u << 20, kGlobalBit = 1u << 26;

std::string hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

// rtc_time_t as the image lays it out: sec, min, hour, mday, wday, mon, year.
struct Time {
    // The order matters, as the structure is copied byte for byte to and from the image. Here mday
    // goes to BCDDAY and wday to BCDDATE, despite the register names.
    uint8_t sec, min, hour, mday, wday, mon, year;
    bool operator==(const Time &o) const
    {
        return sec == o.sec && min == o.min && hour == o.hour && mday == o.mday &&
               wday == o.wday && mon == o.mon && year == o.year;
    }
};
static_assert(sizeof(Time) == 7);

// Lets a failed comparison print the time; without int() the uint8_t fields would come out as
// characters.
std::ostream &operator<<(std::ostream &os, const Time &t)
{
    return os << int(t.mday) << "-" << int(t.mon) << "-" << int(t.year) << " wday " << int(t.wday)
              << " " << int(t.hour) << ":" << int(t.min) << ":" << int(t.sec);
}

class Rtc : public ::testing::Test {
protected:
    void SetUp() override
    {
        b.call_and_stay("sys_init");
        b.call("rtc_init");
    }
    uint32_t reg(uint32_t addr) { return b.m().rtc().reg(addr - 0x01D70000); }
    uint32_t intmsk() { return b.m().intc().read(INTMSK_OFF, 4); }
    void puttime(const Time &t)
    {
        b.m().core().write_mem(b.scratch(0x100), &t, sizeof t);
        b.call("rtc_puttime", {b.scratch(0x100)});
    }
    Time gettime()
    {
        // 0xEE is no valid value for any field, so one that rtc_gettime left unwritten would make
        // the comparison fail.
        Time t{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        b.m().core().write_mem(b.scratch(0x200), &t, sizeof t);
        b.call("rtc_gettime", {b.scratch(0x200)});
        b.m().core().read_mem(b.scratch(0x200), &t, sizeof t);
        return t;
    }
    // The RTC accesses of the last traced stretch, in order.
    std::vector<sim::RegisterAccess> rtc_accesses(bool writes)
    {
        std::vector<sim::RegisterAccess> out;
        // The range runs from the block's base to just past TICNT, its last register at offset
        // 0x8C.
        for (const auto &a : b.m().bus().trace())
            if (a.write == writes && a.addr >= 0x01D70000 && a.addr < 0x01D70090) out.push_back(a);
        return out;
    }
    Board b;
};

TEST_F(Rtc, init_programs_the_registers_in_their_order)
{
    b.m().bus().set_trace(true);
    b.m().clock().write(0x04, 0x0, 4);  // every clock off, to see power_on(RTC)
    b.call("rtc_init");
    // Bit 0 of RTCCON opens the calendar for writing: it is set before BCDYEAR and cleared only
    // after the alarm registers.
    const std::pair<uint32_t, uint32_t> want[] = {
        {TICNT, 0x00},   {RTCALM, 0x00},  {RTCRST, 0x00},  {RTCCON, 0x01},  {BCDYEAR, 0x13},
        {BCDMON, 0x01},  {BCDDAY, 0x01},  {BCDDATE, 0x03}, {BCDHOUR, 0x00}, {BCDMIN, 0x00},
        {BCDSEC, 0x00},  {ALMYEAR, 0x00}, {ALMMON, 0x00},  {ALMDAY, 0x00},  {ALMHOUR, 0x00},
        {ALMMIN, 0x00},  {ALMSEC, 0x00},  {RTCCON, 0x00},
    };
    auto writes = rtc_accesses(true);
    // The sizes must agree before the loop, which indexes both lists by the same i.
    ASSERT_EQ(writes.size(), std::size(want));
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].addr, want[i].first) << "write " << i;
        EXPECT_EQ(writes[i].value, want[i].second) << "write " << i;
    }
    // The RTC block (bit 11) and BDMA (bit 7) are clocked before the first access.
    bool clocked_first = false;
    for (const auto &a : b.m().bus().trace()) {
        // Each CLKCON write replaces the verdict until the first RTC access ends the scan, so what
        // counts is the state of the clocks at that access. The mask 0x880 is bits 11 and 7
        // together.
        if (a.write && a.addr == CLKCON) clocked_first = (a.value & 0x880) == 0x880;
        if (a.addr >= 0x01D70000 && a.addr < 0x01D70090) break;
    }
    EXPECT_TRUE(clocked_first);
    // Starting from 0, only those two bits may be set: the driver turns on no other clock.
    EXPECT_EQ(b.m().clock().read(0x04, 4), 0x880u);
}

TEST_F(Rtc, init_starts_the_calendar_at_13_01_01_and_it_counts)
{
    EXPECT_EQ(gettime(), (Time{0, 0, 0, 1, 3, 1, 13}));
    b.run_for(sec(2));
    EXPECT_EQ(gettime(), (Time{2, 0, 0, 1, 3, 1, 13}));
    // 62 seconds in all since the start, which read as one minute and two seconds.
    b.run_for(sec(60));
    EXPECT_EQ(gettime(), (Time{2, 1, 0, 1, 3, 1, 13}));
    EXPECT_EQ(reg(RTCCON) & 1, 0u);
    EXPECT_EQ(reg(TICNT), 0u);
    EXPECT_EQ(reg(RTCALM), 0u);
}

TEST_F(Rtc, puttime_stores_packed_bcd_and_gettime_reads_it_back)
{
    // Each decimal digit takes four bits, so 59 is stored as 0x59 and 23 as 0x23. The cases
    // include both ends of the year, 99 and 0.
    struct Case { Time t; uint32_t sec, min, hour, day, date, mon, year; } cases[] = {
        {{5, 7, 23, 31, 7, 12, 99}, 0x05, 0x07, 0x23, 0x31, 0x07, 0x12, 0x99},
        {{59, 59, 0, 1, 1, 1, 0}, 0x59, 0x59, 0x00, 0x01, 0x01, 0x01, 0x00},
        {{30, 45, 9, 16, 1, 12, 13}, 0x30, 0x45, 0x09, 0x16, 0x01, 0x12, 0x13},
    };
    for (const auto &c : cases) {
        puttime(c.t);
        EXPECT_EQ(reg(BCDSEC), c.sec) << c.t;
        EXPECT_EQ(reg(BCDMIN), c.min) << c.t;
        EXPECT_EQ(reg(BCDHOUR), c.hour) << c.t;
        EXPECT_EQ(reg(BCDDAY), c.day) << c.t;
        EXPECT_EQ(reg(BCDDATE), c.date) << c.t;
        EXPECT_EQ(reg(BCDMON), c.mon) << c.t;
        EXPECT_EQ(reg(BCDYEAR), c.year) << c.t;
        EXPECT_EQ(reg(RTCCON) & 1, 0u) << c.t;
        EXPECT_EQ(gettime(), c.t);
    }
}

TEST_F(Rtc, puttime_writes_year_first_and_seconds_last_inside_the_write_window)
{
    b.m().bus().set_trace(true);
    puttime({5, 7, 23, 31, 7, 12, 99});
    const std::pair<uint32_t, uint32_t> want[] = {
        {RTCCON, 0x01}, {BCDYEAR, 0x99}, {BCDMON, 0x12}, {BCDDAY, 0x31}, {BCDDATE, 0x07},
        {BCDHOUR, 0x23}, {BCDMIN, 0x07},  {BCDSEC, 0x05}, {RTCCON, 0x00},
    };
    auto writes = rtc_accesses(true);
    ASSERT_EQ(writes.size(), std::size(want));
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].addr, want[i].first) << "write " << i;
        EXPECT_EQ(writes[i].value, want[i].second) << "write " << i;
    }
}

TEST_F(Rtc, the_clock_turns_the_day_month_and_year_over)
{
    // One second before the year 99 ends: every field turns over, the year to 0 and the weekday
    // from 7 to 1.
    puttime({59, 59, 23, 31, 7, 12, 99});
    b.run_for(ms(1000));
    EXPECT_EQ(gettime(), (Time{0, 0, 0, 1, 1, 1, 0}));
    // Year 24 is a leap year, so 28 February is followed by the 29th and not by 1 March.
    puttime({59, 59, 23, 28, 3, 2, 24});
    b.run_for(ms(1000));
    EXPECT_EQ(gettime(), (Time{0, 0, 0, 29, 4, 2, 24}));
}

TEST_F(Rtc, gettime_reads_the_seven_registers_twice_only_when_seconds_read_0)
{
    // Seconds are read last, so a 0 may mean that the minute turned during the reading. From
    // 12:30:59, minute 30 could be read just before the turn and second 0 just after it, giving
    // 12:30:00 instead of 12:31:00. A second reading settles it; with 5 or 59 one is enough.
    struct Case { uint8_t sec; size_t readings; } cases[] = {{5, 1}, {0, 2}, {59, 1}};
    const uint32_t order[] = {BCDYEAR, BCDMON, BCDDAY, BCDDATE, BCDHOUR, BCDMIN, BCDSEC};
    for (const auto &c : cases) {
        puttime({c.sec, 30, 12, 15, 2, 6, 20});
        // Drops the accesses of puttime and of the previous case, so that only those of gettime
        // are counted.
        b.m().bus().clear_trace();
        b.m().bus().set_trace(true);
        Time t = gettime();
        b.m().bus().set_trace(false);
        EXPECT_EQ(t, (Time{c.sec, 30, 12, 15, 2, 6, 20}));
        auto reads = rtc_accesses(false);
        size_t bcdsec = 0;
        std::vector<uint32_t> calendar;
        for (const auto &a : reads) {
            if (a.addr == BCDSEC) ++bcdsec;
            // The seven calendar registers lie together from BCDSEC to BCDYEAR, so one range check
            // picks them out.
            if (a.addr >= BCDSEC && a.addr <= BCDYEAR) calendar.push_back(a.addr);
        }
        EXPECT_EQ(bcdsec, c.readings) << "sec " << int(c.sec);
        ASSERT_EQ(calendar.size(), 7 * c.readings) << "sec " << int(c.sec);
        for (size_t i = 0; i < calendar.size(); ++i)
            EXPECT_EQ(calendar[i], order[i % 7]) << "read " << i << ", sec " << int(c.sec);
        // The calendar is read between setting and clearing RTCCON bit 0, each
        // a read-modify-write.
        std::vector<std::string> seq;
        for (const auto &a : b.m().bus().trace()) {
            if (a.addr == RTCCON)
                seq.push_back(a.write ? (a.value & 1 ? "set" : "clear") : "read RTCCON");
            else if (a.addr >= BCDSEC && a.addr <= BCDYEAR && !a.write)
                seq.push_back("calendar");
            else if (a.addr >= 0x01D70000 && a.addr < 0x01D70090)
                seq.push_back("other");
        }
        std::vector<std::string> want = {"read RTCCON", "set"};
        // Seven reads for one reading and fourteen for two, all inside a single window: RTCCON is
        // not closed and opened again between readings.
        want.insert(want.end(), 7 * c.readings, "calendar");
        want.insert(want.end(), {"read RTCCON", "clear"});
        EXPECT_EQ(seq, want) << "sec " << int(c.sec);
    }
}

TEST_F(Rtc, open_installs_the_handler_unmasks_and_starts_the_tick)
{
    // TICNT takes the count with bit 7, the enable, set: 20 is 0x14 and gives 0x94, 127 is 0x7F
    // and gives 0xFF. 200 is 0xC8, which has bit 7 already, so it goes in unchanged.
    struct Case { uint32_t count, ticnt; } cases[] = {{20, 0x94}, {0, 0x80}, {127, 0xFF}, {200, 0xC8}};
    for (const auto &c : cases) {
        b.m().bus().clear_trace();
        b.m().bus().set_trace(true);
        b.call("rtc_open", {b.sym("isr_TICK_dummy"), c.count});
        b.m().bus().set_trace(false);
        b.call("rtc_close");  // before the first tick can come
        std::vector<std::pair<uint32_t, uint32_t>> writes;
        for (const auto &a : b.m().bus().trace())
            if (a.write) writes.push_back({a.addr, a.value});
        // The order is to clear an old pending tick, then unmask, then start counting; otherwise a
        // stale request could run the new handler at once. The handler's address goes to memory
        // and is not among these three register writes.
        ASSERT_EQ(writes.size(), 3u) << "count " << c.count;
        EXPECT_EQ(writes[0], std::make_pair(I_ISPC, kTickBit)) << "count " << c.count;
        EXPECT_EQ(writes[1].first, 0x01E0000Cu);
        EXPECT_EQ(writes[1].second & (kTickBit | kGlobalBit), 0u) << "count " << c.count;
        EXPECT_EQ(writes[2], std::make_pair(TICNT, c.ticnt)) << "count " << c.count;
    }
}

TEST_F(Rtc, ticks_run_the_handler_every_count_plus_one_128ths_of_a_second)
{
    // A handler that counts its calls and acknowledges the tick.
    uint32_t handler = b.scratch(0x400), counter = b.scratch(0x500);
    // The last two words are addresses for the handler to use, not instructions; the counter's is
    // known only at run time.
    const uint32_t code[] = {0xE92D0003, 0xE59F001C, 0xE5901000, 0xE2811001, 0xE5801000, 0xE59F0010,
                             0xE3A01601, 0xE5801000, 0xE8BD0003, 0xE25EF004, counter, I_ISPC};
    b.m().core().write_mem(handler, code, sizeof code);
    b.write32(counter, 0);
    b.call("rtc_open", {handler, 20});
    EXPECT_EQ(b.read32(pISR_TICK), handler);
    // The sixth tick comes at 984 ms and the seventh would come at 1148 ms.
    b.run_for(ms(1000));  // 21/128 s = 164.06 ms: six ticks
    EXPECT_EQ(b.read32(counter), 6u);
    // The device's own count agrees with the handler's, so no tick was lost or handled twice.
    EXPECT_EQ(b.m().rtc().ticks(), 6u);
    EXPECT_EQ(b.m().intc().pending() & kTickBit, 0u);
}

TEST_F(Rtc, close_stops_masks_and_puts_the_dummy_back)
{
    // Masks every source but leaves the global bit open, so a change that rtc_close made to that
    // bit would be seen.
    b.m().intc().write(INTMSK_OFF, 0x07FFFFFF & ~kGlobalBit, 4);
    b.call("rtc_open", {b.scratch(0x400), 20});
    b.call("rtc_close");
    EXPECT_EQ(reg(TICNT), 0u);
    EXPECT_NE(intmsk() & kTickBit, 0u);
    EXPECT_EQ(intmsk() & kGlobalBit, 0u) << "rtc_close leaves the global mask alone";
    EXPECT_EQ(b.read32(pISR_TICK), b.sym("isr_TICK_dummy"));
}

TEST(RtcFatal, a_tick_after_close_ends_in_the_fatal_report)
{
    Board b;
    b.call_and_stay("sys_init");
    b.call("rtc_init");
    b.call("rtc_open", {b.scratch(0x400), 20});
    b.call("rtc_close");
    b.run_for(ms(100));
    // Remembers where the console stands, so that the comparison at the end covers only what the
    // stray tick prints.
    size_t mark = b.console().size();
    // A stray tick: the source unmasked and the tick enabled behind the driver's back.
    b.m().intc().write(INTMSK_OFF, 0x07FFFFFF & ~(kGlobalBit | kTickBit), 4);
    // The core spins on one instruction, so the address it is interrupted at, which the report
    // must show, is known beforehand.
    uint32_t loop = b.scratch();
    b.write32(loop, 0xEAFFFFFE);  // b .
    // 0x80 is the enable bit with a count of 0: a tick every 1/128 s, about 7.8 ms, well within
    // the 300 ms of the run.
    b.m().rtc().write(TICNT - 0x01D70000, 0x80, 4);
    b.m().core().set_reg(UC_ARM_REG_PC, loop);
    b.run_for(ms(300));
    // The whole rest of the console is compared, so a second report or any text after the address
    // would fail too.
    EXPECT_EQ(b.console().substr(mark),
              "\n\n*** ERROR FATAL: ejecutando isr_TICK_dummy\n*** DIRECCION: 0x" + hex(loop));
}

}  // namespace
}  // namespace kiosk_test
