#include "lcd.h"

#include "font8x16.h"
#include "power.h"
#include "s3c44b0x.h"

// LCD_PER_PIXEL=1 builds every drawing operation as the plain rule: one
// read-modify-write of one nibble per pixel. The default build draws the
// same pixels but stores whole bytes, half-words or words wherever a run
// covers both pixels of a byte; both builds leave exactly the same frame
// buffer after any drawing sequence (the tests compare them).
#ifndef LCD_PER_PIXEL
#define LCD_PER_PIXEL 0
#endif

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

// ---------------------------------------------------------------------------
// Frame buffer geometry.

constexpr uint32 BYTES_PER_LINE = LCD_WIDTH / 2;
constexpr uint32 HIGH_NIBBLE = 4;  // shift of the even pixel of a byte
constexpr uint8 NIBBLE = 0xF;
constexpr uint8 LOW_NIBBLES = 0x0F;
constexpr uint8 HIGH_NIBBLES = 0xF0;

constexpr uint32 CELL_W = FONT_COLUMNS;
constexpr uint32 CELL_H = FONT_ROWS;
constexpr uint32 GLYPH_TOP_BIT = 0x80;  // column 0 of a glyph row

// Bytes 10..13 of a BMP file: where its pixel array starts.
constexpr uint32 BMP_PIXEL_OFFSET_AT = 10;

// ON while the video output is enabled. Shared by lcd_on, lcd_off and
// lcd_status, so it lives here rather than inside one of them.
uint8 state;

// Coordinates inside the driver are 32-bit: a line or a string that runs
// past x or y = 65535 keeps running off the screen instead of wrapping back
// onto it.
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

// Every drawing operation stores through here (or through runs that give
// the same bytes): a pixel off the screen is dropped, the rest is drawn.
inline void put_pixel(uint32 x, uint32 y, uint8 c)
{
    if (on_screen(x, y))
        store_pixel(x, y, c);
}

inline const uint8* glyph(char ch)
{
    return &font[static_cast<uint8>(ch) * FONT_ROWS];
}

// One opaque character cell, pixel by pixel; scale 1 or 2.
template <uint32 scale>
void put_cell_pixels(uint32 x, uint32 y, uint8 color, char ch)
{
    const uint8* g = glyph(ch);
    for (uint32 r = 0; r < CELL_H * scale; ++r)
        for (uint32 k = 0; k < CELL_W * scale; ++k)
            put_pixel(x + k, y + r, (g[r / scale] & (GLYPH_TOP_BIT >> (k / scale))) ? color : WHITE);
}

// The number of rings of a frame: `width`, but never more than it takes to
// fill the rectangle. Once the edges would cross, the frame is solid and
// drawing stops, so an over-wide frame ends and never reaches outside its
// own rectangle. An inverted rectangle (left of right or top below bottom)
// has no ring at all.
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

#if LCD_PER_PIXEL

// Byte by byte, as the rule reads: the compiler is not let to turn the loop
// into word stores, which would make this reference build no reference.
__attribute__((optimize("no-tree-loop-vectorize"))) void clear_buffer(void)
{
    for (uint32 i = 0; i < LCD_BUFFER_SIZE; ++i)
        lcd_buffer[i] = WHITE;
}

void hline(uint32 xleft, uint32 xright, uint32 y, uint8 color, uint32 width)
{
    for (uint32 w = 0; w < width; ++w)
        for (uint32 x = xleft; x <= xright; ++x)
            put_pixel(x, y + w, color);
}

void vline(uint32 yup, uint32 ydown, uint32 x, uint8 color, uint32 width)
{
    for (uint32 w = 0; w < width; ++w)
        for (uint32 y = yup; y <= ydown; ++y)
            put_pixel(x + w, y, color);
}

void frame(uint32 xleft, uint32 yup, uint32 xright, uint32 ydown, uint8 color, uint32 width)
{
    uint32 rings = frame_rings(xleft, yup, xright, ydown, width);
    for (uint32 i = 0; i < rings; ++i) {
        hline(xleft + i, xright - i, yup + i, color, 1);
        hline(xleft + i, xright - i, ydown - i, color, 1);
        vline(yup + i, ydown - i, xleft + i, color, 1);
        vline(yup + i, ydown - i, xright - i, color, 1);
    }
}

