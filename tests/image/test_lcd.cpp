// The LCD driver on the running image: controller set-up, the frame buffer's
// pixel layout, lines, frames, text, numbers, clipping and the wallpaper,
// the panel that the emulated controller shows from it, and the word-wise
// drawing of the product image against the pixel-by-pixel build.
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "board.h"
#include "lcd.h"

namespace kiosk_test {
namespace {

// Each byte holds two 4-bit pixels, so a line takes 160 bytes and the screen 38400.
constexpr int W = 320, H = 240, BYTES = W * H / 2;
// Grey levels run from 0, white, to 15, black, so a zeroed buffer is a white screen.
constexpr uint8_t BLACK = 15, DARKGRAY = 10, LIGHTGRAY = 5;

// Goes up from tests/image to tests and into its golden directory. The path comes from __FILE__,
// so the source tree must be there when the test runs.
std::string golden(const std::string &name)
{
    return (std::filesystem::path(__FILE__).parent_path().parent_path() / "golden" / (name + ".png"))
        .string();
}

// The drawing operations, called by name on one board. Operations with more
// than four arguments go through the test image's probe_call6.
class Draw {
public:
    // Keeps only a reference, so the board must outlive this object.
    explicit Draw(Board &b) : b(b) {}

    // Lays the arguments out as consecutive 32-bit words in board memory, then passes the
    // function's address and that of the block. For a box, the sixth argument, its width, lies at
    // offset 20.
    void call6(const char *fn, std::initializer_list<uint32_t> args)
    {
        uint32_t at = b.scratch(0x1000), i = 0;
        for (uint32_t a : args) b.write32(at + 4 * i++, a);
        b.call("probe_call6", {b.sym(fn), at});
    }
    // Both ends are included. y is the first line, and w counts the lines from there downwards.
    void hline(uint32_t xl, uint32_t xr, uint32_t y, uint32_t c, uint32_t w)
    {
        call6("lcd_draw_hline", {xl, xr, y, c, w});
    }
    // Both ends are included. x is the first column, and w counts the columns from there to the
    // right.
    void vline(uint32_t yu, uint32_t yd, uint32_t x, uint32_t c, uint32_t w)
    {
        call6("lcd_draw_vline", {yu, yd, x, c, w});
    }
    // The corners belong to the frame, and its width w grows inwards from them.
    void box(uint32_t xl, uint32_t yu, uint32_t xr, uint32_t yd, uint32_t c, uint32_t w)
    {
        call6("lcd_draw_box", {xl, yu, xr, yd, c, w});
    }
    void pixel(uint32_t x, uint32_t y, uint32_t c) { b.call("lcd_putpixel", {x, y, c}); }
    // The drawing functions take a pointer, so the text is first placed in the board's own memory.
    void text(const char *fn, uint32_t x, uint32_t y, uint32_t c, const std::string &s)
    {
        b.call(fn, {x, y, c, b.put_string(s, 0x2000)});
    }
    void puts(uint32_t x, uint32_t y, uint32_t c, const std::string &s) { text("lcd_puts", x, y, c, s); }
    void puts_x2(uint32_t x, uint32_t y, uint32_t c, const std::string &s)
    {
        text("lcd_puts_x2", x, y, c, s);
    }
    // A rectangle of one colour, for backgrounds.
    void fill(uint32_t xl, uint32_t yu, uint32_t xr, uint32_t yd, uint32_t c)
    {
        hline(xl, xr, yu, c, yd - yu + 1);
    }

    // Returns a copy read straight from emulated memory, so a buffer taken earlier stays unchanged
    // while more is drawn.
    std::vector<uint8_t> buffer() const
    {
        std::vector<uint8_t> fb(BYTES);
        b.m().core().read_mem(b.sym("lcd_buffer"), fb.data(), fb.size());
        return fb;
    }

private:
    Board &b;
};

// An even x is in the high nibble, an odd one in the low. Pixel (319, 239) is in byte 159 + 239 *
// 160 = 38399, low nibble. Coordinates are not checked, so callers must stay on the screen.
uint8_t px(const std::vector<uint8_t> &fb, int x, int y)
{
    uint8_t v = fb[x / 2 + y * 160];
    return x % 2 ? v & 0xF : v >> 4;
}

// The pixels that are not white, with their levels.
std::set<std::pair<std::pair<int, int>, int>> inked(const std::vector<uint8_t> &fb)
{
    // Position and level are both part of an element, so comparing two sets finds missing pixels,
    // stray ones and wrong levels. A pixel drawn in white cannot be told from one never drawn.
    std::set<std::pair<std::pair<int, int>, int>> s;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (px(fb, x, y)) s.insert({{x, y}, px(fb, x, y)});
    return s;
}

// Each test starts from an initialised driver with the video off and a white buffer. Drawing goes
// through d, while b gives direct access to the board's calls, memory and devices.
class Lcd : public ::testing::Test {
protected:
    void SetUp() override
    {
        b.call_and_stay("sys_init");
        b.call("lcd_init");
        // lcd_init leaves the buffer as it is, so the white start needs its own call.
        b.call("lcd_clear");
    }
    std::vector<uint8_t> font() const
    {
        // 256 glyphs of 16 bytes, one byte for each row of eight pixels.
        std::vector<uint8_t> f(4096);
        b.m().core().read_mem(b.sym("font"), f.data(), f.size());
        return f;
    }
    // Whether the 8x16 cell at (x, y), at `scale`, shows glyph `ch` in
    // `color` on white, every pixel of it.
    ::testing::AssertionResult cell_shows(const std::vector<uint8_t> &fb, int x, int y, uint8_t ch,
                                          uint8_t color, int scale = 1) const
    {
        std::vector<uint8_t> f = font();
        // Walks the enlarged cell pixel by pixel. The whole cell must be on the screen, because px
        // does not clip.
        for (int r = 0; r < 16 * scale; ++r)
            for (int k = 0; k < 8 * scale; ++k) {
                // Bit 7 is the leftmost pixel. At scale 2, r = 5 and k = 3 select font row 2 and
                // mask 0x40, so each font pixel is compared with a 2x2 block.
                bool ink = f[ch * 16 + r / scale] & (0x80 >> (k / scale));
                uint8_t want = ink ? color : 0;
                if (px(fb, x + k, y + r) != want)
                    return ::testing::AssertionFailure()
                           << "glyph 0x" << std::hex << int(ch) << std::dec << " at (" << x << ", "
                           << y << "): pixel (" << x + k << ", " << y + r << ") is "
                           << int(px(fb, x + k, y + r)) << ", expected " << int(want);
            }
        return ::testing::AssertionSuccess();
    }

