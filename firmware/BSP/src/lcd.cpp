#include "lcd.h"

#include "font8x16.h"
#include "number_text.h"
#include "power.h"
#include "s3c44b0x.h"

// LCD_PER_PIXEL=1 builds every drawing operation as the plain rule: one
// read-modify-write of one nibble per pixel. The default build draws the
// same pixels but stores whole words wherever a run covers all eight pixels
// of one, and merges the words at a run's ends; both builds leave exactly
// the same frame buffer after any drawing sequence (the tests compare
// them). Stores are what the drawing costs most, on the board's SDRAM as
// in the emulator, so the word-wise code spends instructions to save them.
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

#else  // whole words wherever a run covers them

// Stores through this may alias the byte buffer.
typedef uint32 __attribute__((may_alias)) word_t;

constexpr uint32 WORD_BYTES = sizeof(uint32);
constexpr uint32 WORD_PIXELS = 2 * WORD_BYTES;
constexpr uint32 WORDS_PER_LINE = BYTES_PER_LINE / WORD_BYTES;
constexpr uint32 ALL_PIXELS = 0xFFFFFFFF;
constexpr uint32 EVERY_NIBBLE = 0x11111111;  // times a grey level: that level in all eight pixels
constexpr uint32 BYTE_BITS = 8;
constexpr uint32 LOW_BYTE = 0xFF;
static_assert(LCD_BUFFER_SIZE % WORD_BYTES == 0 && BYTES_PER_LINE % WORD_BYTES == 0, "whole words");

inline word_t* word_at(uint32 column, uint32 y)
{
    return reinterpret_cast<word_t*>(lcd_buffer) + column + y * WORDS_PER_LINE;
}

// Where pixel k (0..7, left to right) of a buffer word lies in the word as
// a little-endian load reads it: byte k / 2, the even pixel high.
constexpr uint32 pixel_shift(uint32 k)
{
    return (k / 2) * BYTE_BITS + ((k & 1) ? 0 : HIGH_NIBBLE);
}

// from[a]: the nibbles of pixels a..7 of a word; from[8] is none.
struct Masks {
    uint32 from[WORD_PIXELS + 1];
};
constexpr Masks make_masks()
{
    Masks m{};
    for (uint32 a = 0; a <= WORD_PIXELS; ++a)
        for (uint32 k = a; k < WORD_PIXELS; ++k)
            m.from[a] |= static_cast<uint32>(NIBBLE) << pixel_shift(k);
    return m;
}
constexpr Masks masks = make_masks();
static_assert(masks.from[0] == ALL_PIXELS && masks.from[1] == 0xFFFFFF0F && masks.from[7] == 0x0F000000 &&
                  masks.from[8] == 0,
              "pixel order in a word");

// The nibbles of pixels a..b-1 of a word, 0 <= a < b <= 8.
inline uint32 span_mask(uint32 a, uint32 b)
{
    return masks.from[a] & ~masks.from[b];
}

// Eight pixel bits (bit 7 the leftmost, as in a glyph row) -> the buffer
// word of those pixels, each a full nibble of ink (0xF) or none. AND with a
// level in every nibble gives the word in that colour.
struct Row_table {
    uint32 words[256];
};
constexpr Row_table make_row_table()
{
    Row_table t{};
    for (uint32 g = 0; g < 256; ++g)
        for (uint32 k = 0; k < CELL_W; ++k)
            if (g & (GLYPH_TOP_BIT >> k))
                t.words[g] |= static_cast<uint32>(NIBBLE) << pixel_shift(k);
    return t;
}
constexpr Row_table row_words = make_row_table();
static_assert(row_words.words[0x80] == 0xF0 && row_words.words[0x01] == 0x0F000000, "pixel order");

