// The kiosk's drawing widgets on the frame buffer, and the text and
// packed-decimal helpers they use. Texts are checked against the LCD
// driver's own text drawn at the same place on a clean screen, so these
// tests do not depend on the font's shapes.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "board.h"
#include "rtc.h"

namespace kiosk_test {
namespace {

// Draws the kiosk's widgets with the firmware's own code and compares the emulated frame buffer,
// pixel by pixel, with an expected picture. For captions, clock, dates and prices, text_alone
// first draws the reference with the LCD driver and clears the screen, then the widget draws on
// it, and first_difference names the first pixel that differs. Bitmaps are checked against tables
// in this file, over a grey background that shows which pixels were left alone. Screen contents
// persist between calls, so the loops clear the screen between cases. Strings, records and
// argument blocks share one scratch area at fixed offsets that must not overlap while in use.
constexpr int W = 320, H = 240;
// Two pixels share a byte: 320 * 240 / 2 = 38400 bytes.
constexpr uint32_t BUFFER_BYTES = W * H / 2;

// RTC register offsets from its base 0x01D70000.
constexpr uint32_t RTCCON = 0x40, BCDSEC = 0x70, BCDMIN = 0x74, BCDHOUR = 0x78, BCDDAY = 0x7C,
                   BCDMON = 0x84, BCDYEAR = 0x88;
// rtc_time fields: sec, min, hour, mday, wday, mon, year.
constexpr uint32_t WDAY = 4, MON = 5;

using Screen = std::vector<uint8_t>;  // one grey level per pixel, row after row

// The board is built from the image at test_firmware_path(), and draw() needs that image to
// contain probe_call6. SetUp must initialise the LCD before a test clears or draws, and the RTC
// before set_rtc writes its registers.
class Widgets : public ::testing::Test {
protected:
    Widgets() : b(Board::Options{test_firmware_path()}) {}
    void SetUp() override
    {
        b.call_and_stay("sys_init");
        b.call("rtc_init");  // clocks the calendar
        b.call("lcd_init");
    }

    Screen screen()
    {
        std::vector<uint8_t> raw(BUFFER_BYTES);
        EXPECT_TRUE(b.m().core().read_mem(b.sym("lcd_buffer"), raw.data(), raw.size()));
        Screen s(W * H);
        // The even pixel of a pair sits in the high four bits, the odd one in the low four: a byte
        // 0x0F is level 0 followed by level 15.
        for (int i = 0; i < W * H; ++i) s[i] = (i % 2 == 0) ? raw[i / 2] >> 4 : raw[i / 2] & 0xF;
        return s;
    }
    static uint8_t at(const Screen &s, int x, int y) { return s[y * W + x]; }

    // Any drawing operation, whatever its number of arguments.
    void draw(const std::string &fn, std::vector<uint32_t> args)
    {
        // The block always has six words, since probe_call6 is given just its address and no
        // count. Missing arguments become 0; a seventh would be dropped.
        args.resize(6, 0);
        uint32_t a = b.scratch(0x1000);
        for (size_t i = 0; i < args.size(); ++i) b.write32(a + 4 * i, args[i]);
        b.call("probe_call6", {b.sym(fn), a});
    }
    void fill(int x1, int x2, int y, int lines, uint8_t c)
    {
        // Both x1 and x2 belong to the line, and `lines` rows are filled from y downwards: fill(5,
        // 24, 18, 20, 5) covers a square of 20 by 20 pixels.
        draw("lcd_draw_hline", {uint32_t(x1), uint32_t(x2), uint32_t(y), c, uint32_t(lines)});
    }

