// The board's 16-key matrix keypad (keys 0-9 and A-F), polled.
#pragma once

#include "common_types.h"

// Scan codes: the key labelled n (a hexadecimal digit) has code n.
constexpr uint8 KEYPAD_KEY0 = 0x0;
constexpr uint8 KEYPAD_KEY1 = 0x1;
constexpr uint8 KEYPAD_KEY2 = 0x2;
constexpr uint8 KEYPAD_KEY3 = 0x3;
constexpr uint8 KEYPAD_KEY4 = 0x4;
constexpr uint8 KEYPAD_KEY5 = 0x5;
constexpr uint8 KEYPAD_KEY6 = 0x6;
constexpr uint8 KEYPAD_KEY7 = 0x7;
constexpr uint8 KEYPAD_KEY8 = 0x8;
constexpr uint8 KEYPAD_KEY9 = 0x9;
constexpr uint8 KEYPAD_KEYA = 0xA;
constexpr uint8 KEYPAD_KEYB = 0xB;
constexpr uint8 KEYPAD_KEYC = 0xC;
constexpr uint8 KEYPAD_KEYD = 0xD;
constexpr uint8 KEYPAD_KEYE = 0xE;
constexpr uint8 KEYPAD_KEYF = 0xF;

constexpr uint8 KEYPAD_FAILURE = 0xFF;  // no key found by a scan
constexpr uint8 KEYPAD_TIMEOUT = 0xFE;  // keypad_timeout_getchar ran out of time

extern "C" {

void keypad_init(void);

// Neither waits: 1 while any key is down; the code of the key down now (the
// lowest if several are), or KEYPAD_FAILURE.
uint8 keypad_pressed(void);
uint8 keypad_scan(void);

// Wait for a key, debounce, scan, wait for its release and 100 ms more. A key
// already gone when it is scanned gives KEYPAD_FAILURE.
uint8 keypad_getchar(void);
// The same, and *ms receives how long the key was held (saturates at 6553).
// Uses timer 3, as the touch screen's timed reads do: one at a time.
uint8 keypad_getchartime(uint16* ms);
// The same, but KEYPAD_TIMEOUT unless the press and the release both come
// within ms milliseconds of the call (ms at most 6553; 0 times out at once).
uint8 keypad_timeout_getchar(uint16 ms);

void keypad_open(void (*isr)(void));
void keypad_close(void);

}  // extern "C"
