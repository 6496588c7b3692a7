// The parking registry: append, delete with the gap closed, search.
#include "registry.h"

#include "helpers.h"

namespace {

// Occupied entries; a places count above MAXPLACES (never set by this
// firmware) reads as an empty registry rather than a negative count.
int occupied()
{
    return parking.places > MAXPLACES ? 0 : MAXPLACES - parking.places;
}

}  // namespace

extern "C" {

void add_entry(const entry my_entry)
{
    // No caller adds to a full registry (the transaction checks places
    // first); if one did, nothing is written beyond the ten records.
    if (parking.places == 0 || parking.places > MAXPLACES)
        return;
    entry &e = parking.entries[occupied()];
    e.hour = my_entry.hour;
    e.min = my_entry.min;
    e.fee = my_entry.fee;
    copy_string(keypad_text_mbox.text, e.plate);
    parking.places = parking.places - 1;
}

void delete_entry(int n)
{
    int c = occupied();
    // Only called with an index just found by search_plate; anything else
    // leaves the registry alone.
    if (n < 0 || n >= c)
        return;
    for (int i = n; i <= c - 2; ++i)
        parking.entries[i] = parking.entries[i + 1];
    parking.places = parking.places + 1;
}

int search_plate(const char *plate)
{
    boolean found = FALSE;
    uint8 i = 0;
    uint8 c = static_cast<uint8>(occupied());
    while (i < c && !found) {
        if (string_equals(parking.entries[i].plate, plate))
            found = TRUE;
        else
            i = i + 1;
    }
    return found ? i : -1;
}

void initialize_keypad_text_buffer(void)
{
    keypad_text_mbox.counter = 0;
    for (uint8 i = 0; i < PLATE_LENGTH; ++i)
        keypad_text_mbox.text[i] = PLATE_PLACEHOLDER;
}

}  // extern "C"
