// The registry of parked vehicles (in RAM only) and the plate text buffer.
//
// The occupied entries are packed at the front of parking.entries, oldest
// first: indexes 0 .. MAXPLACES - parking.places - 1. parking.places counts
// the FREE places.
#pragma once

#include "proyecto.h"

extern "C" {

// Appends a registration: expiry and fee from my_entry, the plate from
// keypad_text_mbox.text (the new-registration path leaves my_entry.plate
// empty). One free place fewer. With no free place it does nothing.
void add_entry(const entry my_entry);

// Removes entry n; the later ones move down one index, keeping their order.
// One free place more. An index outside the occupied range does nothing.
void delete_entry(int n);

// Index of the first (oldest) occupied entry whose plate equals plate, or -1.
int search_plate(const char *plate);

// counter = 0 and the seven plate positions back to '_'; the terminator,
// flag and can_write are left as they are.
void initialize_keypad_text_buffer(void);

}  // extern "C"

constexpr char PLATE_PLACEHOLDER = '_';
constexpr uint8 PLATE_LENGTH = 7;
