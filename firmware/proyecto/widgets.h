// The kiosk's drawing widgets on the LCD frame buffer: buttons, the warning
// sign and the tick, the grey-scale icons, the clock, the dates and prices.
// Every widget draws at once and keeps nothing between calls.
#pragma once

#include "common_types.h"
#include "proyecto.h"

// Room for the longest price text, "$99.99", and its terminator.
constexpr uint32 PRICE_TEXT_SIZE = 7;

extern "C" {

// Name tables, index 0 = Monday / January.
extern const char *const days_es[7];
extern const char *const days_en[7];
extern const char *const months_es[12];
extern const char *const months_en[12];

// One-bit 16x16 bitmaps: element i is row i, bit 15 the leftmost pixel.
extern const uint16 exclamation_sign_bytes[16];
extern const uint16 tick_sign_bytes[16];

// Grey-scale bitmaps, 16 pixels a row, the left pixel in the high nibble;
// grey level 0 is transparent.
extern const uint8 parking_sign_bytes[16][8];
extern const uint8 start_icon_bytes[14][8];
extern const uint8 checkout_icon_bytes[13][8];

// Text first, then the frame, both in BLACK.
void plot_button(const button_t *button);
// The same in BLACK when is_highlighted, in DARKGRAY otherwise.
void plot_button_highlighted(const button_highlight_t *button);

void lcd_print_ex(uint16 x, uint16 y, uint8 color);
void lcd_print_tick(uint16 x, uint16 y, uint8 color);
void lcd_print_tick_x2(uint16 x, uint16 y, uint8 color);

// height x width pixels of bitmap, each drawn as a multiplier x multiplier
// block; multiplier is a power of two.
void lcd_print_p(uint16 x, uint16 y, uint8 height, uint8 width, uint8 multiplier,
                 const uint8 (*bitmap)[8]);

// HH:MM from BCDHOUR and BCDMIN.
void plot_clock(uint16 x, uint16 y, uint8 color, boolean _double);
// "Www,DD Mmm": weekday and month names from rtc_time, day from BCDDAY.
void plot_date(uint16 x, uint16 y, uint8 color, boolean _double);
// DD/MM/YY from BCDDAY, BCDMON and BCDYEAR.
void plot_bcd_date(uint16 x, uint16 y, uint8 color, boolean _double);
// money: cents as four BCD digits (bin_to_bcd16); "$d.dd" or "$dd.dd".
void plot_price(uint16 x, uint16 y, uint8 color, boolean _double, uint16 money);

// The text plot_price draws, into text (PRICE_TEXT_SIZE bytes); returns its
// length. For screens that put an amount inside a longer line.
uint32 format_price(uint16 money, string text);

}  // extern "C"