    // Must stay declared before d, which binds a reference to it, since members are initialised in
    // the order of declaration. The test image supplies the probe_call6 that Draw needs.
    Board b{Board::Options{test_firmware_path()}};
    Draw d{b};
};

// ---------------------------------------------------------------------------
// Controller set-up and switching

TEST_F(Lcd, init_programs_the_controller_in_order_and_leaves_the_display_off)
{
    // Switches the video on first, so that the OFF status checked at the end must come from
    // lcd_init.
    b.call("lcd_on");
    const uint32_t buf = b.sym("lcd_buffer");
    // Tracing starts from empty here, which keeps the register writes of lcd_on out of the
    // comparison.
    b.m().bus().clear_trace();
    b.m().bus().set_trace(true);
    b.call("lcd_init");
    b.m().bus().set_trace(false);

    const uint32_t CLKCON = 0x01D80004, PCOND = 0x01D2001C, PUPD = 0x01D20024;
    // Collects only writes to the clock, port D and LCD controller registers, in bus order. Reads
    // and accesses to other addresses may vary freely.
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const auto &a : b.m().bus().trace())
        if (a.write && (a.addr == CLKCON || a.addr == PCOND || a.addr == PUPD ||
                        (a.addr >= 0x01F00000 && a.addr < 0x01F00048)))
            writes.push_back({a.addr, a.value});
    // The two address entries follow the buffer's link address. For a buffer at 0x0C180000 they
    // are 0x160C0000, and, from the end address 0x0C189600 cut to 22 bits and halved, 0x200C4B00.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0x01F00044, 0x12210},     // DITHMODE
        {0x01F00020, 0xA5A5},      // DP1_2
        {0x01F00024, 0xBA5DA65},   // DP4_7
        {0x01F00028, 0xA5A5F},     // DP3_5
        {0x01F0002C, 0xD6B},       // DP2_3
        {0x01F00030, 0xEB7B5ED},   // DP5_7
        {0x01F00034, 0x7DBE},      // DP3_4
        {0x01F00038, 0x7EBDF},     // DP4_5
        {0x01F0003C, 0x7FDFBFE},   // DP6_7
        {0x01F00014, 0},           // REDLUT
        {0x01F00018, 0},           // GREENLUT
        {0x01F0001C, 0},           // BLUELUT
        {0x01F00004, 0x13CEF},     // LCDCON2
        {0x01F00040, 0},           // LCDCON3
        {0x01F00008, 0x10000000 | (buf >> 1)},                               // LCDSADDR1
        {0x01F0000C, 0x20000000 | (((buf + 38400) & 0x3FFFFF) >> 1)},        // LCDSADDR2
        {0x01F00010, 0x50},        // LCDSADDR3
        {0x01F00000, 0x1C020},     // LCDCON1, video off
        {0x01F00000, 0x1C020},     // lcd_off: ENVID cleared again
    };
    // Stops here on a short trace, before the entries are indexed.
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes[0].first, CLKCON) << "the clock comes first";
    EXPECT_TRUE(writes[0].second & (1u << 6)) << "LCD clock bit";
    size_t i = 1;
    while (i < writes.size() && writes[i].first == CLKCON) ++i;  // power_on's other bits
    // After the clock writes come the two port registers and then the list, with nothing more. The
    // exact count makes an additional write fail too, and keeps the indexing below in range.
    ASSERT_EQ(writes.size() - i, expected.size() + 2);
    EXPECT_EQ(writes[i], std::make_pair(PCOND, 0xAAAAu));
    EXPECT_EQ(writes[i + 1], std::make_pair(PUPD, 0xFFu));
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_EQ(writes[i + 2 + k], expected[k]) << "write " << k + 3 << std::hex << ": register 0x"
                                                  << expected[k].first;

    EXPECT_EQ(b.call("lcd_status"), 0u) << "OFF after lcd_init, even if it was on";
    EXPECT_FALSE(b.m().lcd().enabled());
}

