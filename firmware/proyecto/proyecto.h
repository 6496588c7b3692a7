// The kiosk application's shared records: the parking registry, the
// language, the calendar copy and the eight mailboxes between the tasks.
#pragma once

#include <stddef.h>

#include "common_types.h"
#include "rtc.h"

constexpr uint8 MAXPLACES = 10;

// One registration.
typedef struct {
    char plate[8];  // 7 characters from '0'-'9' and 'A'-'E', NUL-terminated
    uint8 hour;     // expiry of the paid time, 0-23
    uint8 min;      // 0-59
    uint16 fee;     // due for the booked hours, cents
} entry;

// The registry: occupied entries packed at the front.
typedef struct {
    entry entries[MAXPLACES];
    uint8 places;         // FREE places
    uint8 limit_tax;      // surcharge per counted overdue hour, cents
    uint8 cost_per_hour;  // cents
} parking_t;

// A touch button.
typedef struct {
    uint16 x1, y1;          // top-left corner of the frame
    uint16 x2, y2;          // bottom-right corner
    uint8 width;            // frame line width, pixels
    uint16 text_x, text_y;  // caption's top-left corner
    boolean _double;        // caption drawn double size
    string text;
    void (*on_press)(void);
} button_t;

typedef struct {
    button_t properties;
    boolean is_highlighted;  // TRUE: drawn black and active; FALSE: dark grey
} button_highlight_t;

// Mailboxes: the producer fills the data and raises flag in one task step;
// the consumer acts only on a raised flag and clears it.
typedef struct {
    uint8 cents;  // last coin: 10, 20, 50 or 100
    boolean flag;
} mbox1;

typedef struct {
    uint16 x;
    uint16 y;
    boolean flag;
} mbox2;

typedef struct {
    boolean flag;
    boolean accept;  // TRUE: exact payment, nothing returned
} mbox3;

typedef struct {
    boolean flag;
    char next_task;  // 'A' register, 'B' check out, 0xFF before the first choice
} mbox4;

typedef struct {
    boolean flag;       // the plate changed since mainTask last looked
    boolean can_write;  // the keypad may edit the plate
    uint8 counter;      // characters typed, 0-7
    char text[8];       // 7 positions ('_' = empty) and NUL
} mbox5;

typedef struct {
    boolean flag;  // '+' enabled: more hours may be added
    uint8 hours;
} mbox6;

typedef struct {
    boolean flag;
    entry package;
} mbox7;

typedef struct {
    boolean flag;
    boolean type;  // FALSE admission ticket, TRUE payment ticket
    entry my_entry;
    uint16 change;  // cents returned, 0 when none
} mbox8;

static_assert(sizeof(entry) == 12, "entry layout");
static_assert(offsetof(entry, hour) == 8 && offsetof(entry, fee) == 10, "entry layout");
static_assert(offsetof(parking_t, places) == 120 && offsetof(parking_t, cost_per_hour) == 122,
              "parking_t layout");
static_assert(offsetof(button_t, width) == 8 && offsetof(button_t, text_x) == 10 &&
              offsetof(button_t, _double) == 14, "button_t layout");
static_assert(offsetof(mbox2, flag) == 4, "mbox2 layout");
static_assert(offsetof(mbox5, text) == 3 && sizeof(mbox5) == 11, "mbox5 layout");
static_assert(offsetof(mbox7, package) == 2, "mbox7 layout");
static_assert(offsetof(mbox8, my_entry) == 2 && offsetof(mbox8, change) == 14, "mbox8 layout");
#if defined(__arm__)
static_assert(offsetof(button_t, text) == 16 && sizeof(button_t) == 24, "button_t layout");
static_assert(offsetof(button_highlight_t, is_highlighted) == 24, "button_highlight_t layout");
#endif

extern "C" {

extern parking_t parking;
extern boolean language;  // FALSE Spanish, TRUE English
extern rtc_time_t rtc_time;

extern mbox1 coinAcceptorMsg;
extern mbox2 tsPressedMsg;
extern mbox3 coinsMoverMsg;
extern mbox4 select_option_mbox;
extern mbox5 keypad_text_mbox;
extern mbox6 hour_selector_msg;
extern mbox7 deliver_entry_msg;
extern mbox8 ticket_print_msg;

}  // extern "C"
