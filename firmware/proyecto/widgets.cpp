// The kiosk's drawing widgets, built on the frame-buffer primitives of the
// LCD driver. The bitmaps are written as pixel art and turned into their
// bytes at compile time, so what is in the source is what shows.
#include "widgets.h"

#include "helpers.h"
#include "lcd.h"
#include "s3c44b0x.h"

namespace {

// ---------------------------------------------------------------------------
// Pixel art to bitmap rows, at compile time. A character that is not part
// of the art makes the table fail to compile.

// Not constexpr: reaching it turns a table's initialiser into an error.
inline void not_a_pixel(void) {}

constexpr uint16 ONE_BIT_LEFTMOST = 1u << 15;

// '#' ink, '.' none; the first character is the leftmost pixel (bit 15).
constexpr uint16 ink_row(const char (&art)[17])
{
    uint16 row = 0;
    for (uint32 j = 0; j < 16; ++j) {
        if (art[j] == '#')
            row = static_cast<uint16>(row | (ONE_BIT_LEFTMOST >> j));
        else if (art[j] != '.')
            not_a_pixel();
    }
    return row;
}

// One grey level: '.' is 0 (transparent), otherwise a hexadecimal digit.
constexpr uint8 grey_level(char c)
{
    if (c == '.') return 0;
    if (c >= '0' && c <= '9') return static_cast<uint8>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8>(c - 'A' + 10);
    not_a_pixel();
    return 0;
}

// Byte k of a grey row: pixel 2k in the high nibble, 2k + 1 in the low one.
constexpr uint8 grey_pair(const char (&art)[17], uint32 k)
{
    return static_cast<uint8>((grey_level(art[2 * k]) << 4) | grey_level(art[2 * k + 1]));
}

}  // namespace

#define GREY_ROW(art)                                                              \
    {                                                                              \
        grey_pair(art, 0), grey_pair(art, 1), grey_pair(art, 2), grey_pair(art, 3), \
            grey_pair(art, 4), grey_pair(art, 5), grey_pair(art, 6), grey_pair(art, 7) \
    }