TEST_F(Lcd, on_and_off_switch_the_video_and_keep_the_buffer)
{
    d.puts(10, 10, BLACK, "Hola");
    d.box(0, 0, 319, 239, DARKGRAY, 2);
    // Taken before any switching, as the reference for the comparison after on, off and a second
    // lcd_init.
    std::vector<uint8_t> drawn = d.buffer();

    b.call("lcd_on");
    EXPECT_EQ(b.call("lcd_status"), 1u);
    EXPECT_TRUE(b.m().lcd().enabled());
    // ENVID is bit 0 of LCDCON1, the only bit that differs between on and off.
    EXPECT_EQ(b.m().lcd().reg(0x00), 0x1C021u) << "LCDCON1 with ENVID";
    b.call("lcd_off");
    EXPECT_EQ(b.call("lcd_status"), 0u);
    EXPECT_FALSE(b.m().lcd().enabled());
    EXPECT_EQ(b.m().lcd().reg(0x00), 0x1C020u);
    b.call("lcd_init");
    EXPECT_EQ(d.buffer(), drawn) << "on, off and init leave the picture alone";
}

TEST_F(Lcd, the_panel_shows_the_buffer_with_pixel_0_0_in_the_high_nibble_of_byte_0)
{
    // Sixteen bars of 20 pixels fill all 320 columns, so each grey level appears on the panel.
    for (int i = 0; i < 16; ++i) d.fill(i * 20, 0, i * 20 + 19, 239, i);
    // Two different levels in one byte show whether its nibbles are swapped. The bar alone, with
    // equal nibbles, could not.
    d.pixel(0, 0, 7);
    d.pixel(1, 0, 3);
    b.call("lcd_on");
    std::vector<uint8_t> panel = b.m().lcd().grey(), fb = d.buffer();
    ASSERT_EQ(panel.size(), size_t(W * H));
    EXPECT_EQ(panel[0], 7);
    EXPECT_EQ(panel[1], 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(panel[y * W + x], px(fb, x, y)) << "(" << x << ", " << y << ")";
    // Switching off must darken the panel although the buffer still holds the bars.
    b.call("lcd_off");
    EXPECT_EQ(b.m().lcd().grey(), std::vector<uint8_t>(W * H, 15)) << "a dark panel";
}

// ---------------------------------------------------------------------------
// Pixels, lines and frames

TEST_F(Lcd, clear_whitens_every_byte)
{
    std::vector<uint8_t> junk(BYTES);
    // The value changes from byte to byte, so a stretch that lcd_clear skipped would show up.
    for (int i = 0; i < BYTES; ++i) junk[i] = static_cast<uint8_t>(i * 7 + 1);
    b.m().core().write_mem(b.sym("lcd_buffer"), junk.data(), junk.size());
    b.call("lcd_clear");
    EXPECT_EQ(d.buffer(), std::vector<uint8_t>(BYTES, 0));
    for (auto p : {std::make_pair(0, 0), {319, 239}, {160, 120}, {1, 0}})
        EXPECT_EQ(b.call("lcd_getpixel", {uint32_t(p.first), uint32_t(p.second)}), 0u);
}

TEST_F(Lcd, pixels_are_nibbles_even_x_high)
{
    // The second pixel goes into the other half of the same byte: 0xF0 becomes 0xFA, and the first
    // pixel must survive.
    d.pixel(0, 0, BLACK);
    EXPECT_EQ(d.buffer()[0], 0xF0);
    d.pixel(1, 0, DARKGRAY);
    EXPECT_EQ(d.buffer()[0], 0xFA);
    std::vector<uint8_t> before = d.buffer();
    d.pixel(319, 239, 5);
    std::vector<uint8_t> after = d.buffer();
    EXPECT_EQ(after[38399], 0x05);
    // Puts the old value back into the one byte that may change. If the buffers are then equal,
    // nothing else was written.
    after[38399] = before[38399];
    EXPECT_EQ(after, before) << "only byte 38399 changed";
    d.pixel(318, 239, 12);
    EXPECT_EQ(d.buffer()[38399], 0xC5) << "the neighbour keeps its nibble";
    EXPECT_EQ(b.call("lcd_getpixel", {1, 0}), 10u);
    EXPECT_EQ(b.call("lcd_getpixel", {318, 239}), 12u);
    EXPECT_EQ(b.call("lcd_getpixel", {319, 239}), 5u);
}

TEST_F(Lcd, getpixel_off_the_screen_reads_white)
{
    d.fill(0, 0, 319, 239, BLACK);
    for (auto p : {std::make_pair(320, 0), {0, 240}, {65535, 65535}, {1000, 1000}})
        EXPECT_EQ(b.call("lcd_getpixel", {uint32_t(p.first), uint32_t(p.second)}), 0u)
            << p.first << ", " << p.second;
}

TEST_F(Lcd, hline_fills_its_lines_downwards)
{
    d.hline(0, 319, 53, BLACK, 16);
    std::vector<uint8_t> fb = d.buffer();
    for (int y = 0; y < H; ++y)
        for (int k = 0; k < 160; ++k)
            ASSERT_EQ(fb[y * 160 + k], (y >= 53 && y <= 68) ? 0xFF : 0x00) << "line " << y;
}

TEST_F(Lcd, lines_cover_exactly_their_pixels)
{
    using Pixels = std::set<std::pair<std::pair<int, int>, int>>;
    // Builds the expected pixels with both corners included.
    auto rect = [](int x0, int y0, int x1, int y1, int c) {
        Pixels s;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) s.insert({{x, y}, c});
        return s;
    };
    // a and b are the two ends along the line, and `at` is its first row or column. The clipped
    // cases keep only what fits: width 9 from column 318 leaves columns 318 and 319.
    struct Case {
        const char *what;
        bool horizontal;
        uint32_t a, b, at, c, w;
        Pixels want;
    } cases[] = {
        {"vline two pixels", false, 120, 121, 15, BLACK, 1, rect(15, 120, 15, 121, BLACK)},
        {"hline width 3 at y 51", true, 10, 20, 51, 13, 3, rect(10, 51, 20, 53, 13)},
        {"hline odd to even ends", true, 3, 8, 0, 14, 1, rect(3, 0, 8, 0, 14)},
        {"hline single pixel", true, 7, 7, 9, DARKGRAY, 1, rect(7, 9, 7, 9, DARKGRAY)},
        {"hline width 0", true, 0, 319, 5, BLACK, 0, {}},
        {"hline left of right", true, 20, 10, 5, BLACK, 4, {}},
        {"vline width 3 grows right", false, 5, 9, 101, LIGHTGRAY, 3, rect(101, 5, 103, 9, LIGHTGRAY)},
        {"hline past the right edge", true, 300, 2000, 239, BLACK, 30, rect(300, 239, 319, 239, BLACK)},
        {"vline past the bottom", false, 230, 5000, 318, BLACK, 9, rect(318, 230, 319, 239, BLACK)},
    };
    for (const auto &c : cases) {
        // Clearing before each case keeps the previous line out of the set, which covers the whole
        // screen.
        b.call("lcd_clear");
        if (c.horizontal)
            d.hline(c.a, c.b, c.at, c.c, c.w);
        else
            d.vline(c.a, c.b, c.at, c.c, c.w);
        EXPECT_EQ(inked(d.buffer()), c.want) << c.what;
    }
}

