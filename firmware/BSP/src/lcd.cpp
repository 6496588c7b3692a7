#include "lcd.h"

#include "lcd_raster/lcd_raster.h"
#include "number_text.h"
#include "power.h"
#include "s3c44b0x.h"

// The drawing itself is done by the rasteriser that the image links (see
// lcd_raster/lcd_raster.h): the word-wise one in the product, the per-pixel
// reference in the images it is compared against.

extern "C" {

// All zero (white) at start: like .bss, its section is not part of the
// loaded image, and whatever loads the image hands that memory over cleared.
__attribute__((section(".lcdbuffer"), aligned(4))) uint8 lcd_buffer[LCD_BUFFER_SIZE];

}  // extern "C"

namespace {

// ---------------------------------------------------------------------------
// Controller set-up values.

constexpr uint32 PCOND_LCD_SIGNALS = 0xAAAA;  // PD0..PD7: function 10, the LCD interface
constexpr uint32 PUPD_ALL_OFF = 0xFF;          // no pull-ups on the LCD pins

constexpr uint32 DITHMODE_GREY = 0x12210;
constexpr uint32 DP1_2_PATTERN = 0xA5A5;
constexpr uint32 DP4_7_PATTERN = 0xBA5DA65;
constexpr uint32 DP3_5_PATTERN = 0xA5A5F;
constexpr uint32 DP2_3_PATTERN = 0xD6B;
constexpr uint32 DP5_7_PATTERN = 0xEB7B5ED;
constexpr uint32 DP3_4_PATTERN = 0x7DBE;
constexpr uint32 DP4_5_PATTERN = 0x7EBDF;
constexpr uint32 DP6_7_PATTERN = 0x7FDFBFE;
constexpr uint32 LUT_UNUSED = 0;  // the colour tables mean nothing in grey mode

constexpr uint32 LCDCON2_HOZVAL_SHIFT = 10;
constexpr uint32 LCDCON2_320x240 = ((LCD_WIDTH / 4 - 1) << LCDCON2_HOZVAL_SHIFT) | (LCD_HEIGHT - 1);
static_assert(LCDCON2_320x240 == 0x13CEF, "HOZVAL 79 (four pixels per VD clock), LINEVAL 239");

constexpr uint32 LCDCON3_NO_SELF_REFRESH = 0;

constexpr uint32 LCDSADDR1_MODESEL_GREY16 = 2u << 27;  // 4 bits per pixel, 16 grey levels
constexpr uint32 LCDSADDR2_BSWP = 1u << 29;            // the byte at the lower address is shown first
constexpr uint32 LCD_BANK_OFFSET_MASK = 0x3FFFFF;      // address bits 21..0: the offset inside the 4 MB bank
static_assert(LCDSADDR1_MODESEL_GREY16 == 0x10000000 && LCDSADDR2_BSWP == 0x20000000, "LCDSADDR bits");

constexpr uint32 HALF_WORDS_PER_LINE = LCD_WIDTH / 4;  // PAGEWIDTH, OFFSIZE 0: lines follow without gaps
constexpr uint32 LCDSADDR3_PAGE = HALF_WORDS_PER_LINE;
static_assert(LCDSADDR3_PAGE == 0x50, "80 half-words per line");

// CLKVAL 28, shortest line pulse and delay, 4-bit single-scan panel, no
// inversions, video off.
constexpr uint32 LCDCON1_CLKVAL_SHIFT = 12;
constexpr uint32 LCDCON1_DISMODE_SHIFT = 5;
constexpr uint32 LCDCON1_CLKVAL = 28;
constexpr uint32 LCDCON1_DISMODE_4BIT_SINGLE = 1;
constexpr uint32 LCDCON1_SETUP =
    (LCDCON1_CLKVAL << LCDCON1_CLKVAL_SHIFT) | (LCDCON1_DISMODE_4BIT_SINGLE << LCDCON1_DISMODE_SHIFT);
static_assert(LCDCON1_SETUP == 0x1C020, "LCDCON1 set-up");
constexpr uint32 LCDCON1_ENVID = 1u << 0;  // video output enable

// Bytes 10..13 of a BMP file: where its pixel array starts.
constexpr uint32 BMP_PIXEL_OFFSET_AT = 10;

// ON while the video output is enabled. Shared by lcd_on, lcd_off and
// lcd_status, so it lives here rather than inside one of them.
uint8 state;

// The number of rings of a frame: `width`, but never more than it takes to
// fill the rectangle. Once the edges would cross, the frame is solid and
// drawing stops, so an over-wide frame ends and never reaches outside its
// own rectangle. An inverted rectangle (its left edge right of its right
// one, or its top below its bottom) has no ring at all.
uint32 frame_rings(uint32 xleft, uint32 yup, uint32 xright, uint32 ydown, uint32 width)
{
    if (xleft > xright || yup > ydown)
        return 0;
    uint32 n = width;
    uint32 across = (xright - xleft) / 2 + 1;
    uint32 down = (ydown - yup) / 2 + 1;
    if (n > across)
        n = across;
    if (n > down)
        n = down;
    return n;
}

}  // namespace