    // The picture that `lcd_puts` (or `lcd_puts_x2`) gives for `text` at
    // (x, y) on a white screen; the screen is white again afterwards.
    Screen text_alone(int x, int y, uint8_t c, bool dbl, const std::string &text)
    {
        // Whatever was on the screen is lost here, so the reference has to be made before the
        // widget under test draws.
        b.call("lcd_clear");
        uint32_t s = b.put_string(text, 0x2000);
        b.call(dbl ? "lcd_puts_x2" : "lcd_puts", {uint32_t(x), uint32_t(y), c, s});
        Screen r = screen();
        // Without this check an empty reference would match a widget that draws nothing, and the
        // comparison would prove nothing.
        EXPECT_NE(std::count(r.begin(), r.end(), 0), W * H) << "'" << text << "' shows no ink";
        b.call("lcd_clear");
        return r;
    }

    void set_rtc(uint32_t hour, uint32_t min, uint32_t day, uint32_t mon, uint32_t year)
    {
        auto &rtc = b.m().rtc();
        // The calendar registers are opened for writing first and locked again after the last one.
        // Values go in as BCD, so 0x23 means 23.
        rtc.write(RTCCON, 1, 4);
        // Starting at second 0 leaves a whole minute before the displayed time can change.
        rtc.write(BCDSEC, 0x00, 4);
        rtc.write(BCDMIN, min, 4);
        rtc.write(BCDHOUR, hour, 4);
        rtc.write(BCDDAY, day, 4);
        rtc.write(BCDMON, mon, 4);
        rtc.write(BCDYEAR, year, 4);
        rtc.write(RTCCON, 0, 4);  // the widgets read with the calendar locked, as the driver leaves it
    }
    void set_calendar(uint8_t wday, uint8_t mon, bool english)
    {
        // plot_date finds the weekday and month numbers here: weekdays run from 1 for Monday to 7
        // for Sunday, months from 1 to 12. A language byte of 1 selects English, 0 Spanish.
        uint32_t t = b.sym("rtc_time");
        b.m().core().write_mem(t + WDAY, &wday, 1);
        b.m().core().write_mem(t + MON, &mon, 1);
        uint8_t l = english ? 1 : 0;
        b.m().core().write_mem(b.sym("language"), &l, 1);
    }

