// The LCD driver's drawing on its frame buffer, as lcd.cpp calls it. Two
// rasterisers implement it and every image links one of them:
// word_wise.cpp, the product's, stores whole words wherever a run covers
// all eight pixels of one; per_pixel.cpp does one read-modify-write of one
// nibble per pixel, as the pixel-store rule reads, and is the reference
// the other is compared and measured against. Both leave exactly the same
// frame buffer after any drawing sequence.
//
// Coordinates are 32-bit: a line or a string that runs past x or y = 65535
// keeps running off the screen instead of wrapping back onto it. A pixel
// off the screen is dropped, the rest is drawn.
#pragma once

#include "font8x16.h"
#include "lcd.h"

namespace lcd_raster {

constexpr uint32 BYTES_PER_LINE = LCD_WIDTH / 2;
constexpr uint32 HIGH_NIBBLE = 4;  // shift of the even pixel of a byte
constexpr uint8 NIBBLE = 0xF;

constexpr uint32 CELL_W = FONT_COLUMNS;
constexpr uint32 CELL_H = FONT_ROWS;
constexpr uint32 GLYPH_TOP_BIT = 0x80;  // column 0 of a glyph row

constexpr uint32 BIT_ROW_COLUMNS = 16;  // columns of a line of lcd_draw_bit_rows

// The whole buffer WHITE.
void clear(void);
// Every pixel of the rectangle x0..x1, y0..y1, both ends included; none
// when x0 > x1 or y0 > y1. Lines and frames are drawn as such rectangles.
void fill(int32 x0, int32 y0, int32 x1, int32 y1, uint8 color);
// Opaque character cells: 8x16, and 16x32 with every font pixel a 2x2 block.
void cell(uint32 x, uint32 y, uint8 color, char ch);
void cell_x2(uint32 x, uint32 y, uint8 color, char ch);
// The cells of s side by side, up to its terminator; no wrapping, no
// control characters.
void text(uint32 x, uint32 y, uint8 color, const char* s);
void text_x2(uint32 x, uint32 y, uint8 color, const char* s);
// The transparent bitmaps of lcd_draw_bit_rows and lcd_draw_nibble_rows,
// as lcd.h describes them.
void bit_rows(uint32 x, uint32 y, uint8 color, const uint16* rows, uint32 lines, uint32 scale_shift);
void nibble_rows(uint32 x, uint32 y, const uint8 (*rows)[8], uint32 height, uint32 width, uint32 multiplier);

inline bool on_screen(uint32 x, uint32 y)
{
    return x < LCD_WIDTH && y < LCD_HEIGHT;
}

// The pixel-store rule, for a pixel known to be on the screen.
inline void store_pixel(uint32 x, uint32 y, uint8 c)
{
    uint8* b = &lcd_buffer[x / 2 + y * BYTES_PER_LINE];
    uint32 s = (x & 1) ? 0 : HIGH_NIBBLE;
    *b = static_cast<uint8>((*b & ~(NIBBLE << s)) | (c << s));
}

// Every pixel drawn one at a time goes through here.
inline void put_pixel(uint32 x, uint32 y, uint8 c)
{
    if (on_screen(x, y))
        store_pixel(x, y, c);
}

inline const uint8* glyph(char ch)
{
    return &font[static_cast<uint8>(ch) * FONT_ROWS];
}

}  // namespace lcd_raster