TEST_F(Lcd, frames_grow_inwards_and_leave_the_inside_alone)
{
    // The grey ground has exactly the frame's outline, so the frame must leave the grey inside it
    // and draw nothing in the white around it.
    d.fill(104, 201, 145, 228, LIGHTGRAY);
    d.box(104, 201, 145, 228, BLACK, 3);
    std::vector<uint8_t> fb = d.buffer();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            bool inside_outer = x >= 104 && x <= 145 && y >= 201 && y <= 228;
            // A width of 3 moves each side in by three: 104 to 107, 145 to 142, 201 to 204 and 228
            // to 225.
            bool inside_inner = x >= 107 && x <= 142 && y >= 204 && y <= 225;
            int want = !inside_outer ? 0 : inside_inner ? LIGHTGRAY : BLACK;
            ASSERT_EQ(px(fb, x, y), want) << "(" << x << ", " << y << ")";
        }
}

// A frame wider than half its smaller side stops once its edges would cross:
// the rectangle ends up solid and nothing outside it is drawn.
TEST_F(Lcd, an_over_wide_frame_fills_its_rectangle_and_stops)
{
    // The first rectangle is four columns wide, so two rings of one pixel already fill it although
    // 100 are asked for. The last is a single pixel.
    struct Case { uint32_t xl, yu, xr, yd, w; } cases[] = {
        {10, 10, 13, 40, 100}, {200, 5, 260, 8, 65535}, {0, 0, 319, 239, 65535}, {50, 50, 50, 50, 7},
    };
    for (const auto &c : cases) {
        b.call("lcd_clear");
        d.box(c.xl, c.yu, c.xr, c.yd, BLACK, c.w);
        std::set<std::pair<std::pair<int, int>, int>> want;
        for (uint32_t y = c.yu; y <= c.yd; ++y)
            for (uint32_t x = c.xl; x <= c.xr; ++x) want.insert({{int(x), int(y)}, BLACK});
        EXPECT_EQ(inked(d.buffer()), want) << "box " << c.xl << "," << c.yu << " " << c.xr << ","
                                           << c.yd << " width " << c.w;
    }
    b.call("lcd_clear");
    // The left edge, 30, lies right of the right edge, 20.
    d.box(30, 30, 20, 40, BLACK, 2);
    EXPECT_TRUE(inked(d.buffer()).empty()) << "an inverted rectangle has no frame";
}

// ---------------------------------------------------------------------------
// Text and numbers