void cell(uint32 x, uint32 y, uint8 color, char ch)
{
    put_cell_pixels<1>(x, y, color, ch);
}

void cell_x2(uint32 x, uint32 y, uint8 color, char ch)
{
    put_cell_pixels<2>(x, y, color, ch);
}

#else  // whole bytes where a run covers both pixels of a byte

// Stores through these may alias the byte buffer.
typedef uint32 __attribute__((may_alias)) word_t;
typedef uint16 __attribute__((may_alias)) half_t;

constexpr uint32 WORD_BYTES = sizeof(uint32);
constexpr uint32 WORD_ALIGN = WORD_BYTES - 1;
constexpr uint32 EVERY_BYTE = 0x01010101;    // times a byte: that byte in all four lanes
constexpr uint32 EVERY_NIBBLE = 0x11111111;  // times a grey level: that level in all eight pixels
static_assert(LCD_BUFFER_SIZE % WORD_BYTES == 0, "the buffer is whole words");

// Glyph row → the four frame-buffer bytes of its eight pixels, each pixel a
// full nibble of ink (0xF) or none, in memory order (byte 0 in bits 7..0,
// the order of the little-endian word stores). AND with a level in every
// nibble gives the bytes of the row in that colour.
struct Row_table {
    uint32 bytes[256];
};
constexpr Row_table make_row_table()
{
    Row_table t{};
    for (uint32 g = 0; g < 256; ++g) {
        uint32 v = 0;
        for (uint32 k = 0; k < CELL_W; ++k)
            if (g & (GLYPH_TOP_BIT >> k))
                v |= static_cast<uint32>(NIBBLE) << ((k / 2) * 8 + ((k & 1) ? 0 : HIGH_NIBBLE));
        t.bytes[g] = v;
    }
    return t;
}
constexpr Row_table row_bytes = make_row_table();
static_assert(row_bytes.bytes[0x80] == 0xF0 && row_bytes.bytes[0x01] == 0x0F000000, "pixel order");

// Four glyph columns at double size → four bytes, each 0xFF (two pixels of
// ink) or 0, leftmost column in byte 0.
struct Double_table {
    uint32 bytes[16];
};
constexpr Double_table make_double_table()
{
    Double_table t{};
    for (uint32 n = 0; n < 16; ++n) {
        uint32 v = 0;
        for (uint32 k = 0; k < 4; ++k)
            if (n & (0x8u >> k))
                v |= 0xFFu << (k * 8);
        t.bytes[n] = v;
    }
    return t;
}
constexpr Double_table double_bytes = make_double_table();
static_assert(double_bytes.bytes[0x8] == 0xFF && double_bytes.bytes[0x1] == 0xFF000000, "column order");

// Fills bytes [p, end) with b: bytes up to a word boundary, then words,
// eight at a time while there are that many (one multiple store).
void fill_bytes(uint8* p, uint8* end, uint8 b)
{
    while (p < end && (reinterpret_cast<uint32>(p) & WORD_ALIGN) != 0)
        *p++ = b;
    uint32 w = b * EVERY_BYTE;
    constexpr int32 BLOCK = 8 * WORD_BYTES;
    while (end - p >= BLOCK) {
        word_t* q = reinterpret_cast<word_t*>(p);
        q[0] = w;
        q[1] = w;
        q[2] = w;
        q[3] = w;
        q[4] = w;
        q[5] = w;
        q[6] = w;
        q[7] = w;
        p += BLOCK;
    }
    while (end - p >= static_cast<int32>(WORD_BYTES)) {
        *reinterpret_cast<word_t*>(p) = w;
        p += WORD_BYTES;
    }
    while (p < end)
        *p++ = b;
}

