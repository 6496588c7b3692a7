// The application's shared records as the tests see them in the image's
// memory: field offsets of the ARM layout and small accessors.
#pragma once

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

#include "board.h"

namespace kiosk_test {
namespace rec {

// entry: plate[8], hour, min, fee (uint16).
constexpr uint32_t kEntrySize = 12;
constexpr uint32_t kEntryHour = 8, kEntryMin = 9, kEntryFee = 10;
// parking_t: entries[10], places, limit_tax, cost_per_hour.
constexpr uint32_t kPlaces = 120, kLimitTax = 121, kCostPerHour = 122;
// keypad_text_mbox: flag, can_write, counter, text[8].
constexpr uint32_t kKbFlag = 0, kKbCanWrite = 1, kKbCounter = 2, kKbText = 3;
// ticket_print_msg: flag, type, my_entry, change.
constexpr uint32_t kTicketEntry = 2, kTicketChange = 14;
// deliver_entry_msg: flag, package.
constexpr uint32_t kDeliverPackage = 2;

}  // namespace rec

inline uint8_t rd8(Board &b, const std::string &sym, uint32_t off = 0)
{
    return b.m().core().read8(b.sym(sym) + off);
}
inline uint16_t rd16(Board &b, const std::string &sym, uint32_t off)
{
    uint16_t v = 0;
    b.m().core().read_mem(b.sym(sym) + off, &v, 2);
    return v;
}
inline void wr8(Board &b, const std::string &sym, uint32_t off, uint8_t v)
{
    b.m().core().write_mem(b.sym(sym) + off, &v, 1);
}
inline void wr16(Board &b, const std::string &sym, uint32_t off, uint16_t v)
{
    b.m().core().write_mem(b.sym(sym) + off, &v, 2);
}
inline void wr_text(Board &b, const std::string &sym, uint32_t off, const std::string &s)
{
    b.m().core().write_mem(b.sym(sym) + off, s.c_str(), s.size() + 1);
}
inline std::string rd_text(Board &b, const std::string &sym, uint32_t off)
{
    return b.m().core().read_cstring(b.sym(sym) + off, 64);
}

// One registration as stored in the image.
struct Entry {
    std::string plate;
    int hour, min, fee;
    bool operator==(const Entry &o) const
    {
        return plate == o.plate && hour == o.hour && min == o.min && fee == o.fee;
    }
};
inline std::ostream &operator<<(std::ostream &os, const Entry &e)
{
    return os << "{" << e.plate << " " << e.hour << ":" << e.min << " fee " << e.fee << "}";
}

inline Entry read_entry(Board &b, const std::string &sym, uint32_t off)
{
    return Entry{b.m().core().read_cstring(b.sym(sym) + off, 8), rd8(b, sym, off + rec::kEntryHour),
                 rd8(b, sym, off + rec::kEntryMin), rd16(b, sym, off + rec::kEntryFee)};
}
inline void write_entry(Board &b, const std::string &sym, uint32_t off, const Entry &e)
{
    uint8_t raw[rec::kEntrySize] = {};
    std::memcpy(raw, e.plate.data(), std::min<size_t>(e.plate.size(), 7));
    raw[rec::kEntryHour] = static_cast<uint8_t>(e.hour);
    raw[rec::kEntryMin] = static_cast<uint8_t>(e.min);
    raw[rec::kEntryFee] = static_cast<uint8_t>(e.fee);
    raw[rec::kEntryFee + 1] = static_cast<uint8_t>(e.fee >> 8);
    b.m().core().write_mem(b.sym(sym) + off, raw, sizeof raw);
}

// rtc_time: sec, min, hour, mday, wday, mon, year.
inline void set_rtc_time(Board &b, int hour, int min, int mday, int mon, int year, int wday = 1)
{
    uint8_t t[7] = {0, static_cast<uint8_t>(min), static_cast<uint8_t>(hour),
                    static_cast<uint8_t>(mday), static_cast<uint8_t>(wday),
                    static_cast<uint8_t>(mon), static_cast<uint8_t>(year)};
    b.m().core().write_mem(b.sym("rtc_time"), t, sizeof t);
}

}  // namespace kiosk_test