// A glyph row at double size: its sixteen pixel bits, each font bit twice
// (bit 15 the leftmost), and the two buffer words they make.
struct Double_table {
    uint16 bits[256];
    uint32 words[256][2];
};
constexpr Double_table make_double_table()
{
    Double_table t{};
    for (uint32 g = 0; g < 256; ++g) {
        uint32 d = 0;
        for (uint32 k = 0; k < CELL_W; ++k)
            if (g & (GLYPH_TOP_BIT >> k))
                d |= 3u << (2 * (CELL_W - 1 - k));
        t.bits[g] = static_cast<uint16>(d);
        t.words[g][0] = row_words.words[d >> BYTE_BITS];
        t.words[g][1] = row_words.words[d & LOW_BYTE];
    }
    return t;
}
constexpr Double_table doubled = make_double_table();
static_assert(doubled.bits[0x81] == 0xC003 && doubled.words[0x10][0] == 0xFF000000 &&
                  doubled.words[0x08][1] == 0xFF,
              "double columns");

// Rows of no ink: what lies left of the first cell and right of the last
// one of a text run.
alignas(4) constexpr uint8 no_glyph[FONT_ROWS] = {};

// n words of w from p.
inline void fill_words(word_t* p, uint32 n, uint32 w)
{
    for (; n >= 4; n -= 4, p += 4) {
        p[0] = w;
        p[1] = w;
        p[2] = w;
        p[3] = w;
    }
    for (; n != 0; --n)
        *p++ = w;
}

inline void merge_word(word_t* p, uint32 w, uint32 mine)
{
    *p = (*p & ~mine) | (w & mine);
}

// Every pixel of the rectangle x0..x1, y0..y1 (inclusive, clipped here) in
// one colour: the words a line covers whole are stored, the first and last
// word of a line merged with the pixels beside the rectangle.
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
    uint32 first = static_cast<uint32>(x0) / WORD_PIXELS;
    uint32 last = static_cast<uint32>(x1) / WORD_PIXELS;
    uint32 head = masks.from[x0 % WORD_PIXELS];
    uint32 tail = ~masks.from[x1 % WORD_PIXELS + 1];
    uint32 w = c * EVERY_NIBBLE;
    word_t* line = word_at(first, y0);
    uint32 lines = static_cast<uint32>(y1 - y0) + 1;
    if (first == last) {
        for (; lines != 0; --lines, line += WORDS_PER_LINE)
            merge_word(line, w, head & tail);
        return;
    }
    bool head_cut = head != ALL_PIXELS;
    bool tail_cut = tail != ALL_PIXELS;
    uint32 whole = last - first + 1 - head_cut - tail_cut;
    for (; lines != 0; --lines, line += WORDS_PER_LINE) {
        word_t* p = line;
        if (head_cut)
            merge_word(p++, w, head);
        fill_words(p, whole, w);
        if (tail_cut)
            merge_word(p + whole, w, tail);
    }
}

