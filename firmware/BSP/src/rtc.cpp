#include "rtc.h"

#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"

namespace {

constexpr uint32 RTCCON_RTCEN = 1u << 0;  // calendar registers open for writing
constexpr uint32 TICNT_ENABLE = 1u << 7;  // tick interrupt on; [6:0] count

// Whole-register values written by rtc_init.
constexpr uint32 TICNT_OFF    = 0;
constexpr uint32 RTCALM_OFF   = 0;
constexpr uint32 RTCRST_OFF   = 0;  // no round-second reset
constexpr uint32 RTCCON_INIT  = RTCCON_RTCEN;  // the other control bits 0: normal clock, no test modes
constexpr uint32 ALARM_CLEAR  = 0;

// Two decimal digits in a byte: tens in the upper nibble, units in the lower.
constexpr uint32 to_bcd(uint8 v) { return static_cast<uint32>(v / 10) * 16 + v % 10; }
constexpr uint8 from_bcd(uint32 r) { return static_cast<uint8>(((r >> 4) & 0xF) * 10 + (r & 0xF)); }

static_assert(to_bcd(99) == 0x99 && to_bcd(0) == 0x00 && to_bcd(59) == 0x59, "binary to BCD");
static_assert(from_bcd(0x31) == 31 && from_bcd(0x99) == 99, "BCD to binary");

void calendar_open(void)
{
    reg32(RTCCON) = reg32(RTCCON) | RTCCON_RTCEN;
}

void calendar_close(void)
{
    reg32(RTCCON) = reg32(RTCCON) & ~RTCCON_RTCEN;
}

// Year first and seconds last, as the registers are written: the clock may
// carry between two reads, and a seconds value of 0 tells the caller that a
// carry into the minutes may have happened after the earlier fields were read.
void read_calendar(rtc_time_t* t)
{
    t->year = from_bcd(reg32(BCDYEAR));
    t->mon  = from_bcd(reg32(BCDMON));
    t->mday = from_bcd(reg32(BCDDAY));
    t->wday = from_bcd(reg32(BCDDATE));
    t->hour = from_bcd(reg32(BCDHOUR));
    t->min  = from_bcd(reg32(BCDMIN));
    t->sec  = from_bcd(reg32(BCDSEC));
}

}  // namespace

extern "C" {

void rtc_init(void)
{
    power_on(RTC);
    reg32(TICNT)  = TICNT_OFF;
    reg32(RTCALM) = RTCALM_OFF;
    reg32(RTCRST) = RTCRST_OFF;
    reg32(RTCCON) = RTCCON_INIT;

    reg32(BCDYEAR) = INITYEAR;
    reg32(BCDMON)  = INITMON;
    reg32(BCDDAY)  = INITDAY;
    reg32(BCDDATE) = INITDATE;
    reg32(BCDHOUR) = INITHOUR;
    reg32(BCDMIN)  = INITMIN;
    reg32(BCDSEC)  = INITSEC;

    reg32(ALMYEAR) = ALARM_CLEAR;
    reg32(ALMMON)  = ALARM_CLEAR;
    reg32(ALMDAY)  = ALARM_CLEAR;
    reg32(ALMHOUR) = ALARM_CLEAR;
    reg32(ALMMIN)  = ALARM_CLEAR;
    reg32(ALMSEC)  = ALARM_CLEAR;

    calendar_close();
}

// Callers validate the fields first: a value above 99 does not fit two BCD
// digits and would leave a meaningless register.
void rtc_puttime(rtc_time_t* rtc_time)
{
    calendar_open();
    reg32(BCDYEAR) = to_bcd(rtc_time->year);
    reg32(BCDMON)  = to_bcd(rtc_time->mon);
    reg32(BCDDAY)  = to_bcd(rtc_time->mday);
    reg32(BCDDATE) = to_bcd(rtc_time->wday);
    reg32(BCDHOUR) = to_bcd(rtc_time->hour);
    reg32(BCDMIN)  = to_bcd(rtc_time->min);
    reg32(BCDSEC)  = to_bcd(rtc_time->sec);
    calendar_close();
}

// Seconds reading 0 means the minute may have turned over between the
// reads of the earlier fields and this one (at 23:59:59 every field turns);
// a second reading, a whole second away from the next carry, is consistent.
void rtc_gettime(rtc_time_t* rtc_time)
{
    calendar_open();
    read_calendar(rtc_time);
    if (rtc_time->sec == 0)
        read_calendar(rtc_time);
    calendar_close();
}

void rtc_open(void (*isr)(void), uint8 tick_count)
{
    isr_slot(pISR_TICK) = isr;
    reg32(I_ISPC) = BIT_TICK;
    reg32(INTMSK) = reg32(INTMSK) & ~(BIT_GLOBAL | BIT_TICK);
    reg32(TICNT) = tick_count | TICNT_ENABLE;
}

// The global mask bit stays as it is: other sources may still be in use.
void rtc_close(void)
{
    reg32(TICNT) = TICNT_OFF;
    reg32(INTMSK) = reg32(INTMSK) | BIT_TICK;
    isr_slot(pISR_TICK) = isr_TICK_dummy;
}

}  // extern "C"