// Every pixel of the rectangle x0..x1, y0..y1 (inclusive, clipped here) in
// one colour: an odd first pixel and an even last pixel of each line are
// nibble stores, the pixels between whole bytes.
void fill_rect(int32 x0, int32 y0, int32 x1, int32 y1, uint8 c)
{
    if (x0 < 0)
        x0 = 0;
    if (y0 < 0)
        y0 = 0;
    if (x1 >= LCD_WIDTH)
        x1 = LCD_WIDTH - 1;
    if (y1 >= LCD_HEIGHT)
        y1 = LCD_HEIGHT - 1;
    if (x0 > x1 || y0 > y1)
        return;
    uint32 first = static_cast<uint32>(x0);
    uint32 end = static_cast<uint32>(x1) + 1;  // exclusive
    bool odd_first = first & 1;
    if (odd_first)
        ++first;
    bool even_last = (end & 1) && first < end;
    if (even_last)
        --end;
    uint8 both = static_cast<uint8>(c << HIGH_NIBBLE | c);
    uint8* line = &lcd_buffer[y0 * BYTES_PER_LINE];
    for (int32 y = y0; y <= y1; ++y, line += BYTES_PER_LINE) {
        if (odd_first)
            line[first / 2 - 1] = static_cast<uint8>((line[first / 2 - 1] & HIGH_NIBBLES) | c);
        if (even_last)
            line[end / 2] = static_cast<uint8>((line[end / 2] & LOW_NIBBLES) | (c << HIGH_NIBBLE));
        fill_bytes(line + first / 2, line + end / 2, both);
    }
}

void clear_buffer(void)
{
    fill_bytes(lcd_buffer, lcd_buffer + LCD_BUFFER_SIZE, WHITE);
}

void hline(uint32 xleft, uint32 xright, uint32 y, uint8 color, uint32 width)
{
    if (width != 0)
        fill_rect(xleft, y, xright, y + width - 1, color);
}

void vline(uint32 yup, uint32 ydown, uint32 x, uint8 color, uint32 width)
{
    if (width != 0)
        fill_rect(x, yup, x + width - 1, ydown, color);
}

// The rings of a frame, all in one colour, are four bands as wide as the
// number of rings: top and bottom across the whole width, left and right
// between them.
void frame(uint32 xleft, uint32 yup, uint32 xright, uint32 ydown, uint8 color, uint32 width)
{
    int32 n = static_cast<int32>(frame_rings(xleft, yup, xright, ydown, width));
    if (n == 0)
        return;
    int32 l = xleft, u = yup, r = xright, d = ydown;
    fill_rect(l, u, r, u + n - 1, color);
    fill_rect(l, d - n + 1, r, d, color);
    fill_rect(l, u + n, l + n - 1, d - n, color);
    fill_rect(r - n + 1, u + n, r, d - n, color);
}

// How the bytes of a cell line meet the buffer's words. The alignment is
// the same on every line of a cell (a line is 160 bytes, a multiple of 4).
enum Align { ALIGN_WORD, ALIGN_HALF, ALIGN_BYTE, ALIGN_NIBBLE };

inline Align align_of(uint32 x)
{
    if (x & 1)
        return ALIGN_NIBBLE;  // the first pixel is a low nibble
    if ((x / 2) % WORD_BYTES == 0)
        return ALIGN_WORD;
    if ((x / 2) % sizeof(uint16) == 0)
        return ALIGN_HALF;
    return ALIGN_BYTE;
}

// The four bytes of w (memory order) at p, a cell line starting on an even x.
template <Align A>
inline void store4(uint8* p, uint32 w)
{
    if (A == ALIGN_WORD) {
        *reinterpret_cast<word_t*>(p) = w;
    } else if (A == ALIGN_HALF) {
        reinterpret_cast<half_t*>(p)[0] = static_cast<uint16>(w);
        reinterpret_cast<half_t*>(p)[1] = static_cast<uint16>(w >> 16);
    } else {
        p[0] = static_cast<uint8>(w);
        p[1] = static_cast<uint8>(w >> 8);
        p[2] = static_cast<uint8>(w >> 16);
        p[3] = static_cast<uint8>(w >> 24);
    }
}

// n bytes of pixels (memory order) on an odd x: each pixel moves one nibble
// to the right, so the run covers n + 1 bytes whose outer nibbles belong to
// the neighbours and are kept.
inline void store_shifted(uint8* p, const uint32* words, uint32 n)
{
    uint8 carry = static_cast<uint8>(p[0] & HIGH_NIBBLES);
    for (uint32 i = 0; i < n; ++i) {
        uint8 b = static_cast<uint8>(words[i / WORD_BYTES] >> ((i % WORD_BYTES) * 8));
        p[i] = static_cast<uint8>(carry | (b >> HIGH_NIBBLE));
        carry = static_cast<uint8>(b << HIGH_NIBBLE);
    }
    p[n] = static_cast<uint8>(carry | (p[n] & LOW_NIBBLES));
}

