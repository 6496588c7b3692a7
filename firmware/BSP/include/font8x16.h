// The 8x16 bitmap font of the LCD text: 256 glyphs of 16 rows, glyph c at
// font[c * 16], top row first, bit 7 the leftmost pixel, a set bit ink.
#pragma once

#include "common_types.h"

constexpr uint32 FONT_GLYPHS = 256;
constexpr uint32 FONT_ROWS = 16;    // rows per glyph, one byte each
constexpr uint32 FONT_COLUMNS = 8;  // columns per glyph, one bit each

extern "C" {

// Word-aligned, so that the drawing code may read four rows of a glyph at once.
alignas(4) extern const uint8 font[FONT_GLYPHS * FONT_ROWS];

}  // extern "C"