// Eight words per store-multiple: the whole buffer in 1200 of them.
void clear_buffer(void)
{
    constexpr uint32 BLOCK_BYTES = 8 * WORD_BYTES;
    static_assert(LCD_BUFFER_SIZE % BLOCK_BYTES == 0, "the buffer is whole blocks");
    word_t* p = reinterpret_cast<word_t*>(lcd_buffer);
    uint32 blocks = LCD_BUFFER_SIZE / BLOCK_BYTES;
    uint32 w = WHITE * EVERY_NIBBLE;
    asm volatile(
        "mov r4, %[w]\n\t"
        "mov r5, %[w]\n\t"
        "mov r6, %[w]\n\t"
        "mov r7, %[w]\n\t"
        "mov r8, %[w]\n\t"
        "mov r9, %[w]\n\t"
        "mov r10, %[w]\n\t"
        "mov r12, %[w]\n"
        "1:\n\t"
        "stmia %[p]!, {r4-r10, r12}\n\t"
        "subs %[n], %[n], #1\n\t"
        "bne 1b"
        : [p] "+r"(p), [n] "+r"(blocks)
        : [w] "r"(w)
        : "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r12", "cc", "memory");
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

// A line of `columns` bitmap columns from (x, y), each `repeat` pixels
// wide, their levels taken from next() left to right; a level 0 leaves its
// pixels as they were. The pixels of one word are gathered with the mask of
// those that are drawn, and merged in one store.
template <typename Next>
__attribute__((always_inline)) inline void transparent_row(uint32 x, uint32 y, uint32 columns, uint32 repeat,
                                                           Next next)
{
    if (x >= LCD_WIDTH || y >= LCD_HEIGHT)
        return;
    uint32 left = LCD_WIDTH - x;  // pixels before the right edge
    word_t* p = word_at(x / WORD_PIXELS, y);
    uint32 pos = x % WORD_PIXELS, w = 0, mine = 0;
    for (uint32 j = 0; j < columns && left != 0; ++j) {
        uint32 v = next();
        uint32 n = repeat < left ? repeat : left;
        left -= n;
        if (v == 0) {  // nothing to draw: on to the next column
            for (pos += n; pos >= WORD_PIXELS; pos -= WORD_PIXELS) {
                if (mine != 0)
                    merge_word(p, w, mine);
                ++p;
                w = mine = 0;
            }
            continue;
        }
        for (; n != 0; --n) {
            if (v != 0) {
                uint32 shift = (pos * 4) ^ HIGH_NIBBLE;  // pixel_shift(pos)
                w |= v << shift;
                mine |= static_cast<uint32>(NIBBLE) << shift;
            }
            if (++pos == WORD_PIXELS) {
                if (mine != 0)
                    merge_word(p, w, mine);
                ++p;
                pos = w = mine = 0;
            }
        }
    }
    if (mine != 0)
        merge_word(p, w, mine);
}
static_assert(((3 * 4) ^ HIGH_NIBBLE) == pixel_shift(3) && ((6 * 4) ^ HIGH_NIBBLE) == pixel_shift(6),
              "pixel shift");

// Text is drawn as a run: the cells of a string lie side by side, so each
// line of the run is one stream of pixel bits, and every buffer word it
// covers takes eight of them, whatever the alignment of x. The word columns
// are drawn one after another, top to bottom.

// A whole word column of single-size text off a word boundary, `groups`
// times four lines. A glyph's rows are read four at a time (row k in byte k
// of an aligned word): rotating both glyphs' words right by `shift` puts the
// low 8 - shift bits of each of right's bytes where they belong, and the
// same rotation of left's word, turned one more byte, brings the low shift
// bits of each byte above them; one mask selects from the two.
__attribute__((always_inline)) inline void column_x1(word_t* p, const uint8* left, const uint8* right, uint32 shift,
                                                     uint32 ink, uint32 groups)
{
    uint32 low = ((1u << (BYTE_BITS - shift)) - 1) * 0x01010101u;  // right's bits in each byte
    const uint32* table = row_words.words;
    asm volatile(
        "1:\n\t"
        "ldr r4, [%[l]], #4\n\t"
        "ldr r5, [%[r]], #4\n\t"
        "mov r4, r4, ror %[sh]\n\t"
        "mov r5, r5, ror %[sh]\n\t"
        "eor r4, r5, r4, ror #24\n\t"
        "bic r4, r4, %[low]\n\t"
        "eor r4, r4, r5\n\t"
        "and r6, r4, #0xFF\n\t"
        "ldr r6, [%[t], r6, lsl #2]\n\t"
        "and r6, r6, %[ink]\n\t"
        "str r6, [%[p]], %[line]\n\t"
        "and r6, r4, #0xFF00\n\t"
        "ldr r6, [%[t], r6, lsr #6]\n\t"
        "and r6, r6, %[ink]\n\t"
        "str r6, [%[p]], %[line]\n\t"
        "and r6, r4, #0xFF0000\n\t"
        "ldr r6, [%[t], r6, lsr #14]\n\t"
        "and r6, r6, %[ink]\n\t"
        "str r6, [%[p]], %[line]\n\t"
        "mov r6, r4, lsr #24\n\t"
        "ldr r6, [%[t], r6, lsl #2]\n\t"
        "and r6, r6, %[ink]\n\t"
        "str r6, [%[p]], %[line]\n\t"
        "subs %[n], %[n], #1\n\t"
        "bne 1b"
        : [p] "+r"(p), [l] "+r"(left), [r] "+r"(right), [n] "+r"(groups)
        : [sh] "r"(shift), [low] "r"(low), [ink] "r"(ink), [t] "r"(table),
          [line] "I"(WORDS_PER_LINE * WORD_BYTES)
        : "r4", "r5", "r6", "cc", "memory");
}

// One word column of a run: the eight pixels that start `shift` bits above
// the bottom of the bits of two neighbouring glyph rows (left, right), at
// `scale`. Pixels outside `mine` (Masked) keep what they were.
template <uint32 S, bool Masked>
__attribute__((always_inline)) inline void run_column(word_t* p, const uint8* left, const uint8* right, uint32 shift, uint32 ink, uint32 mine,
                uint32 rows)
{
    uint32 r = 0;
    if (S == 1 && !Masked && shift != 0 && rows >= 4) {
        column_x1(p, left, right, shift, ink, rows / 4);
        r = rows & ~3u;
        p += r * WORDS_PER_LINE;
    }
    for (; r < rows; r += S) {
        uint32 bits;
        if (S == 1)
            bits = static_cast<uint32>(left[r] << BYTE_BITS | right[r]) >> shift;
        else
            bits = (static_cast<uint32>(doubled.bits[left[r / 2]]) << (2 * BYTE_BITS) |
                    doubled.bits[right[r / 2]]) >> shift;
        uint32 w = row_words.words[bits & LOW_BYTE] & ink;
        for (uint32 twice = 0; twice < S && r + twice < rows; ++twice, p += WORDS_PER_LINE) {
            if (Masked)
                merge_word(p, w, mine);
            else
                *p = w;
        }
    }
}

// A cell on a word boundary: its words come straight from the tables.
template <uint32 S>
__attribute__((always_inline)) inline void aligned_cell(word_t* p, const uint8* g, uint32 ink, uint32 rows)
{
    if (S == 1) {
        for (uint32 r = 0; r < rows; ++r, p += WORDS_PER_LINE)
            *p = row_words.words[g[r]] & ink;
        return;
    }
    uint32 r = 0;
    for (; r + 2 <= rows; r += 2, p += 2 * WORDS_PER_LINE) {
        const uint32* d = doubled.words[g[r / 2]];
        uint32 a = d[0] & ink, b = d[1] & ink;
        p[0] = a;
        p[1] = b;
        p[WORDS_PER_LINE] = a;
        p[WORDS_PER_LINE + 1] = b;
    }
    if (r < rows) {  // a cell cut by the bottom edge after an odd line
        const uint32* d = doubled.words[g[r / 2]];
        p[0] = d[0] & ink;
        p[1] = d[1] & ink;
    }
}

// Two neighbouring double cells on a word boundary, `pairs` glyph rows of
// them (each two lines): the four words of a line go out in one
// store-multiple, which on the SDRAM costs little more than one single
// store. Both glyphs' rows are walked with post-indexed loads.
__attribute__((always_inline)) inline void aligned_pair_x2(word_t* p, const uint8* g0, const uint8* g1, uint32 ink,
                                                           uint32 pairs)
{
    const uint32(*table)[2] = doubled.words;
    asm volatile(
        "1:\n\t"
        "ldrb r4, [%[g0]], #1\n\t"
        "ldrb r5, [%[g1]], #1\n\t"
        "add r4, %[t], r4, lsl #3\n\t"
        "add r5, %[t], r5, lsl #3\n\t"
        "ldmia r4, {r6, r7}\n\t"
        "ldmia r5, {r8, r9}\n\t"
        "and r6, r6, %[ink]\n\t"
        "and r7, r7, %[ink]\n\t"
        "and r8, r8, %[ink]\n\t"
        "and r9, r9, %[ink]\n\t"
        "stmia %[p], {r6-r9}\n\t"
        "add %[p], %[p], %[line]\n\t"
        "stmia %[p], {r6-r9}\n\t"
        "add %[p], %[p], %[line]\n\t"
        "subs %[n], %[n], #1\n\t"
        "bne 1b"
        : [p] "+r"(p), [g0] "+r"(g0), [g1] "+r"(g1), [n] "+r"(pairs)
        : [t] "r"(table), [ink] "r"(ink), [line] "I"(WORDS_PER_LINE * WORD_BYTES)
        : "r4", "r5", "r6", "r7", "r8", "r9", "cc", "memory");
}

// The n cells of s at (x, y), at scale S: columns past the right edge are
// not drawn, the word the edge cuts is merged, lines below the bottom edge
// are not drawn.
template <uint32 S>
void text_run(uint32 x, uint32 y, uint8 color, const char* s, uint32 n)
{
    constexpr uint32 CELL_PIXELS = CELL_W * S;
    if (x >= LCD_WIDTH || y >= LCD_HEIGHT || n == 0)
        return;
    uint32 end = x + n * CELL_PIXELS;
    if (end > LCD_WIDTH)
        end = LCD_WIDTH;
    uint32 rows = CELL_H * S;
    if (rows > LCD_HEIGHT - y)
        rows = LCD_HEIGHT - y;
    uint32 ink = color * EVERY_NIBBLE;
    uint32 offset = x % WORD_PIXELS;
    uint32 column = x / WORD_PIXELS;
    word_t* line = word_at(0, y);

    if (offset == 0) {
        for (uint32 i = 0; i < n; ++i, column += S) {
            const uint8* g = glyph(s[i]);
            uint32 base = column * WORD_PIXELS;
            if (S == 2 && rows >= 2 && i + 1 < n && base + 2 * CELL_PIXELS <= end) {
                const uint8* h = glyph(s[i + 1]);
                aligned_pair_x2(line + column, g, h, ink, rows / 2);
                if (rows % 2 != 0) {  // cut by the bottom edge after an odd line
                    word_t* q = line + column + (rows - 1) * WORDS_PER_LINE;
                    const uint32* a = doubled.words[g[rows / 2]];
                    const uint32* b = doubled.words[h[rows / 2]];
                    q[0] = a[0] & ink;
                    q[1] = a[1] & ink;
                    q[2] = b[0] & ink;
                    q[3] = b[1] & ink;
                }
                ++i;
                column += S;
                continue;
            }
            if (base + CELL_PIXELS <= end) {
                aligned_cell<S>(line + column, g, ink, rows);
                continue;
            }
            for (uint32 k = 0; k < S && base < end; ++k, base += WORD_PIXELS) {
                uint32 b = end - base < WORD_PIXELS ? end - base : WORD_PIXELS;
                run_column<S, true>(line + column + k, no_glyph, g, (S - 1 - k) * WORD_PIXELS, ink,
                                    span_mask(0, b), rows);
            }
            return;
        }
        return;
    }

    // Off a word boundary each word column holds the end of one cell and
    // the start of the next; one more column takes the end of the last.
    const uint8* left = no_glyph;
    for (uint32 i = 0; i <= n; ++i) {
        const uint8* right = i < n ? glyph(s[i]) : no_glyph;
        for (uint32 k = 0; k < S; ++k, ++column) {
            uint32 base = column * WORD_PIXELS;
            if (base >= end)
                return;
            uint32 a = base < x ? x - base : 0;
            uint32 b = end - base < WORD_PIXELS ? end - base : WORD_PIXELS;
            uint32 shift = (S - 1 - k) * WORD_PIXELS + offset;
            if (a == 0 && b == WORD_PIXELS)
                run_column<S, false>(line + column, left, right, shift, ink, ALL_PIXELS, rows);
            else
                run_column<S, true>(line + column, left, right, shift, ink, span_mask(a, b), rows);
        }
        left = right;
    }
}

// The characters of s up to its terminator, but none that would start past
// the right edge: they would draw nothing.
template <uint32 S>
void text_string(uint32 x, uint32 y, uint8 color, const char* s)
{
    uint32 n = 0;
    for (uint32 at = x; s[n] != '\0' && at < LCD_WIDTH; at += CELL_W * S)
        ++n;
    text_run<S>(x, y, color, s, n);
}

void cell(uint32 x, uint32 y, uint8 color, char ch)
{
    text_run<1>(x, y, color, &ch, 1);
}

void cell_x2(uint32 x, uint32 y, uint8 color, char ch)
{
    text_run<2>(x, y, color, &ch, 1);
}

void text(uint32 x, uint32 y, uint8 color, const char* s, uint32 scale)
{
    if (scale == 1)
        text_string<1>(x, y, color, s);
    else
        text_string<2>(x, y, color, s);
}

#endif  // LCD_PER_PIXEL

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
    static char buf[DECIMAL_TEXT_SIZE];
    lcd_puts(x, y, color, decimal_text(buf, i));
}