template <Align A>
void cell_lines(uint8* p, const uint8* g, uint32 ink)
{
    for (uint32 r = 0; r < CELL_H; ++r, p += BYTES_PER_LINE) {
        uint32 w = row_bytes.bytes[g[r]] & ink;
        if (A == ALIGN_NIBBLE)
            store_shifted(p, &w, WORD_BYTES);
        else
            store4<A>(p, w);
    }
}

template <Align A>
void cell_x2_lines(uint8* p, const uint8* g, uint32 ink)
{
    for (uint32 r = 0; r < CELL_H; ++r) {
        uint32 w[2] = {double_bytes.bytes[g[r] >> 4] & ink, double_bytes.bytes[g[r] & NIBBLE] & ink};
        for (uint32 twice = 0; twice < 2; ++twice, p += BYTES_PER_LINE) {
            if (A == ALIGN_NIBBLE) {
                store_shifted(p, w, 2 * WORD_BYTES);
            } else {
                store4<A>(p, w[0]);
                store4<A>(p + WORD_BYTES, w[1]);
            }
        }
    }
}

// A cell wholly on the screen is stored line by line as whole bytes; one
// that is cut by an edge goes pixel by pixel, which drops what is off.
void cell(uint32 x, uint32 y, uint8 color, char ch)
{
    if (x >= LCD_WIDTH || y >= LCD_HEIGHT)
        return;  // wholly off the screen (a hidden label): nothing to drop pixel by pixel
    if (x + CELL_W > LCD_WIDTH || y + CELL_H > LCD_HEIGHT) {
        put_cell_pixels<1>(x, y, color, ch);
        return;
    }
    uint8* p = &lcd_buffer[x / 2 + y * BYTES_PER_LINE];
    const uint8* g = glyph(ch);
    uint32 ink = color * EVERY_NIBBLE;
    switch (align_of(x)) {
    case ALIGN_WORD: cell_lines<ALIGN_WORD>(p, g, ink); break;
    case ALIGN_HALF: cell_lines<ALIGN_HALF>(p, g, ink); break;
    case ALIGN_BYTE: cell_lines<ALIGN_BYTE>(p, g, ink); break;
    case ALIGN_NIBBLE: cell_lines<ALIGN_NIBBLE>(p, g, ink); break;
    }
}

void cell_x2(uint32 x, uint32 y, uint8 color, char ch)
{
    if (x >= LCD_WIDTH || y >= LCD_HEIGHT)
        return;  // wholly off the screen (a hidden label): nothing to drop pixel by pixel
    if (x + 2 * CELL_W > LCD_WIDTH || y + 2 * CELL_H > LCD_HEIGHT) {
        put_cell_pixels<2>(x, y, color, ch);
        return;
    }
    uint8* p = &lcd_buffer[x / 2 + y * BYTES_PER_LINE];
    const uint8* g = glyph(ch);
    uint32 ink = color * EVERY_NIBBLE;
    switch (align_of(x)) {
    case ALIGN_WORD: cell_x2_lines<ALIGN_WORD>(p, g, ink); break;
    case ALIGN_HALF: cell_x2_lines<ALIGN_HALF>(p, g, ink); break;
    case ALIGN_BYTE: cell_x2_lines<ALIGN_BYTE>(p, g, ink); break;
    case ALIGN_NIBBLE: cell_x2_lines<ALIGN_NIBBLE>(p, g, ink); break;
    }
}

#endif  // LCD_PER_PIXEL

// The string's cells side by side; no wrapping, no control characters.
void text(uint32 x, uint32 y, uint8 color, const char* s, uint32 scale)
{
    for (; *s != '\0'; ++s, x += CELL_W * scale) {
        if (scale == 1)
            cell(x, y, color, *s);
        else
            cell_x2(x, y, color, *s);
    }
}