TEST_F(Lcd, text_cells_are_opaque_white_with_ink_of_the_colour)
{
    // Only on a dark ground can the white part of a cell be seen to overwrite what was there.
    d.fill(0, 0, 319, 239, BLACK);
    // An odd x makes each cell begin and end in the middle of a byte. The three cells cover
    // columns 9 to 32.
    d.puts(9, 20, DARKGRAY, "Ag$");
    std::vector<uint8_t> fb = d.buffer();
    EXPECT_TRUE(cell_shows(fb, 9, 20, 'A', DARKGRAY));
    EXPECT_TRUE(cell_shows(fb, 17, 20, 'g', DARKGRAY));
    EXPECT_TRUE(cell_shows(fb, 25, 20, '$', DARKGRAY));
    // Columns 8 and 9 share a byte, as do 32 and 33, so these two checks catch a cell that writes
    // a whole byte at its edge.
    EXPECT_EQ(px(fb, 8, 20), BLACK) << "left of the first cell";
    EXPECT_EQ(px(fb, 33, 20), BLACK) << "right of the last cell";
    EXPECT_EQ(px(fb, 9, 36), BLACK) << "below the cells";
}

TEST_F(Lcd, codes_without_a_glyph_blank_their_cell)
{
    // A space, a line feed and two codes above ASCII. The line feed gets a blank cell like the
    // others and does not move the text.
    for (uint32_t ch : {0x20u, 0x0Au, 0x80u, 0xFFu}) {
        d.fill(0, 0, 319, 239, BLACK);
        b.call("lcd_putchar", {40, 40, BLACK, ch});
        std::vector<uint8_t> fb = d.buffer();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                bool cell = x >= 40 && x < 48 && y >= 40 && y < 56;
                ASSERT_EQ(px(fb, x, y), cell ? 0 : BLACK) << "code 0x" << std::hex << ch;
            }
    }
}

TEST_F(Lcd, both_codes_of_n_with_tilde_show_the_same_glyph)
{
    b.call("lcd_putchar", {100, 100, BLACK, 0xD1});
    std::vector<uint8_t> d1 = d.buffer();
    b.call("lcd_clear");
    b.call("lcd_putchar", {100, 100, BLACK, 0xF1});
    EXPECT_EQ(d.buffer(), d1);
    // Two blank cells would also be equal, so the glyph must have some ink.
    EXPECT_FALSE(inked(d1).empty());
}

TEST_F(Lcd, double_size_text_makes_every_font_pixel_a_2x2_block)
{
    d.fill(0, 0, 319, 239, LIGHTGRAY);
    // Double cells are 16 pixels wide, so they start at 31 and 47 and end at column 62. The odd
    // start splits bytes at both ends.
    d.puts_x2(31, 100, BLACK, "AB");
    std::vector<uint8_t> fb = d.buffer();
    EXPECT_TRUE(cell_shows(fb, 31, 100, 'A', BLACK, 2));
    EXPECT_TRUE(cell_shows(fb, 47, 100, 'B', BLACK, 2));
    EXPECT_EQ(px(fb, 63, 100), LIGHTGRAY) << "the text is 32 pixels wide";
    EXPECT_EQ(px(fb, 31, 132), LIGHTGRAY) << "and 32 high";
}

TEST_F(Lcd, numbers_draw_their_texts)
{
    // Includes the ends of the signed range: the smallest int has no positive counterpart, so its
    // digits cannot be had by plain negation. Hexadecimal text is lower case without leading
    // zeros, and zero still gives one digit.
    struct Case { const char *fn, *text_fn; uint32_t value; const char *text; } cases[] = {
        {"lcd_putint", "lcd_puts", 0, "0"},
        {"lcd_putint", "lcd_puts", static_cast<uint32_t>(-7), "-7"},
        {"lcd_putint", "lcd_puts", 0x80000000u, "-2147483648"},
        {"lcd_putint", "lcd_puts", 2147483647u, "2147483647"},
        {"lcd_putint", "lcd_puts", 1490, "1490"},
        {"lcd_puthex", "lcd_puts", 0, "0"},
        {"lcd_puthex", "lcd_puts", 0xABC, "abc"},
        {"lcd_puthex", "lcd_puts", 0xFFFFFFFFu, "ffffffff"},
        {"lcd_puthex", "lcd_puts", 0x10, "10"},
        {"lcd_putint_x2", "lcd_puts_x2", static_cast<uint32_t>(-2147483647 - 1), "-2147483648"},
        {"lcd_putint_x2", "lcd_puts_x2", 42, "42"},
        {"lcd_puthex_x2", "lcd_puts_x2", 0xABC, "abc"},
        {"lcd_puthex_x2", "lcd_puts_x2", 0, "0"},
    };
    for (const auto &c : cases) {
        b.call("lcd_clear");
        // The expected picture comes from the text function of the same size, at the same place
        // and in the same colour, so only the conversion to digits is under test.
        d.text(c.text_fn, 4, 60, BLACK, c.text);
        std::vector<uint8_t> want = d.buffer();
        b.call("lcd_clear");
        b.call(c.fn, {4, 60, BLACK, c.value});
        EXPECT_EQ(d.buffer(), want) << c.fn << "(" << c.value << ") should show \"" << c.text << "\"";
    }
}