void lcd_puthex(uint16 x, uint16 y, uint8 color, uint32 i)
{
    static char buf[HEX_TEXT_SIZE];
    lcd_puts(x, y, color, hex_text(buf, i));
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
    static char buf[DECIMAL_TEXT_SIZE];
    lcd_puts_x2(x, y, color, decimal_text(buf, i));
}

void lcd_puthex_x2(uint16 x, uint16 y, uint8 color, uint32 i)
{
    static char buf[HEX_TEXT_SIZE];
    lcd_puts_x2(x, y, color, hex_text(buf, i));
}

}  // extern "C"

void lcd_draw_bit_rows(uint16 x, uint16 y, uint8 color, const uint16* rows, uint32 lines, uint32 scale_shift)
{
    constexpr uint32 COLUMNS = 16;
    for (uint32 i = 0; i < lines; ++i) {
        uint32 bits = rows[i >> scale_shift], j = COLUMNS;
        transparent_row(x, static_cast<uint16>(y + i), COLUMNS, 1u << scale_shift,
                        [&]() -> uint8 { return ((bits >> --j) & 1) ? color : WHITE; });
    }
}

// The source row and column step on after every multiplier output lines
// and pixels, as the mask multiplier - 1 (a power of two) counts them.
void lcd_draw_nibble_rows(uint16 x, uint16 y, const uint8 (*rows)[8], uint32 height, uint32 width,
                          uint32 multiplier)
{
    const uint32 mask = multiplier - 1;
    const uint32 lines = height * multiplier;
    uint32 p = 0;
    for (uint32 i = 0; i < lines; ++i) {
        const uint8* row = rows[p];
        uint32 q = 0;
        transparent_row(x, static_cast<uint16>(y + i), width, multiplier, [&]() -> uint8 {
            uint8 b = row[q / 2];
            uint8 v = static_cast<uint8>((q % 2 == 0) ? (b >> HIGH_NIBBLE) : (b & NIBBLE));
            ++q;
            return v;
        });
        if ((i & mask) == mask)
            ++p;
    }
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
        uint8* dst = &lcd_buffer[(LCD_HEIGHT - 1 - s) * BYTES_PER_LINE];
        for (uint32 k = 0; k < BYTES_PER_LINE; ++k)
            dst[k] = static_cast<uint8>(~*src++);
    }
}

}  // extern "C"