extern "C" {

void lcd_init(void)
{
    power_on(LCD);
    reg32(PCOND) = PCOND_LCD_SIGNALS;
    reg32(PUPD) = PUPD_ALL_OFF;
    reg32(DITHMODE) = DITHMODE_GREY;
    reg32(DP1_2) = DP1_2_PATTERN;
    reg32(DP4_7) = DP4_7_PATTERN;
    reg32(DP3_5) = DP3_5_PATTERN;
    reg32(DP2_3) = DP2_3_PATTERN;
    reg32(DP5_7) = DP5_7_PATTERN;
    reg32(DP3_4) = DP3_4_PATTERN;
    reg32(DP4_5) = DP4_5_PATTERN;
    reg32(DP6_7) = DP6_7_PATTERN;
    reg32(REDLUT) = LUT_UNUSED;
    reg32(GREENLUT) = LUT_UNUSED;
    reg32(BLUELUT) = LUT_UNUSED;
    reg32(LCDCON2) = LCDCON2_320x240;
    reg32(LCDCON3) = LCDCON3_NO_SELF_REFRESH;
    // The controller keeps the bank (address bits 27..22) once and only bits
    // 21..1 of the start and end, so the buffer must not cross a 4 MB bank;
    // the link script keeps the image well inside the first bank of SDRAM.
    uint32 start = reinterpret_cast<uint32>(lcd_buffer);
    reg32(LCDSADDR1) = LCDSADDR1_MODESEL_GREY16 | (start >> 1);
    reg32(LCDSADDR2) = LCDSADDR2_BSWP | (((start + LCD_BUFFER_SIZE) & LCD_BANK_OFFSET_MASK) >> 1);
    reg32(LCDSADDR3) = LCDSADDR3_PAGE;
    reg32(LCDCON1) = LCDCON1_SETUP;
    lcd_off();
}

void lcd_on(void)
{
    reg32(LCDCON1) = reg32(LCDCON1) | LCDCON1_ENVID;
    state = ON;
}

void lcd_off(void)
{
    reg32(LCDCON1) = reg32(LCDCON1) & ~LCDCON1_ENVID;
    state = OFF;
}

uint8 lcd_status(void)
{
    return state;
}

void lcd_clear(void)
{
    lcd_raster::clear();
}

void lcd_putpixel(uint16 x, uint16 y, uint8 c)
{
    lcd_raster::put_pixel(x, y, c);
}

// Off the screen there is nothing to read: such a pixel reads as WHITE, the
// colour of the panel's background.
uint8 lcd_getpixel(uint16 x, uint16 y)
{
    using namespace lcd_raster;
    if (!on_screen(x, y))
        return WHITE;
    uint32 s = (x & 1) ? 0 : HIGH_NIBBLE;
    return static_cast<uint8>((lcd_buffer[x / 2 + y * BYTES_PER_LINE] >> s) & NIBBLE);
}

void lcd_draw_hline(uint16 xleft, uint16 xright, uint16 y, uint8 color, uint16 width)
{
    if (width != 0)
        lcd_raster::fill(xleft, y, xright, y + width - 1, color);
}

void lcd_draw_vline(uint16 yup, uint16 ydown, uint16 x, uint8 color, uint16 width)
{
    if (width != 0)
        lcd_raster::fill(x, yup, x + width - 1, ydown, color);
}

// The rings of a frame, all in one colour, are four bands as wide as the
// number of rings: top and bottom across the whole width, left and right
// between them.
void lcd_draw_box(uint16 xleft, uint16 yup, uint16 xright, uint16 ydown, uint8 color, uint16 width)
{
    int32 n = static_cast<int32>(frame_rings(xleft, yup, xright, ydown, width));
    if (n == 0)
        return;
    int32 l = xleft, u = yup, r = xright, d = ydown;
    lcd_raster::fill(l, u, r, u + n - 1, color);
    lcd_raster::fill(l, d - n + 1, r, d, color);
    lcd_raster::fill(l, u + n, l + n - 1, d - n, color);
    lcd_raster::fill(r - n + 1, u + n, r, d - n, color);
}

void lcd_putchar(uint16 x, uint16 y, uint8 color, char ch)
{
    lcd_raster::cell(x, y, color, ch);
}

void lcd_puts(uint16 x, uint16 y, uint8 color, const char* s)
{
    lcd_raster::text(x, y, color, s);
}

void lcd_putint(uint16 x, uint16 y, uint8 color, int32 i)
{
    static char buf[DECIMAL_TEXT_SIZE];
    lcd_raster::text(x, y, color, decimal_text(buf, i));
}

void lcd_puthex(uint16 x, uint16 y, uint8 color, uint32 i)
{
    static char buf[HEX_TEXT_SIZE];
    lcd_raster::text(x, y, color, hex_text(buf, i));
}

void lcd_putchar_x2(uint16 x, uint16 y, uint8 color, char ch)
{
    lcd_raster::cell_x2(x, y, color, ch);
}

void lcd_puts_x2(uint16 x, uint16 y, uint8 color, const char* s)
{
    lcd_raster::text_x2(x, y, color, s);
}

void lcd_putint_x2(uint16 x, uint16 y, uint8 color, int32 i)
{
    static char buf[DECIMAL_TEXT_SIZE];
    lcd_raster::text_x2(x, y, color, decimal_text(buf, i));
}

void lcd_puthex_x2(uint16 x, uint16 y, uint8 color, uint32 i)
{
    static char buf[HEX_TEXT_SIZE];
    lcd_raster::text_x2(x, y, color, hex_text(buf, i));
}

}  // extern "C"

