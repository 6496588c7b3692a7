// The application's shared records as the image lays them out, read from
// its debug information: the registry, the mailboxes the tools look into,
// and the transaction task's own state. Nothing here is copied by hand from
// the firmware's headers, and nothing reads a mangled name.
#pragma once

#include <cstdint>
#include <string>

#include "debug_info.h"
#include "evaluation_board.h"

namespace sim::kiosk {

struct RecordLayout {
    // entry: one registration.
    struct Entry {
        uint32_t size, plate, hour, min, fee;
    } entry;
    // parking_t: the registry (the record `parking`).
    struct Parking {
        uint32_t entries, places, limit_tax, cost_per_hour;
    } parking;
    // mbox5: the plate being typed (keypad_text_mbox).
    struct KeypadText {
        uint32_t flag, can_write, counter, text;
    } keypad_text;
    // mbox6: the hour selection (hour_selector_msg).
    struct HourSelector {
        uint32_t flag, hours;
    } hour_selector;
    // mbox7: a registration to store (deliver_entry_msg).
    struct Deliver {
        uint32_t flag, package;
    } deliver;
    // mbox8: a ticket to print (ticket_print_msg).
    struct Ticket {
        uint32_t flag, type, my_entry, change;
    } ticket;
    // transaction: mainTask's state, a static of mainTask.
    struct Transaction {
        uint32_t address;  // of the static itself
        uint32_t state, ticks, credit, index;
    } transaction;

    // Throws std::runtime_error naming the first type, member or static
    // the debug information lacks.
    static RecordLayout read(const DebugInfo &d, const std::string &image);
};

// The layout of the image at `image_path`, read once per image.
const RecordLayout &records(const std::string &image_path);
inline const RecordLayout &records(const Board &m) { return records(m.image().path()); }

}  // namespace sim::kiosk