    Board b;
};

// First differing pixel, for a readable failure.
std::string first_difference(const Screen &got, const Screen &want)
{
    // Both screens must hold W * H levels. The index runs row by row, so 643 is reported as pixel
    // (3, 2).
    for (int i = 0; i < W * H; ++i)
        if (got[i] != want[i])
            return "pixel (" + std::to_string(i % W) + ", " + std::to_string(i / W) + ") is " +
                   std::to_string(got[i]) + ", expected " + std::to_string(want[i]);
    // An empty string means the screens are equal, which is what the callers compare with.
    return "";
}

// ---------------------------------------------------------------------------
// Helpers

TEST_F(Widgets, bin_to_bcd_packs_two_digits_and_truncates_past_99)
{
    // The tens are shifted up without a limit and the result is cut to eight bits: 100 gives ten
    // tens, 0xA0, and 255 gives 25 tens and 5, 0x195, of which 0x95 remains.
    struct Case { uint32_t bin, bcd; } cases[] = {
        {0, 0x00}, {7, 0x07}, {23, 0x23}, {59, 0x59}, {99, 0x99}, {100, 0xA0}, {255, 0x95}};
    for (const auto &c : cases) EXPECT_EQ(b.call("bin_to_bcd", {c.bin}) & 0xFF, c.bcd) << c.bin;
}

TEST_F(Widgets, bin_to_bcd16_packs_four_digits_and_truncates_past_9999)
{
    // The thousands overflow in the same way: 65535 has 65 = 0x41 of them, and only the 1 survives
    // in the top digit, giving 0x1535.
    struct Case { uint32_t bin, bcd; } cases[] = {{0, 0x0000},     {5, 0x0005},      {149, 0x0149},
                                                 {1234, 0x1234},  {9999, 0x9999},   {10000, 0xA000},
                                                 {65535, 0x1535}};
    for (const auto &c : cases) EXPECT_EQ(b.call("bin_to_bcd16", {c.bin}) & 0xFFFF, c.bcd) << c.bin;
}

TEST_F(Widgets, copy_string_copies_source_and_terminator_into_destination)
{
    // The explicit lengths keep the zero bytes inside the strings. The bytes behind the copied
    // terminator must survive: "12" over "ABCDEFG" leaves "DEFG" in place.
    struct Case { std::string src, dst_before, dst_after; } cases[] = {
        {"12", std::string("ABCDEFG\0", 8), std::string("12\0DEFG\0", 8)},
        {"", std::string("XYZ\0", 4), std::string("\0YZ\0", 4)},
        {"1234ABC", std::string("_______\0", 8), std::string("1234ABC\0", 8)},
    };
    for (const auto &c : cases) {
        uint32_t src = b.put_string(c.src, 0);
        uint32_t dst = b.scratch(0x100);
        b.m().core().write_mem(dst, c.dst_before.data(), c.dst_before.size());
        b.call("copy_string", {src, dst});
        // The whole destination block is read back rather than a C string, so the bytes after the
        // terminator are compared too.
        std::string got(c.dst_after.size(), '?');
        b.m().core().read_mem(dst, got.data(), got.size());
        EXPECT_EQ(got, c.dst_after) << "source '" << c.src << "'";
    }
}

TEST_F(Widgets, copy_string_of_an_overlong_source_copies_256_bytes_and_no_terminator)
{
    std::string src(300, 'a');
    uint32_t s = b.put_string(src, 0);
    uint32_t d = b.scratch(0x400);
    // The destination is larger than the 256 bytes copied, and its 0xEE marks show exactly where
    // the copy ended.
    std::vector<uint8_t> marks(300, 0xEE);
    b.m().core().write_mem(d, marks.data(), marks.size());
    b.call("copy_string", {s, d});
    std::vector<uint8_t> got(300);
    b.m().core().read_mem(d, got.data(), got.size());
    for (int i = 0; i < 256; ++i) ASSERT_EQ(got[i], 'a') << i;
    EXPECT_EQ(got[256], 0xEE) << "byte 256 is left alone";
}

TEST_F(Widgets, string_length_and_string_equals)
{
    // The length is capped at 255, so 300 characters also give 255.
    struct Len { std::string s; uint32_t n; } lens[] = {{"", 0}, {"ABC", 3}, {std::string(300, 'x'), 255}};
    for (const auto &c : lens) EXPECT_EQ(b.call("string_length", {b.put_string(c.s)}), c.n) << c.s.size();
    struct Eq { std::string a, b; uint32_t eq; } eqs[] = {
        {"ABC", "ABCD", 0}, {"", "", 1}, {"1234ABC", "1234abc", 0}, {"1234ABC", "1234ABC", 1}};
    for (const auto &c : eqs)
        EXPECT_EQ(b.call("string_equals", {b.put_string(c.a, 0), b.put_string(c.b, 0x200)}) & 0xFF, c.eq)
            << "'" << c.a << "' vs '" << c.b << "'";
}

// ---------------------------------------------------------------------------
// Buttons

// button_t as the image lays it out (ARM, 24 bytes) and button_highlight_t.
uint32_t put_button(Board &b, uint32_t at, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2,
                    uint8_t width, uint16_t tx, uint16_t ty, bool dbl, uint32_t text, bool hl)
{
    // The highlight flag follows the 24 bytes of button_t at offset 24, and padding rounds the
    // record up to 28. The same record therefore serves plot_button, which takes the plain part.
    // The padding bytes stay 0.
    std::array<uint8_t, 28> r{};
    // Little-endian, as the ARM image reads it: 201 is stored as 0xC9, 0x00.
    auto put16 = [&](size_t o, uint16_t v) { r[o] = v & 0xFF; r[o + 1] = v >> 8; };
    put16(0, x1); put16(2, y1); put16(4, x2); put16(6, y2);
    r[8] = width;
    // Offset 9 is skipped because a 16-bit field needs an even address; offset 15 is skipped so
    // that the text pointer lands on a multiple of four.
    put16(10, tx); put16(12, ty);
    r[14] = dbl;
    for (int i = 0; i < 4; ++i) r[16 + i] = (text >> (8 * i)) & 0xFF;
    r[24] = hl;
    b.m().core().write_mem(at, r.data(), r.size());
    return at;
}

bool in_frame(int x, int y, int x1, int y1, int x2, int y2, int w)
{
    bool inside_outer = x >= x1 && x <= x2 && y >= y1 && y <= y2;
    // Bounds are inclusive. With x1 = 104, x2 = 145 and w = 3 the inside runs from 107 to 142,
    // which leaves columns 104 to 106 and 143 to 145 to the frame.
    bool inside_inner = x >= x1 + w && x <= x2 - w && y >= y1 + w && y <= y2 - w;
    return inside_outer && !inside_inner;
}

TEST_F(Widgets, buttons_draw_caption_then_an_unbroken_frame_in_their_colour)
{
    // The language button's double caption reaches one line above the frame
    // and three below it; the frame must still be whole.
    struct Case { const char *fn; bool hl; uint8_t colour; } cases[] = {
        {"plot_button_highlighted", true, 15},
        {"plot_button_highlighted", false, 10},
        {"plot_button", false, 15}};
    for (const auto &c : cases) {
        // Comes before the widget call because it clears the screen on entry and again on exit.
        Screen caption = text_alone(111, 200, c.colour, true, "ES");
        uint32_t text = b.put_string("ES", 0x300);
        uint32_t rec = put_button(b, b.scratch(0x400), 104, 201, 145, 228, 3, 111, 200, true, text, c.hl);
        b.call(c.fn, {rec});
        Screen got = screen();
        // The expected picture is built in the widget's own order: the caption first, then the
        // frame over it. Caption pixels beyond the frame stay, and where the two meet the frame
        // wins.
        Screen want = caption;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (in_frame(x, y, 104, 201, 145, 228, 3)) want[y * W + x] = c.colour;
        EXPECT_EQ(first_difference(got, want), "") << c.fn << " highlighted " << c.hl;
        b.call("lcd_clear");
    }
}

TEST_F(Widgets, a_highlighted_redraw_turns_every_grey_pixel_black)
{
    uint32_t text = b.put_string("EN", 0x300);
    uint32_t grey = put_button(b, b.scratch(0x400), 173, 201, 214, 228, 3, 180, 200, true, text, false);
    b.call("plot_button_highlighted", {grey});
    Screen before = screen();
    // The record is identical except for the highlight flag, and the screen is not cleared in
    // between, so a grey pixel missed by the second drawing would remain at 10.
    uint32_t black = put_button(b, b.scratch(0x400), 173, 201, 214, 228, 3, 180, 200, true, text, true);
    b.call("plot_button_highlighted", {black});
    Screen after = screen();
    int inked = 0;
    for (int i = 0; i < W * H; ++i) {
        ASSERT_TRUE(before[i] == 0 || before[i] == 10) << i;
        ASSERT_EQ(after[i], before[i] == 10 ? 15 : 0) << "pixel " << i % W << "," << i / W;
        inked += before[i] != 0;
    }
    // Two blank screens would pass the loop above, so some ink is required.
    EXPECT_GT(inked, 0);
}

TEST_F(Widgets, a_button_with_its_caption_off_the_screen_draws_only_its_frame)
{
    // The caption sits at (1000, 1000), outside the 320 by 240 screen. Every pixel is compared, so
    // caption ink landing anywhere in the buffer would show.
    uint32_t text = b.put_string("Nadie me ve", 0x300);
    uint32_t rec = put_button(b, b.scratch(0x400), 263, 29, 305, 71, 4, 1000, 1000, true, text, true);
    b.call("plot_button_highlighted", {rec});
    Screen got = screen();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(at(got, x, y), in_frame(x, y, 263, 29, 305, 71, 4) ? 15 : 0) << x << "," << y;
}

// ---------------------------------------------------------------------------
// One-bit and grey-scale bitmaps

constexpr uint16_t EXCLAMATION[16] = {0x0000, 0x0100, 0x0280, 0x0280, 0x0440, 0x0440, 0x0920, 0x0920,
                                      0x1110, 0x1110, 0x2008, 0x2008, 0x4104, 0x4004, 0x8002, 0xFFFE};
// One word per row, with bit 15 as the leftmost pixel: 0x000E in the second row inks columns 12 to
// 14.
constexpr uint16_t TICK[16] = {0x0000, 0x000E, 0x001C, 0x0038, 0x0070, 0x00F0, 0x00E0, 0x01E0,
                               0xC1C0, 0xE3C0, 0x7380, 0x7B80, 0x3F80, 0x3F00, 0x1F00, 0x1E00};

TEST_F(Widgets, sign_and_tick_draw_their_ink_and_leave_the_background)
{
    struct Case { const char *fn; const uint16_t *rows; int scale; int x, y; uint8_t colour; } cases[] = {
        {"lcd_print_ex", EXCLAMATION, 1, 185, 87, 15},
        {"lcd_print_tick", TICK, 1, 7, 220, 13},
        {"lcd_print_tick_x2", TICK, 2, 149, 163, 15},
        {"lcd_print_tick_x2", TICK, 2, 270, 34, 10},
    };
    for (const auto &c : cases) {
        b.call("lcd_clear");
        // A background of level 5 around and under the bitmap shows that
        // clear bits are transparent and nothing is drawn outside.
        int size = 16 * c.scale;
        // The background reaches two pixels beyond the bitmap on each side, the same area that the
        // loops below inspect.
        fill(c.x - 2, c.x + size + 1, c.y - 2, size + 4, 5);
        b.call(c.fn, {uint32_t(c.x), uint32_t(c.y), c.colour});
        Screen got = screen();
        for (int y = c.y - 2; y < c.y + size + 2; ++y) {
            for (int x = c.x - 2; x < c.x + size + 2; ++x) {
                int i = y - c.y, j = x - c.x;
                // The range tests come first so that the margin never indexes the table. Dividing
                // by the scale repeats each bit: at scale 2, columns 24 and 25 both read bit 3 of
                // the row.
                bool ink = i >= 0 && i < size && j >= 0 && j < size &&
                           (c.rows[i / c.scale] >> (15 - j / c.scale)) & 1;
                ASSERT_EQ(at(got, x, y), ink ? c.colour : 5) << c.fn << " at " << x << "," << y;
            }
        }
    }
}

// The icons as pixel art, one grey level per character, '.' transparent.
const char *const PARKING_SIGN[16] = {
    ".....AFFFF......", "...AFFFFFFFF....", "..AFFF...AFFF...", ".AFF.AFFFF.AFF..",
    "AFFAFFFFFFFFAFF.", "AFFAFF....FFAFF.", "FFAFFFA.FA.FFAFF", "FFAFFFA.FA.FFAFF",
    "FFAFFFA...FFFAFF", "FFAFFFA.FFFFFAFF", "AFFAFFA.FFFFAFF.", "AFFAFFFFFFFFAFF.",
    ".AFF.AFFFF.AFF..", "..AFFF...AFFF...", "...AFFFFFFFF....", ".....AFFFF......"};
const char *const START_ICON[14] = {
    "..........7FFF7.", ".........7F7.7F7", ".........F7..B7F", "...5FFFFFFDBF..F",
    "..5F7....F7...7F", ".5F7.....7F7.7F7", "BFF5......7FFFB.", "BDFFFD999DFFFDB.",
    ".FF5.......5FF..", ".F5F5.....5F5F..", ".F75.......57F..", ".FDDD97779DDDF..",
    ".FFFFFFFFFFFFF..", ".FF.........FF.."};
const char *const CHECKOUT_ICON[13] = {
    "9FFFFFFFFFFFFFF9", "FF555555555555FF", "FFFFFFFFFFFFFFFF", "FF555555555555FF",
    "FF...........5FF", "FF5BBBB..5FFFFFF", "FF......5F5..5FF", "FF.....5F5...F5F",
    "9FFFFFFFF...F..F", "........F.F.F..F", "........F5.F..5F", "........5F5..5F5",
    ".........5FFFF5."};

// '.' has to be handled first, since it lies below '0' in ASCII and would give -2. 'A' to 'F'
// become 10 to 15.
int level(char c) { return c == '.' ? 0 : (c <= '9' ? c - '0' : c - 'A' + 10); }

TEST_F(Widgets, grey_icons_draw_their_own_levels_at_their_multiplier)
{
    struct Case { const char *table; const char *const *art; int rows, cols, mult, x, y; } cases[] = {
        {"parking_sign_bytes", PARKING_SIGN, 16, 16, 4, 128, 87},
        {"start_icon_bytes", START_ICON, 14, 16, 2, 49, 103},
        {"checkout_icon_bytes", CHECKOUT_ICON, 13, 16, 2, 240, 108},
        {"checkout_icon_bytes", CHECKOUT_ICON, 13, 16, 1, 0, 0},
        {"start_icon_bytes", START_ICON, 6, 8, 2, 310, 220},  // a part only, cut at the right edge
    };
    constexpr uint8_t BG = 3;
    for (const auto &c : cases) {
        b.call("lcd_clear");
        int w = c.cols * c.mult, h = c.rows * c.mult;
        // The background is kept on the screen: the icon at (0, 0) would otherwise start it at -2,
        // which becomes a huge number as an unsigned argument.
        int x0 = std::max(c.x - 2, 0), y0 = std::max(c.y - 2, 0);
        // The icon at x = 310 is 16 pixels wide and would end at 325, so its check stops at column
        // 319.
        int x1 = std::min(c.x + w + 1, W - 1), y1 = std::min(c.y + h + 1, H - 1);
        fill(x0, x1, y0, y1 - y0 + 1, BG);
        draw("lcd_print_p", {uint32_t(c.x), uint32_t(c.y), uint32_t(c.rows), uint32_t(c.cols),
                             uint32_t(c.mult), b.sym(c.table)});
        Screen got = screen();
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                int i = y - c.y, j = x - c.x, want = BG;
                if (i >= 0 && i < h && j >= 0 && j < w) {
                    // Each table entry covers mult by mult pixels. The partial icon draws 6 rows
                    // and 8 columns, yet its levels still come from the rows of the 16-wide
                    // picture, so the column count must not change where a row begins.
                    int v = level(c.art[i / c.mult][j / c.mult]);
                    // Level 0 is transparent: the expected pixel stays at the background's 3.
                    if (v != 0) want = v;
                }
                ASSERT_EQ(at(got, x, y), want) << c.table << " x" << c.mult << " at " << x << "," << y;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Clock, dates and prices

TEST_F(Widgets, clock_shows_the_rtc_registers_as_hh_mm)
{
    struct Case { uint32_t hour, min; bool dbl; const char *text; } cases[] = {
        {0x09, 0x05, false, "09:05"}, {0x00, 0x00, false, "00:00"}, {0x23, 0x59, false, "23:59"},
        {0x21, 0x30, true, "21:30"}};
    for (const auto &c : cases) {
        set_rtc(c.hour, c.min, 0x01, 0x01, 0x13);
        // The reference is drawn at the widget's position, in its colour and size, so equal
        // screens prove the placement as well as the text.
        Screen want = text_alone(3, 0, 15, c.dbl, c.text);
        b.call("plot_clock", {3, 0, 15, c.dbl});
        EXPECT_EQ(first_difference(screen(), want), "") << c.text;
        b.call("lcd_clear");
    }
}

TEST_F(Widgets, date_shows_weekday_day_and_month_in_the_language)
{
    // The day is BCD and goes to the RTC register, while the weekday reaches the widget through
    // rtc_time. Weekdays 0 and 8 and months 0 and 13 lie just outside the name tables, and 255 is
    // the largest value the byte can hold.
    struct Case { uint8_t wday, mon; uint32_t bcdday; bool english, dbl; const char *text; } cases[] = {
        {7, 12, 0x31, true, false, "Sun,31 Dec"},  {7, 12, 0x31, false, false, "Dom,31 dic"},
        {1, 1, 0x05, true, false, "Mon,05 Jan"},   {1, 1, 0x05, false, true, "Lun,05 ene"},
        {3, 8, 0x15, false, false, "Mie,15 ago"},  {6, 5, 0x09, true, false, "Sat,09 May"},
        // Out of range: "???" instead of a name, the text stays ten long.
        {0, 1, 0x05, true, false, "???,05 Jan"},   {8, 1, 0x05, false, false, "???,05 ene"},
        {1, 0, 0x05, true, false, "Mon,05 ???"},   {1, 13, 0x05, false, false, "Lun,05 ???"},
        {255, 255, 0x05, true, false, "???,05 ???"},
    };
    for (const auto &c : cases) {
        set_rtc(0x10, 0x00, c.bcdday, c.mon, 0x13);
        set_calendar(c.wday, c.mon, c.english);
        Screen want = text_alone(3, 15, 15, c.dbl, c.text);
        b.call("plot_date", {3, 15, 15, c.dbl});
        EXPECT_EQ(first_difference(screen(), want), "") << c.text;
        b.call("lcd_clear");
    }
}

TEST_F(Widgets, numeric_date_shows_dd_mm_yy_from_the_registers)
{
    // Each register supplies two BCD digits, so zeros are kept and the year has no century: 0x00
    // is shown as "00".
    struct Case { uint32_t day, mon, year; bool dbl; const char *text; } cases[] = {
        {0x01, 0x01, 0x13, false, "01/01/13"}, {0x31, 0x12, 0x99, false, "31/12/99"},
        {0x05, 0x01, 0x00, true, "05/01/00"}};
    for (const auto &c : cases) {
        set_rtc(0x10, 0x00, c.day, c.mon, c.year);
        Screen want = text_alone(44, 84, 15, c.dbl, c.text);
        b.call("plot_bcd_date", {44, 84, 15, c.dbl});
        EXPECT_EQ(first_difference(screen(), want), "") << c.text;
        b.call("lcd_clear");
    }
}

TEST_F(Widgets, price_shows_dollars_and_cents_from_four_bcd_digits)
{
    // The upper two digits are dollars and the lower two cents. A zero in the tens of dollars is
    // dropped, but the units stay: 0x0005 gives "$0.05". A nibble of 10 prints as '0' + 10, which
    // is ':' in ASCII.
    struct Case { uint32_t money; bool dbl; uint8_t colour; const char *text; } cases[] = {
        {0x0149, false, 15, "$1.49"}, {0x1234, false, 15, "$12.34"}, {0x0005, false, 13, "$0.05"},
        {0x0000, false, 15, "$0.00"}, {0x0999, true, 15, "$9.99"},   {0x1000, true, 15, "$10.00"},
        {0x9999, false, 15, "$99.99"},
        // bin_to_bcd16(10000): past four digits the thousands nibble is 10.
        {0xA000, false, 15, "$:0.00"},
    };
    for (const auto &c : cases) {
        Screen want = text_alone(256, 113, c.colour, c.dbl, c.text);
        // The fifth argument is why this goes through draw(). The text starts at x = 256 whatever
        // its length, so a shorter price is not moved to the right.
        draw("plot_price", {256, 113, c.colour, c.dbl, c.money});
        EXPECT_EQ(first_difference(screen(), want), "") << c.text;
        b.call("lcd_clear");
    }
}

}  // namespace
}  // namespace kiosk_test
