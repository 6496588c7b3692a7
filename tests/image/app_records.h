// The application's shared records as the tests see them in the image's
// memory: field offsets of the ARM layout, read from the image's debug
// information (sim/kiosk/records.h), and small accessors.
#pragma once

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "board.h"
#include "records.h"

namespace kiosk_test {

// The layout of the product image (the test images share it).
inline const sim::kiosk::RecordLayout &records() { return sim::kiosk::records(firmware_path()); }

namespace rec {

// An offset into a record, looked up when first used.
struct Offset {
    uint32_t (*get)();
    operator uint32_t() const { return get(); }
};

// entry: plate[8], hour, min, fee (uint16).
inline constexpr Offset kEntrySize{[] { return records().entry.size; }};
inline constexpr Offset kEntryHour{[] { return records().entry.hour; }};
inline constexpr Offset kEntryMin{[] { return records().entry.min; }};
inline constexpr Offset kEntryFee{[] { return records().entry.fee; }};
// parking_t: entries[10], places, limit_tax, cost_per_hour.
inline constexpr Offset kPlaces{[] { return records().parking.places; }};
inline constexpr Offset kLimitTax{[] { return records().parking.limit_tax; }};
inline constexpr Offset kCostPerHour{[] { return records().parking.cost_per_hour; }};
// keypad_text_mbox: flag, can_write, counter, text[8].
inline constexpr Offset kKbFlag{[] { return records().keypad_text.flag; }};
inline constexpr Offset kKbCanWrite{[] { return records().keypad_text.can_write; }};
inline constexpr Offset kKbCounter{[] { return records().keypad_text.counter; }};
inline constexpr Offset kKbText{[] { return records().keypad_text.text; }};
// ticket_print_msg: flag, type, my_entry, change.
inline constexpr Offset kTicketEntry{[] { return records().ticket.my_entry; }};
inline constexpr Offset kTicketChange{[] { return records().ticket.change; }};
// deliver_entry_msg: flag, package.
inline constexpr Offset kDeliverPackage{[] { return records().deliver.package; }};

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
    return Entry{b.m().core().read_cstring(b.sym(sym) + off + records().entry.plate, 8), rd8(b, sym, off + rec::kEntryHour),
                 rd8(b, sym, off + rec::kEntryMin), rd16(b, sym, off + rec::kEntryFee)};
}
inline void write_entry(Board &b, const std::string &sym, uint32_t off, const Entry &e)
{
    const sim::kiosk::RecordLayout::Entry &at = records().entry;
    std::vector<uint8_t> raw(at.size, 0);
    std::memcpy(raw.data() + at.plate, e.plate.data(), std::min<size_t>(e.plate.size(), 7));
    raw[at.hour] = static_cast<uint8_t>(e.hour);
    raw[at.min] = static_cast<uint8_t>(e.min);
    raw[at.fee] = static_cast<uint8_t>(e.fee);
    raw[at.fee + 1] = static_cast<uint8_t>(e.fee >> 8);
    b.m().core().write_mem(b.sym(sym) + off, raw.data(), raw.size());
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
