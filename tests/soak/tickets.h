// The tickets the kiosk prints on its console, read back: the admission
// ticket of a new registration and the payment ticket of a check-out, in
// Spanish and in English.
#pragma once

#include <string>
#include <vector>

namespace kiosk_test {

struct Ticket {
    bool payment = false;  // false: admission ticket
    bool english = false;
    std::string plate;
    int hour = 0, min = 0;            // admission: the expiry; payment: the time printed
    int mday = 0, mon = 0, year = 0;  // the date printed
    int amount = 0;                   // admission: the fee; payment: the total charged
    int change = 0;                   // payment: the change line's amount, 0 without one
    bool change_line = false;
};

// Reads the complete tickets in `text` from `pos` on and moves `pos` past
// them. Stops, leaving `pos` at its start, at a ticket not yet complete.
// Anything that is not a ticket is an error: false, with `error` saying what
// was found where (pos is then at the offending line).
bool read_tickets(const std::string &text, size_t &pos, std::vector<Ticket> &out,
                  std::string &error);

}  // namespace kiosk_test