extern "C" {

// ---------------------------------------------------------------------------
// Name tables

constexpr const char *days_es[7] = {"Lun", "Mar", "Mie", "Jue", "Vie", "Sab", "Dom"};
constexpr const char *days_en[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char *months_es[12] = {"ene", "feb", "mar", "abr", "may", "jun",
                                       "jul", "ago", "sep", "oct", "nov", "dic"};
constexpr const char *months_en[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// ---------------------------------------------------------------------------
// Bitmaps

// A triangle with an exclamation mark.
constexpr uint16 exclamation_sign_bytes[16] = {
    ink_row("................"),
    ink_row(".......#........"),
    ink_row("......#.#......."),
    ink_row("......#.#......."),
    ink_row(".....#...#......"),
    ink_row(".....#...#......"),
    ink_row("....#..#..#....."),
    ink_row("....#..#..#....."),
    ink_row("...#...#...#...."),
    ink_row("...#...#...#...."),
    ink_row("..#.........#..."),
    ink_row("..#.........#..."),
    ink_row(".#.....#.....#.."),
    ink_row(".#...........#.."),
    ink_row("#.............#."),
    ink_row("###############."),
};

// A check mark.
constexpr uint16 tick_sign_bytes[16] = {
    ink_row("................"),
    ink_row("............###."),
    ink_row("...........###.."),
    ink_row("..........###..."),
    ink_row(".........###...."),
    ink_row("........####...."),
    ink_row("........###....."),
    ink_row(".......####....."),
    ink_row("##.....###......"),
    ink_row("###...####......"),
    ink_row(".###..###......."),
    ink_row(".####.###......."),
    ink_row("..#######......."),
    ink_row("..######........"),
    ink_row("...#####........"),
    ink_row("...####........."),
};

// The round parking sign with a P, 16x16.
constexpr uint8 parking_sign_bytes[16][8] = {
    GREY_ROW(".....AFFFF......"),
    GREY_ROW("...AFFFFFFFF...."),
    GREY_ROW("..AFFF...AFFF..."),
    GREY_ROW(".AFF.AFFFF.AFF.."),
    GREY_ROW("AFFAFFFFFFFFAFF."),
    GREY_ROW("AFFAFF....FFAFF."),
    GREY_ROW("FFAFFFA.FA.FFAFF"),
    GREY_ROW("FFAFFFA.FA.FFAFF"),
    GREY_ROW("FFAFFFA...FFFAFF"),
    GREY_ROW("FFAFFFA.FFFFFAFF"),
    GREY_ROW("AFFAFFA.FFFFAFF."),
    GREY_ROW("AFFAFFFFFFFFAFF."),
    GREY_ROW(".AFF.AFFFF.AFF.."),
    GREY_ROW("..AFFF...AFFF..."),
    GREY_ROW("...AFFFFFFFF...."),
    GREY_ROW(".....AFFFF......"),
};

// The car of the register option, 16x14.
constexpr uint8 start_icon_bytes[14][8] = {
    GREY_ROW("..........7FFF7."),
    GREY_ROW(".........7F7.7F7"),
    GREY_ROW(".........F7..B7F"),
    GREY_ROW("...5FFFFFFDBF..F"),
    GREY_ROW("..5F7....F7...7F"),
    GREY_ROW(".5F7.....7F7.7F7"),
    GREY_ROW("BFF5......7FFFB."),
    GREY_ROW("BDFFFD999DFFFDB."),
    GREY_ROW(".FF5.......5FF.."),
    GREY_ROW(".F5F5.....5F5F.."),
    GREY_ROW(".F75.......57F.."),
    GREY_ROW(".FDDD97779DDDF.."),
    GREY_ROW(".FFFFFFFFFFFFF.."),
    GREY_ROW(".FF.........FF.."),
};

// The card and coin of the check-out option, 16x13.
constexpr uint8 checkout_icon_bytes[13][8] = {
    GREY_ROW("9FFFFFFFFFFFFFF9"),
    GREY_ROW("FF555555555555FF"),
    GREY_ROW("FFFFFFFFFFFFFFFF"),
    GREY_ROW("FF555555555555FF"),
    GREY_ROW("FF...........5FF"),
    GREY_ROW("FF5BBBB..5FFFFFF"),
    GREY_ROW("FF......5F5..5FF"),
    GREY_ROW("FF.....5F5...F5F"),
    GREY_ROW("9FFFFFFFF...F..F"),
    GREY_ROW("........F.F.F..F"),
    GREY_ROW("........F5.F..5F"),
    GREY_ROW("........5F5..5F5"),
    GREY_ROW(".........5FFFF5."),
};

}  // extern "C"

#undef GREY_ROW

// The art reads as the byte tables it stands for.
static_assert(exclamation_sign_bytes[12] == 0x4104 && exclamation_sign_bytes[15] == 0xFFFE,
              "warning sign rows");
static_assert(tick_sign_bytes[8] == 0xC1C0 && tick_sign_bytes[11] == 0x7B80, "tick rows");
static_assert(parking_sign_bytes[6][3] == 0xA0 && parking_sign_bytes[6][4] == 0xFA &&
                  parking_sign_bytes[6][5] == 0x0F, "parking sign rows");
static_assert(start_icon_bytes[7][3] == 0x99 && start_icon_bytes[11][4] == 0x79, "start icon rows");
static_assert(checkout_icon_bytes[5][1] == 0x5B && checkout_icon_bytes[12][7] == 0x50,
              "check-out icon rows");

namespace {

constexpr uint32 ONE_BIT_SIZE = 16;  // rows and columns of the one-bit bitmaps

constexpr uint32 BCD_REGISTER_DIGITS = 0xFF;  // two packed digits in the low byte
constexpr uint32 BCD_DIGIT_BITS = 4;
constexpr uint32 BCD_DIGIT_MASK = 0xF;

constexpr uint32 WEEKDAYS = 7;
constexpr uint32 MONTHS = 12;
constexpr uint32 NAME_LENGTH = 3;
constexpr uint32 DATE_LENGTH = 10;     // "Www,DD Mmm"
constexpr uint32 BCD_DATE_LENGTH = 8;  // "DD/MM/YY"
constexpr uint32 CLOCK_LENGTH = 5;     // "HH:MM"

// Shown for a weekday or month that has no name: the tables are never read
// outside their entries, and three characters keep the date ten long.
constexpr const char *UNKNOWN_NAME = "???";
static_assert(NAME_LENGTH == 3, "UNKNOWN_NAME is as long as a name");

void draw_text(uint16 x, uint16 y, uint8 color, boolean _double, const char *text)
{
    if (_double)
        lcd_puts_x2(x, y, color, text);
    else
        lcd_puts(x, y, color, text);
}

char digit(uint32 value) { return static_cast<char>('0' + value); }

// The two digits of a calendar register, tens first.
void put_bcd_register(uint32 addr, char *at)
{
    uint32 v = reg32(addr) & BCD_REGISTER_DIGITS;
    at[0] = digit((v >> BCD_DIGIT_BITS) & BCD_DIGIT_MASK);
    at[1] = digit(v & BCD_DIGIT_MASK);
}

// Entry number - 1 of a table of count names, or UNKNOWN_NAME when number
// is 0 or past the table.
const char *name_of(const char *const *table, uint32 count, uint8 number)
{
    if (number < 1 || number > count)
        return UNKNOWN_NAME;
    return table[number - 1];
}

// scale_shift 0 draws every bitmap pixel as one screen pixel, 1 as a 2x2
// block. Clear bits leave the screen as it was.
void plot_one_bit(uint16 x, uint16 y, uint8 color, const uint16 *bitmap, uint32 scale_shift)
{
    lcd_draw_bit_rows(x, y, color, bitmap, ONE_BIT_SIZE << scale_shift, scale_shift);
}

// Text before frame: the double-size caption cells of the language buttons
// overlap the frame's top and bottom lines, and the frame must stay
// unbroken. A caption placed off the screen leaves the frame alone.
void draw_button(const button_t &b, uint8 color)
{
    draw_text(b.text_x, b.text_y, color, b._double, b.text);
    lcd_draw_box(b.x1, b.y1, b.x2, b.y2, color, b.width);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Buttons

void plot_button(const button_t *button)
{
    draw_button(*button, BLACK);
}

void plot_button_highlighted(const button_highlight_t *button)
{
    draw_button(button->properties, button->is_highlighted ? BLACK : DARKGRAY);
}

// ---------------------------------------------------------------------------
// Bitmaps

void lcd_print_ex(uint16 x, uint16 y, uint8 color)
{
    plot_one_bit(x, y, color, exclamation_sign_bytes, 0);
}

void lcd_print_tick(uint16 x, uint16 y, uint8 color)
{
    plot_one_bit(x, y, color, tick_sign_bytes, 0);
}

void lcd_print_tick_x2(uint16 x, uint16 y, uint8 color)
{
    plot_one_bit(x, y, color, tick_sign_bytes, 1);
}

void lcd_print_p(uint16 x, uint16 y, uint8 height, uint8 width, uint8 multiplier,
                 const uint8 (*bitmap)[8])
{
    lcd_draw_nibble_rows(x, y, bitmap, height, width, multiplier);
}

// ---------------------------------------------------------------------------
// Clock, dates and prices

void plot_clock(uint16 x, uint16 y, uint8 color, boolean _double)
{
    char text[CLOCK_LENGTH + 1];
    put_bcd_register(BCDHOUR, &text[0]);
    text[2] = ':';
    put_bcd_register(BCDMIN, &text[3]);
    text[CLOCK_LENGTH] = '\0';
    draw_text(x, y, color, _double, text);
}

void plot_date(uint16 x, uint16 y, uint8 color, boolean _double)
{
    // An out-of-range weekday or month (the set-up dialog never stores one)
    // shows "???" in place of its name; nothing outside the tables is read.
    const char *const *days = language ? days_en : days_es;
    const char *const *months = language ? months_en : months_es;
    char text[DATE_LENGTH + 1];
    copy_string(name_of(days, WEEKDAYS, rtc_time.wday), &text[0]);
    text[3] = ',';
    put_bcd_register(BCDDAY, &text[4]);
    text[6] = ' ';
    copy_string(name_of(months, MONTHS, rtc_time.mon), &text[7]);  // puts the terminator at 10
    draw_text(x, y, color, _double, text);
}

void plot_bcd_date(uint16 x, uint16 y, uint8 color, boolean _double)
{
    char text[BCD_DATE_LENGTH + 1];
    put_bcd_register(BCDDAY, &text[0]);
    text[2] = '/';
    put_bcd_register(BCDMON, &text[3]);
    text[5] = '/';
    put_bcd_register(BCDYEAR, &text[6]);
    text[BCD_DATE_LENGTH] = '\0';
    draw_text(x, y, color, _double, text);
}

uint32 format_price(uint16 money, string text)
{
    uint32 n = 0;
    text[n++] = '$';
    uint32 d3 = (money >> (3 * BCD_DIGIT_BITS)) & BCD_DIGIT_MASK;
    if (d3 != 0)
        text[n++] = digit(d3);
    text[n++] = digit((money >> (2 * BCD_DIGIT_BITS)) & BCD_DIGIT_MASK);
    text[n++] = '.';
    text[n++] = digit((money >> BCD_DIGIT_BITS) & BCD_DIGIT_MASK);
    text[n++] = digit(money & BCD_DIGIT_MASK);
    text[n] = '\0';
    return n;
}

void plot_price(uint16 x, uint16 y, uint8 color, boolean _double, uint16 money)
{
    char text[PRICE_TEXT_SIZE];
    format_price(money, text);
    draw_text(x, y, color, _double, text);
}

}  // extern "C"