// ---------------------------------------------------------------------------
// Clipping: nothing off the screen, nothing outside the buffer

TEST_F(Lcd, drawing_off_the_screen_changes_nothing_anywhere)
{
    d.puts(0, 0, BLACK, "x");  // something in the buffer to keep
    const uint32_t buf = b.sym("lcd_buffer");
    constexpr uint32_t kGuard = 256;
    // Joins the 256 bytes before the buffer and the 256 after it into one vector, so that a write
    // past either end can be found by comparison.
    auto around = [&] {
        std::vector<uint8_t> v(kGuard * 2);
        b.m().core().read_mem(buf - kGuard, v.data(), kGuard);
        b.m().core().read_mem(buf + BYTES, v.data() + kGuard, kGuard);
        return v;
    };
    // The number functions keep their text in static buffers (next to the
    // frame buffer); drawn once before, they write the same text again.
    b.call("lcd_putint", {1000, 1000, BLACK, 123});
    b.call("lcd_puthex_x2", {1000, 1000, BLACK, 0xABC});
    // Both snapshots must follow the two number calls above, whose static text could otherwise
    // count as a change.
    std::vector<uint8_t> fb0 = d.buffer(), guard0 = around();
    d.puts(1000, 1000, BLACK, "Hidden label");
    d.puts_x2(1000, 1000, BLACK, "Hidden label");
    d.puts(320, 0, BLACK, "right");
    d.puts(0, 240, BLACK, "below");
    d.puts_x2(0, 65530, BLACK, "wrap?");
    d.puts(65530, 0, BLACK, "wrap?");
    b.call("lcd_putint", {1000, 1000, BLACK, 123});
    b.call("lcd_puthex_x2", {1000, 1000, BLACK, 0xABC});
    d.pixel(320, 0, BLACK);
    d.pixel(0, 240, BLACK);
    d.hline(320, 400, 0, BLACK, 3);
    d.vline(240, 300, 0, BLACK, 3);
    d.box(400, 400, 500, 500, BLACK, 2);
    EXPECT_EQ(d.buffer(), fb0);
    // At the last line and column, whatever runs over stops at the edge.
    d.hline(0, 319, 239, BLACK, 50);
    d.vline(0, 239, 319, BLACK, 50);
    // Only ten columns and ten lines of the first cell fit on the screen, so it is cut at the
    // right and at the bottom together.
    d.puts_x2(310, 230, BLACK, "WW");
    d.box(300, 220, 400, 400, BLACK, 5);
    EXPECT_EQ(around(), guard0) << "the bytes around lcd_buffer are untouched";
}

TEST_F(Lcd, a_string_past_the_right_edge_is_cut_at_column_319)
{
    // Two whole characters fit, and the third keeps its columns 316 to 319. The remaining three
    // start off the screen.
    d.puts(300, 100, BLACK, "WXYZAB");
    std::vector<uint8_t> fb = d.buffer();
    std::vector<uint8_t> f = font();
    const char *s = "WXY";
    for (int r = 0; r < 16; ++r)
        for (int x = 300; x < 320; ++x) {
            // Finds the character and the column inside its cell. For x = 317, i is 2 and k is 1,
            // which is mask 0x40 in the glyph of Y.
            int i = (x - 300) / 8, k = (x - 300) % 8;
            bool ink = f[uint8_t(s[i]) * 16 + r] & (0x80 >> k);
            ASSERT_EQ(px(fb, x, 100 + r), ink ? BLACK : 0) << "(" << x << ", " << 100 + r << ")";
        }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (y < 100 || y >= 116 || x < 300) {
                ASSERT_EQ(px(fb, x, y), 0) << "(" << x << ", " << y << ")";
            }
}

// ---------------------------------------------------------------------------
// Wallpaper

TEST_F(Lcd, wallpaper_copies_the_rows_bottom_up_and_complemented)
{
    constexpr uint32_t kOffset = 200;  // not the usual 118: the offset at byte 10 is honoured
    // The filler makes the header differ from the pixel data, so reading from a wrong offset
    // changes the picture.
    std::vector<uint8_t> bmp(kOffset + BYTES, 0xEE);
    bmp[0] = 'B';
    bmp[1] = 'M';
    // The offset is a 32-bit little-endian number in bytes 10 to 13. Its upper two bytes must be
    // set to zero, because the filler would otherwise be part of it.
    bmp[10] = kOffset & 0xFF;
    bmp[11] = kOffset >> 8;
    bmp[12] = bmp[13] = 0;
    for (int s = 0; s < H; ++s)
        for (int k = 0; k < 160; ++k)
            bmp[kOffset + s * 160 + k] = s == 0 ? 0x00 : static_cast<uint8_t>(s * 3 + k);
    // The whole file, header and pixels, goes into board memory, since lcd_putWallpaper takes its
    // address.
    uint32_t at = b.scratch(0x4000);
    b.m().core().write_mem(at, bmp.data(), bmp.size());
    b.call("lcd_putWallpaper", {at});
    std::vector<uint8_t> fb = d.buffer();
    for (int s = 0; s < H; ++s)
        for (int k = 0; k < 160; ++k)
            ASSERT_EQ(fb[(239 - s) * 160 + k], static_cast<uint8_t>(~bmp[kOffset + s * 160 + k]))
                << "stored row " << s << " byte " << k;
    // The file's first row is the bottom line of the screen, and its zero bytes turn into 0xFF by
    // the complement.
    EXPECT_EQ(fb[239 * 160], 0xFF) << "a black first row in the file is a black line 239";
}