void lcd_draw_bit_rows(uint16 x, uint16 y, uint8 color, const uint16* rows, uint32 lines, uint32 scale_shift)
{
    lcd_raster::bit_rows(x, y, color, rows, lines, scale_shift);
}

void lcd_draw_nibble_rows(uint16 x, uint16 y, const uint8 (*rows)[8], uint32 height, uint32 width,
                          uint32 multiplier)
{
    lcd_raster::nibble_rows(x, y, rows, height, width, multiplier);
}

extern "C" {

// Nothing of the file but the pixel offset is read: no signature, size,
// depth or palette check. The rows are stored bottom-up and the pixel values
// are complemented (index 0 of the file's palette is black, level 15 here).
void lcd_putWallpaper(uint8* bmp)
{
    const uint8* o = bmp + BMP_PIXEL_OFFSET_AT;
    uint32 header_size = o[0] | (o[1] << 8) | (o[2] << 16) | (static_cast<uint32>(o[3]) << 24);
    const uint8* src = bmp + header_size;
    for (uint32 s = 0; s < LCD_HEIGHT; ++s) {
        uint8* dst = &lcd_buffer[(LCD_HEIGHT - 1 - s) * lcd_raster::BYTES_PER_LINE];
        for (uint32 k = 0; k < lcd_raster::BYTES_PER_LINE; ++k)
            dst[k] = static_cast<uint8>(~*src++);
    }
}

}  // extern "C"
