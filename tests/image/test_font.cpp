// The 8x16 font table of the image: coverage, metrics and the glyphs whose
// every byte is fixed.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "board.h"

namespace kiosk_test {
namespace {

// Checks the image's font table as raw bytes, without drawing anything. Before each test the
// fixture copies the table out of a fresh board's memory, and small helpers then reduce a glyph to
// its first and last inked row. The tests go from broad to narrow: which codes have ink, which
// rows and columns stay blank, where letters and marks may reach, and finally exact bytes for a
// few glyphs.
class Font : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 256 codes of 16 one-byte rows make 4096 bytes; the resize comes first because the read
        // takes both its destination and its length from the vector.
        f.resize(4096);
        ASSERT_TRUE(b.m().core().read_mem(b.sym("font"), f.data(), f.size()));
    }
    // Glyphs lie in code order, so row 3 of 'A' (0x41) is byte 65 * 16 + 3 = 1043.
    uint8_t row(int ch, int r) const { return f[ch * 16 + r]; }
    bool has_ink(int ch) const
    {
        for (int r = 0; r < 16; ++r)
            if (row(ch, r)) return true;
        return false;
    }
    int top(int ch) const
    {
        for (int r = 0; r < 16; ++r)
            if (row(ch, r)) return r;
        // A blank glyph gives -1, which fails any lower bound on the row, so callers must skip
        // blanks or expect ink.
        return -1;
    }
    int bottom(int ch) const
    {
        for (int r = 15; r >= 0; --r)
            if (row(ch, r)) return r;
        return -1;
    }
    static std::string name(int ch)
    {
        char buf[16];
        std::snprintf(buf, sizeof buf, isprint(ch) ? "'%c'" : "0x%02X", ch);
        return buf;
    }

    Board b;
    std::vector<uint8_t> f;
};

// strchr also matches the terminating null, so without ch > 0 code 0 would count as a member of
// every set.
bool in(const char *set, int ch) { return ch > 0 && ch < 128 && std::strchr(set, ch) != nullptr; }

TEST_F(Font, printable_ascii_and_both_n_tildes_have_ink_every_other_code_is_blank)
{
    for (int ch = 0; ch < 256; ++ch) {
        bool drawn = (ch >= 0x21 && ch <= 0x7E) || ch == 0xD1 || ch == 0xF1;
        EXPECT_EQ(has_ink(ch), drawn) << name(ch);
    }
}

TEST_F(Font, rows_0_14_15_and_column_7_stay_blank)
{
    for (int ch = 0; ch < 256; ++ch) {
        // The OR is zero only if all three rows are blank.
        EXPECT_EQ(row(ch, 0) | row(ch, 14) | row(ch, 15), 0) << name(ch);
        // The percent sign alone may use the last column, bit 0; its blank rows are still checked
        // above.
        if (ch == '%') continue;
        for (int r = 0; r < 16; ++r) EXPECT_EQ(row(ch, r) & 0x01, 0) << name(ch) << " row " << r;
    }
}

TEST_F(Font, letters_and_digits_keep_their_rows)
{
    const char *descenders = "gjpqy";
    const char *ascenders = "bdfhkl";
    const char *x_height = "acemnorsuvwxz";
    for (int ch = '0'; ch <= '9'; ++ch) {
        EXPECT_EQ(top(ch), 3) << name(ch);
        EXPECT_EQ(bottom(ch), 11) << name(ch);
    }
    for (int ch = 'A'; ch <= 'Z'; ++ch) {
        EXPECT_EQ(top(ch), 3) << name(ch);
        EXPECT_EQ(bottom(ch), 11) << name(ch);
    }
    for (int ch = 'a'; ch <= 'z'; ++ch) {
        if (in(ascenders, ch)) {
            EXPECT_EQ(top(ch), 3) << name(ch);
            EXPECT_EQ(bottom(ch), 11) << name(ch);
        } else if (in(x_height, ch)) {
            EXPECT_EQ(top(ch), 6) << name(ch);
            EXPECT_EQ(bottom(ch), 11) << name(ch);
        } else if (in(descenders, ch)) {
            EXPECT_EQ(bottom(ch), 13) << name(ch);
            EXPECT_GE(top(ch), 3) << name(ch);
            // The top row alone can't show this, since a dot, as on j, may sit higher; ink in row
            // 6 is required instead.
            EXPECT_NE(row(ch, 6), 0) << name(ch) << " starts at the x-height";
        } else {  // i and t: dot or stem above the x-height
            EXPECT_GE(top(ch), 3) << name(ch);
            EXPECT_LT(top(ch), 6) << name(ch);
            EXPECT_EQ(bottom(ch), 11) << name(ch);
        }
    }
}

