// The resistive touch panel over the LCD: driven on PE4-PE7, read on ADC
// inputs 0 and 1, touch detected on PG2. Positions are screen pixels, x 0-319
// from the left, y 0-239 from the top.
#pragma once

#include "common_types.h"

constexpr uint8 TS_OK      = 1;
constexpr uint8 TS_TIMEOUT = 0xFE;
constexpr uint8 TS_FAILURE = 0xFF;  // only ts_getpos_if_touched returns it

// Half-size in pixels of the window accepted around the calibration cross.
constexpr uint16 PX_ERROR = 5;

extern "C" {

// Sets up the pins, the LCD and the ADC, then runs the calibration dialog on
// the LCD until an operator has touched its marks well enough; leaves the
// panel and the LCD off.
void ts_init(void);
void ts_on(void);
void ts_off(void);
uint8 ts_status(void);

// 1 while the screen is touched; never waits.
uint8 ts_pressed(void);

// Waits for a touch, samples it 30 ms after it is seen, stores its position,
// then waits for the release and 100 ms more. Waits without limit.
void ts_getpos(uint16* x, uint16* y);
// The same, and *ms receives how long the screen was touched (saturates at
// 6553). Uses timer 3, as the keypad's timed reads do: one at a time.
void ts_getpostime(uint16* x, uint16* y, uint16* ms);
// The same as ts_getpos, but TS_TIMEOUT unless the touch both starts and ends
// within ms milliseconds (at most 6553); *x and *y are 0 if no touch was read.
uint8 ts_timeout_getpos(uint16* x, uint16* y, uint16 ms);

// For a poller that has seen ts_pressed() and comes back to read the touch
// later (the kiosk's touch task, one period on): if the screen is no longer
// touched the tap is dropped and TS_FAILURE comes back at once, *x and *y
// untouched, instead of waiting for the next touch and holding the caller
// until someone touches the screen again. Otherwise exactly ts_getpos, and
// TS_OK.
uint8 ts_getpos_if_touched(uint16* x, uint16* y);

void ts_open(void (*isr)(void));
void ts_close(void);

}  // extern "C"
