// Real-time clock: the calendar record, in plain binary values.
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