TEST_F(Font, marks_above_and_below_are_the_few_that_may_reach_there)
{
    for (int ch = 0; ch < 256; ++ch) {
        if (!has_ink(ch)) continue;
        // 1 and 2 are exact top rows, while 3 is only a limit: lower marks such as the comma may
        // start further down.
        int want_top = (ch == '$' || ch == '^') ? 1 : (ch == 0xD1 || ch == 0xF1) ? 2 : 3;
        if (want_top < 3) {
            EXPECT_EQ(top(ch), want_top) << name(ch);
        } else {
            EXPECT_GE(top(ch), 3) << name(ch) << " reaches above the capitals";
        }
        if (in("gjpqy_$", ch)) {
            EXPECT_EQ(bottom(ch), 13) << name(ch);
        } else {
            EXPECT_LE(bottom(ch), 12) << name(ch) << " reaches the descender row 13";
        }
    }
    EXPECT_EQ(bottom(','), 12);
    for (int r = 0; r < 16; ++r) EXPECT_EQ(row('_', r), r == 13 ? 0xFE : 0) << "underscore row " << r;
}

TEST_F(Font, the_telling_glyphs_byte_for_byte)
{
    // Bit 7 is the leftmost pixel: row 3 of 'A', 0x10, is one dot in column 3, and 0x38 below it
    // widens to columns 2 to 4. Codes 0xD1 and 0xF1 are expected to share one shape.
    struct Case { int ch; uint8_t rows[16]; } cases[] = {
        {0x30, {0x00, 0x00, 0x00, 0x7c, 0xc6, 0xce, 0xde, 0xf6, 0xe6, 0xc6, 0xc6, 0x7c, 0x00, 0x00, 0x00, 0x00}},
        {0x41, {0x00, 0x00, 0x00, 0x10, 0x38, 0x6c, 0xc6, 0xc6, 0xfe, 0xc6, 0xc6, 0xc6, 0x00, 0x00, 0x00, 0x00}},
        {0x24, {0x00, 0x18, 0x18, 0x7c, 0xc6, 0xc2, 0xc0, 0x7c, 0x06, 0x86, 0xc6, 0x7c, 0x18, 0x18, 0x00, 0x00}},
        {0x67, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x76, 0xcc, 0xcc, 0xcc, 0x7c, 0x0c, 0xcc, 0x78, 0x00, 0x00}},
        {0x5F, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xfe, 0x00, 0x00}},
        {0xD1, {0x00, 0x00, 0x76, 0xdc, 0x00, 0x00, 0xdc, 0x66, 0x66, 0x66, 0x66, 0x66, 0x00, 0x00, 0x00, 0x00}},
        {0xF1, {0x00, 0x00, 0x76, 0xdc, 0x00, 0x00, 0xdc, 0x66, 0x66, 0x66, 0x66, 0x66, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto &c : cases)
        for (int r = 0; r < 16; ++r)
            EXPECT_EQ(row(c.ch, r), c.rows[r]) << name(c.ch) << " row " << r;
}

}  // namespace
}  // namespace kiosk_test
