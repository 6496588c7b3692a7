// Opening hours of the car park: Monday to Friday 9:00-21:59, Saturday and
// Sunday 9:00-15:59. The welcome screen and the transaction apply this one
// rule.
#pragma once

#include "common_types.h"

constexpr uint8 OPENING_HOUR = 9;
constexpr uint8 WORKDAY_CLOSING_HOUR = 21;
constexpr uint8 WEEKEND_CLOSING_HOUR = 15;

// Weekdays 1..5 are working days; 6, 7 and any other value (an unset 0)
// count as weekend.
constexpr bool is_working_day(uint8 wday) { return wday >= 1 && wday <= 5; }

// The last hour of the day in which the car park is open.
constexpr uint8 closing_hour(uint8 wday)
{
    return is_working_day(wday) ? WORKDAY_CLOSING_HOUR : WEEKEND_CLOSING_HOUR;
}

constexpr bool is_closed(uint8 wday, uint8 hour)
{
    return hour < OPENING_HOUR || hour > closing_hour(wday);
}

static_assert(is_closed(1, 8) && !is_closed(1, 9) && !is_closed(5, 21) && is_closed(5, 22));
static_assert(!is_closed(6, 15) && is_closed(6, 16) && is_closed(0, 16) && !is_closed(7, 9));