// ---------------------------------------------------------------------------
// A picture of the primitives, against its golden screenshot

TEST_F(Lcd, the_primitives_look_as_drawn)
{
    // The panel reads as dark while the video is off, whatever the buffer holds.
    b.call("lcd_on");
    d.box(0, 0, 319, 239, BLACK, 2);
    d.puts(8, 8, BLACK, "0123456789 !\"#$%&'()*+,-./:;<=>?@");
    d.puts(8, 26, BLACK, "ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`");
    d.puts(8, 44, BLACK, "abcdefghijklmnopqrstuvwxyz{|}~ \xD1\xF1");
    d.puts_x2(8, 64, BLACK, "Parking $1.49");
    d.puts_x2(9, 98, DARKGRAY, "Ajustes gqy_");
    // One swatch of 19 pixels for each level. The last one covers columns 293 to 311.
    for (int i = 0; i < 16; ++i) d.fill(8 + i * 19, 136, 8 + i * 19 + 18, 150, i);
    d.hline(8, 311, 156, BLACK, 1);
    d.hline(9, 310, 159, 13, 3);
    d.box(8, 166, 100, 230, BLACK, 3);
    d.box(110, 166, 200, 230, LIGHTGRAY, 1);
    d.vline(170, 226, 210, 14, 5);
    b.call("lcd_putint", {230, 170, BLACK, static_cast<uint32_t>(-2147483647 - 1)});
    b.call("lcd_puthex", {230, 190, BLACK, 0xABC});
    b.call("lcd_putint_x2", {230, 206, BLACK, static_cast<uint32_t>(-7)});
    // Three cells from column 300 would reach 323, so the last one loses its right half.
    d.puts(300, 210, BLACK, "cut");
    EXPECT_TRUE(b.screen_matches(golden("lcd_primitives"), "lcd_primitives.diff.png"));
}

// ---------------------------------------------------------------------------
// The product image's word-wise drawing against the pixel-by-pixel build

void draw_everything(Board &b)
{
    // The same calls run on both builds, so every value here has to be fixed or derived from a
    // loop counter. The fill over the full screen sets each pixel, which makes a separate
    // lcd_clear unnecessary.
    Draw d(b);
    b.call_and_stay("sys_init");
    b.call("lcd_init");
    // Cells on every alignment of x, normal and double size, over a grey
    // ground, and cut by every edge.
    d.fill(0, 0, 319, 239, 13);
    // A 32-bit word holds eight pixels. 33 * x and 35 * x both pass through all eight offsets in a
    // word, and the ninth step is on a boundary again.
    for (uint32_t x = 0; x < 9; ++x) {
        b.call("lcd_putchar", {x * 33, 2 * x, BLACK - x, uint32_t('#' + x)});
        b.call("lcd_putchar_x2", {x * 35, 30 + x, x + 1, uint32_t('M' + x)});
    }
    d.puts(1, 70, BLACK, "Bienvenido, ingrese su matricula: \xD1");
    d.puts_x2(3, 90, DARKGRAY, "Pague $12.34 ya_");
    d.puts(315, 5, BLACK, "edge");
    d.puts(100, 230, BLACK, "bottom");
    d.puts_x2(307, 120, BLACK, "Zq");
    d.puts_x2(40, 220, BLACK, "low");
    // Takes every seventh code, with and without a glyph. x is at most 311, so these cells end by
    // column 318 and are never cut.
    for (uint32_t ch = 0; ch < 256; ch += 7) b.call("lcd_putchar", {(ch * 5) % 312, 150 + ch % 40, 14, ch});
    // Lines and frames with odd and even ends, over-wide and off the screen.
    for (uint32_t i = 0; i < 6; ++i) {
        // Starts and ends shift by different steps, so their offsets within a word mix. The first
        // line has level 0 and draws white over the grey ground.
        d.hline(10 + i, 200 + 3 * i, 130 + 2 * i, i * 3, 1 + i % 3);
        d.vline(5 + i, 100 + 7 * i, 250 + 3 * i, 15 - i, 1 + i % 2);
        d.box(20 + 11 * i, 180 + i, 33 + 13 * i, 200 + 3 * i, 2 * i + 1, 1 + i);
    }
    // Nine columns cannot hold a frame 40 wide, so it ends up solid. The next box runs off the
    // right and bottom edges.
    d.box(250, 180, 258, 236, 9, 40);
    d.box(290, 200, 400, 260, 11, 4);
    // Only two of the ten lines are on the screen. The vertical line after it keeps three of its
    // seven columns.
    d.hline(300, 2000, 238, 6, 10);
    d.vline(0, 1000, 317, 4, 7);
    // Strings at every pixel offset inside a buffer word, normal and double
    // size, over what is already drawn: the pixels left of the first cell
    // and right of the last keep their levels; cut by the right edge at
    // every offset too, and by the bottom edge after an odd line.
    for (uint32_t o = 0; o < 8; ++o) {
        // 41 * o leaves remainder o when divided by 8, so each pass starts at another offset in
        // the word. The same holds for 17 * o in the next call.
        d.puts(40 * o + o, 196 + o, 1 + o, "Wq");
        d.puts_x2(16 * o + o, 160 + 3 * o, 15 - o, "gA");
        d.puts(296 + o, 60 + 9 * o, BLACK, "cut\xD1");
        d.puts_x2(280 + o, 100 + 4 * o, DARKGRAY, "Yj_");
        // From x = 311 to 318, the 16-pixel cell keeps nine columns at first and two at last.
        b.call("lcd_putchar_x2", {311 + o, 5 * o, 12, uint32_t('W')});
        b.call("lcd_putchar", {8 * o + o, 233 + o, BLACK, uint32_t('$')});
    }
    d.puts_x2(17, 223, BLACK, "odd");
    // Frames of widths 1 to 4 starting and ending at every offset of a word.
    for (uint32_t i = 0; i < 8; ++i)
        d.box(150 + 9 * i + i % 3, 2 + i, 151 + 10 * i + i, 12 + 3 * i, 15 - i, 1 + i % 4);
    b.call("lcd_putint", {200, 10, BLACK, static_cast<uint32_t>(-2147483647 - 1)});
    b.call("lcd_puthex_x2", {199, 40, DARKGRAY, 0xC0FFEE});
    d.pixel(0, 0, 1);
    d.pixel(319, 239, 2);
}

