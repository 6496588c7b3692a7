// Real-time clock: the calendar record, in plain binary values, and the
// driver that keeps it in the chip's clock as packed BCD.
#pragma once

#include "common_types.h"

typedef struct {
    uint8 sec;   // 0-59
    uint8 min;   // 0-59
    uint8 hour;  // 0-23
    uint8 mday;  // day of the month, 1-31
    uint8 wday;  // day of the week, 1 = Monday ... 7 = Sunday
    uint8 mon;   // 1-12
    uint8 year;  // two-digit year, 0-99
} rtc_time_t;

static_assert(sizeof(rtc_time_t) == 7, "seven one-byte fields");

// The calendar rtc_init starts the clock at, as register contents (BCD):
// year 13, January, day 1, day of week 3, 00:00:00.
constexpr uint8 INITYEAR = 0x13;
constexpr uint8 INITMON  = 0x01;
constexpr uint8 INITDAY  = 0x01;  // day of the month
constexpr uint8 INITDATE = 0x03;  // day of the week
constexpr uint8 INITHOUR = 0x00;
constexpr uint8 INITMIN  = 0x00;
constexpr uint8 INITSEC  = 0x00;

extern "C" {

void rtc_init(void);
void rtc_puttime(rtc_time_t* rtc_time);
void rtc_gettime(rtc_time_t* rtc_time);

// The periodic tick: `isr` runs every (tick_count + 1) / 128 s and clears
// BIT_TICK in I_ISPC itself. tick_count is not masked: above 127 its own
// bit 7 merges with the enable bit.
void rtc_open(void (*isr)(void), uint8 tick_count);
void rtc_close(void);

}  // extern "C"