// The decimal text of i, built backwards from the end of buf (at least 12
// characters). A negative i is never negated: its remainders are 0..-9, so
// MIN_INT32 prints as well.
const char* decimal(char* end, int32 i)
{
    char* p = end;
    *--p = '\0';
    if (i >= 0) {
        do {
            *--p = static_cast<char>('0' + i % 10);
            i /= 10;
        } while (i != 0);
    } else {
        do {
            *--p = static_cast<char>('0' - i % 10);
            i /= 10;
        } while (i != 0);
        *--p = '-';
    }
    return p;
}

// Lower-case hexadecimal without leading zeros, backwards from end (at
// least 9 characters).
const char* hexadecimal(char* end, uint32 i)
{
    constexpr char digits[] = "0123456789abcdef";
    char* p = end;
    *--p = '\0';
    do {
        *--p = digits[i & NIBBLE];
        i >>= 4;
    } while (i != 0);
    return p;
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
    clear_buffer();
}

void lcd_putpixel(uint16 x, uint16 y, uint8 c)
{
    put_pixel(x, y, c);
}

// Off the screen there is nothing to read: such a pixel reads as WHITE, the
// colour of the panel's background.
uint8 lcd_getpixel(uint16 x, uint16 y)
{
    if (!on_screen(x, y))
        return WHITE;
    uint32 s = (x & 1) ? 0 : HIGH_NIBBLE;
    return static_cast<uint8>((lcd_buffer[x / 2 + y * BYTES_PER_LINE] >> s) & NIBBLE);
}

void lcd_draw_hline(uint16 xleft, uint16 xright, uint16 y, uint8 color, uint16 width)
{
    hline(xleft, xright, y, color, width);
}

void lcd_draw_vline(uint16 yup, uint16 ydown, uint16 x, uint8 color, uint16 width)
{
    vline(yup, ydown, x, color, width);
}

void lcd_draw_box(uint16 xleft, uint16 yup, uint16 xright, uint16 ydown, uint8 color, uint16 width)
{
    frame(xleft, yup, xright, ydown, color, width);
}

void lcd_putchar(uint16 x, uint16 y, uint8 color, char ch)
{
    cell(x, y, color, ch);
}

void lcd_puts(uint16 x, uint16 y, uint8 color, const char* s)
{
    text(x, y, color, s, 1);
}

void lcd_putint(uint16 x, uint16 y, uint8 color, int32 i)
{
    static char buf[12];
    lcd_puts(x, y, color, decimal(buf + sizeof buf, i));
}

void lcd_puthex(uint16 x, uint16 y, uint8 color, uint32 i)
{
    static char buf[9];
    lcd_puts(x, y, color, hexadecimal(buf + sizeof buf, i));
}

void lcd_putchar_x2(uint16 x, uint16 y, uint8 color, char ch)
{
    cell_x2(x, y, color, ch);
}

void lcd_puts_x2(uint16 x, uint16 y, uint8 color, const char* s)
{
    text(x, y, color, s, 2);
}

void lcd_putint_x2(uint16 x, uint16 y, uint8 color, int32 i)
{
    static char buf[12];
    lcd_puts_x2(x, y, color, decimal(buf + sizeof buf, i));
}

void lcd_puthex_x2(uint16 x, uint16 y, uint8 color, uint32 i)
{
    static char buf[9];
    lcd_puts_x2(x, y, color, hexadecimal(buf + sizeof buf, i));
}

// Nothing of the file but the pixel offset is read: no signature, size,
// depth or palette check. The rows are stored bottom-up and the pixel values
// are complemented (index 0 of the file's palette is black, level 15 here).
void lcd_putWallpaper(uint8* bmp)
{
    const uint8* o = bmp + BMP_PIXEL_OFFSET_AT;
    uint32 header_size = o[0] | (o[1] << 8) | (o[2] << 16) | (static_cast<uint32>(o[3]) << 24);
    const uint8* src = bmp + header_size;
    for (uint32 s = 0; s < LCD_HEIGHT; ++s) {
        uint8* dst = &lcd_buffer[(LCD_HEIGHT - 1 - s) * BYTES_PER_LINE];
        for (uint32 k = 0; k < BYTES_PER_LINE; ++k)
            dst[k] = static_cast<uint8>(~*src++);
    }
}

}  // extern "C"
