// The 320x240 four-bit grey LCD: controller set-up and the drawing
// primitives on its frame buffer.
#pragma once

#include "common_types.h"

constexpr uint16 LCD_WIDTH = 320;
constexpr uint16 LCD_HEIGHT = 240;
constexpr uint32 LCD_BUFFER_SIZE = LCD_WIDTH * LCD_HEIGHT / 2;

// Grey levels: 0 is no ink, 15 full ink.
constexpr uint8 WHITE = 0x0;
constexpr uint8 LIGHTGRAY = 0x5;
constexpr uint8 DARKGRAY = 0xa;
constexpr uint8 BLACK = 0xf;

extern "C" {

// The frame buffer the controller scans by DMA, in section .lcdbuffer.
extern uint8 lcd_buffer[LCD_BUFFER_SIZE];

void lcd_init(void);
void lcd_on(void);
void lcd_off(void);
uint8 lcd_status(void);
void lcd_clear(void);

void lcd_putpixel(uint16 x, uint16 y, uint8 c);
uint8 lcd_getpixel(uint16 x, uint16 y);
void lcd_draw_hline(uint16 xleft, uint16 xright, uint16 y, uint8 color, uint16 width);
void lcd_draw_vline(uint16 yup, uint16 ydown, uint16 x, uint8 color, uint16 width);
void lcd_draw_box(uint16 xleft, uint16 yup, uint16 xright, uint16 ydown, uint8 color, uint16 width);

void lcd_putchar(uint16 x, uint16 y, uint8 color, char ch);
void lcd_puts(uint16 x, uint16 y, uint8 color, const char *s);
void lcd_putint(uint16 x, uint16 y, uint8 color, int32 i);
void lcd_puthex(uint16 x, uint16 y, uint8 color, uint32 i);
void lcd_putchar_x2(uint16 x, uint16 y, uint8 color, char ch);
void lcd_puts_x2(uint16 x, uint16 y, uint8 color, const char *s);
void lcd_putint_x2(uint16 x, uint16 y, uint8 color, int32 i);
void lcd_puthex_x2(uint16 x, uint16 y, uint8 color, uint32 i);

void lcd_putWallpaper(uint8 *bmp);

}  // extern "C"

// The application's bitmaps, transparent where they have no ink: such
// pixels keep what is under them. Clipped like every drawing above.
// `lines` lines from (x, y) of 16 columns, each 1 << scale_shift pixels
// wide; line i shows rows[i >> scale_shift], whose bit 15 - j is column j,
// ink of `color` when set.
void lcd_draw_bit_rows(uint16 x, uint16 y, uint8 color, const uint16 *rows, uint32 lines, uint32 scale_shift);
// `height` rows of `width` grey pixels (the high nibble of a row's first
// byte first), every pixel a `multiplier` x `multiplier` block (a power of
// two). Level 0 is no ink.
void lcd_draw_nibble_rows(uint16 x, uint16 y, const uint8 (*rows)[8], uint32 height, uint32 width,
                          uint32 multiplier);