TEST(LcdBuilds, word_wise_and_pixel_by_pixel_drawing_give_the_same_buffer)
{
    // Two separate boards, identical except for the firmware they run, so neither drawing can
    // affect the other.
    Board fast{Board::Options{test_firmware_path()}}, slow{Board::Options{perpixel_firmware_path()}};
    draw_everything(fast);
    draw_everything(slow);
    std::vector<uint8_t> a = Draw(fast).buffer(), s = Draw(slow).buffer();
    for (int i = 0; i < BYTES; ++i)
        ASSERT_EQ(int(a[i]), int(s[i])) << "byte " << i << " (line " << i / 160 << ", x " << (i % 160) * 2
                                        << ")";
    // Guards against two buffers that agree only because little or nothing was drawn.
    EXPECT_GT(inked(a).size(), 10000u) << "the sequence draws a lot";
}

// Text where the word-wise build takes its shortest ways: neighbouring
// double cells on a word boundary (cut by the bottom edge after an even and
// an odd line, and by the right edge between and inside a pair), and
// single cells off a boundary cut by the bottom edge inside and before a
// group of four lines, over a grey ground.
void draw_text_runs(Board &b)
{
    // Like the longer sequence, this one relies on the full-screen fill for a known start on both
    // boards.
    Draw d(b);
    b.call_and_stay("sys_init");
    b.call("lcd_init");
    d.fill(0, 0, 319, 239, 6);
    d.puts_x2(0, 0, BLACK, "Parking lleno");
    // Column 8 is a word boundary too, but one word further on than the text above, so the pairs
    // of cells start at an odd word.
    d.puts_x2(8, 34, 11, "odd pairs");
    d.puts_x2(24, 222, BLACK, "to start");
    d.puts_x2(160, 225, 9, "AbCd");
    // The fourth cell starts at column 312 and keeps half its width. In the next call it starts at
    // 320, so the cut falls exactly between two cells.
    d.puts_x2(264, 70, BLACK, "Wxyz");
    d.puts_x2(272, 110, 10, "Wxyz");
    d.puts_x2(200, 239, BLACK, "ab");
    // Starts at 1 because offset 0 would put the cells on a word boundary.
    for (uint32_t o = 1; o < 8; ++o) {
        d.puts(40 * o + o, 140 + 3 * o, 15 - o, "Plazas: 10");
        d.puts(40 * o + o, 226 + o % 4, o, "gj");
    }
    // Three lines remain, fewer than one group of four.
    d.puts(67, 237, BLACK, "low");
    d.puts(3, 170, BLACK, "Lun,16 Dic");
}

TEST(LcdBuilds, text_runs_of_both_sizes_give_the_same_buffer)
{
    // Fresh boards again, so nothing of the other sequence is in either buffer.
    Board fast{Board::Options{test_firmware_path()}}, slow{Board::Options{perpixel_firmware_path()}};
    draw_text_runs(fast);
    draw_text_runs(slow);
    // buffer() returns a copy, so the temporary Draw objects may go at the end of the line.
    std::vector<uint8_t> a = Draw(fast).buffer(), s = Draw(slow).buffer();
    for (int i = 0; i < BYTES; ++i)
        ASSERT_EQ(int(a[i]), int(s[i])) << "byte " << i << " (line " << i / 160 << ", x " << (i % 160) * 2
                                        << ")";
}

}  // namespace
}  // namespace kiosk_test
