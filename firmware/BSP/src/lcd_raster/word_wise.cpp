// The product's rasteriser: the same pixels as the plain rule, but whole
// words are stored wherever a run covers all eight pixels of one, and the
// words at a run's ends are merged. Stores are what the drawing costs most,
// on the board's SDRAM as in the emulator, so this code spends instructions
// to save them.
#include "lcd_raster.h"

namespace lcd_raster {

namespace {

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

}  // namespace

// The words a line covers whole are stored, the first and last word of a
// line merged with the pixels beside the rectangle.
void fill(int32 x0, int32 y0, int32 x1, int32 y1, uint8 c)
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

// Eight words per store-multiple: the whole buffer in 1200 of them. Five
// of the eight registers are ones a call may change anyway (r0-r3, r12), so
// that fewer have to be saved and restored.
void clear(void)
{
    constexpr uint32 BLOCK_BYTES = 8 * WORD_BYTES;
    static_assert(LCD_BUFFER_SIZE % BLOCK_BYTES == 0, "the buffer is whole blocks");
    word_t* p = reinterpret_cast<word_t*>(lcd_buffer);
    uint32 blocks = LCD_BUFFER_SIZE / BLOCK_BYTES;
    constexpr uint32 w = WHITE * EVERY_NIBBLE;  // all zeros: an immediate operand
    asm volatile(
        "mov r0, %[w]\n\t"
        "mov r1, %[w]\n\t"
        "mov r2, %[w]\n\t"
        "mov r3, %[w]\n\t"
        "mov r4, %[w]\n\t"
        "mov r5, %[w]\n\t"
        "mov r6, %[w]\n\t"
        "mov r12, %[w]\n"
        "1:\n\t"
        "stmia %[p]!, {r0-r6, r12}\n\t"
        "subs %[n], %[n], #1\n\t"
        "bne 1b"
        : [p] "+r"(p), [n] "+r"(blocks)
        : [w] "I"(w)
        : "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r12", "cc", "memory");
}

namespace {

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

}  // namespace


void cell(uint32 x, uint32 y, uint8 color, char ch)
{
    text_run<1>(x, y, color, &ch, 1);
}

void cell_x2(uint32 x, uint32 y, uint8 color, char ch)
{
    text_run<2>(x, y, color, &ch, 1);
}

void text(uint32 x, uint32 y, uint8 color, const char* s)
{
    text_string<1>(x, y, color, s);
}

void text_x2(uint32 x, uint32 y, uint8 color, const char* s)
{
    text_string<2>(x, y, color, s);
}

#include "bitmap_rows.h"

}  // namespace lcd_raster
