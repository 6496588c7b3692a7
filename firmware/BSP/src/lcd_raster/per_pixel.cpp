// The reference rasteriser: every drawing operation is the plain rule, one
// read-modify-write of one nibble per pixel, with nothing gathered into
// words. The images built with it are what the word-wise drawing of the
// product is compared and measured against.
#include "lcd_raster.h"

namespace lcd_raster {

namespace {

// One opaque character cell, pixel by pixel; scale 1 or 2.
template <uint32 scale>
void put_cell_pixels(uint32 x, uint32 y, uint8 color, char ch)
{
    const uint8* g = glyph(ch);
    for (uint32 r = 0; r < CELL_H * scale; ++r)
        for (uint32 k = 0; k < CELL_W * scale; ++k)
            put_pixel(x + k, y + r, (g[r / scale] & (GLYPH_TOP_BIT >> (k / scale))) ? color : WHITE);
}

// A line of `columns` bitmap columns from (x, y), each `repeat` pixels
// wide, their levels taken from next() left to right; a level 0 leaves its
// pixels as they were.
template <typename Next>
void transparent_row(uint32 x, uint32 y, uint32 columns, uint32 repeat, Next next)
{
    for (uint32 j = 0; j < columns; ++j) {
        uint8 v = next();
        for (uint32 t = 0; t < repeat; ++t, ++x)
            if (v != 0)
                put_pixel(x, y, v);
    }
}

}  // namespace

// Byte by byte, as the rule reads: the compiler is not let to turn the loop
// into word stores, which would make this reference build no reference.
__attribute__((optimize("no-tree-loop-vectorize"))) void clear(void)
{
    for (uint32 i = 0; i < LCD_BUFFER_SIZE; ++i)
        lcd_buffer[i] = WHITE;
}

void fill(int32 x0, int32 y0, int32 x1, int32 y1, uint8 color)
{
    for (int32 y = y0; y <= y1; ++y)
        for (int32 x = x0; x <= x1; ++x)
            put_pixel(x, y, color);
}

void cell(uint32 x, uint32 y, uint8 color, char ch)
{
    put_cell_pixels<1>(x, y, color, ch);
}

void cell_x2(uint32 x, uint32 y, uint8 color, char ch)
{
    put_cell_pixels<2>(x, y, color, ch);
}

void text(uint32 x, uint32 y, uint8 color, const char* s)
{
    for (; *s != '\0'; ++s, x += CELL_W)
        cell(x, y, color, *s);
}

void text_x2(uint32 x, uint32 y, uint8 color, const char* s)
{
    for (; *s != '\0'; ++s, x += 2 * CELL_W)
        cell_x2(x, y, color, *s);
}

#include "bitmap_rows.h"

}  // namespace lcd_raster
