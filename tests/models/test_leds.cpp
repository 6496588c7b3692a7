// The LEDs on port B and the seven-segment digit's history helpers.
#include "fake_host.h"
#include "leds.h"
#include "segs.h"

namespace sim::test {
namespace {

// Bit 9 is the left LED and bit 10 the right one; together they make the 0x600 of the later tests.
constexpr uint32_t kPb9 = 1u << 9, kPb10 = 1u << 10;

TEST(Leds, LitAtZeroOnlyOnOutputPins)
{
    // An LED is lit when its output bit is set and its level bit is clear. Level 0x400 with both
    // pins as outputs leaves bit 9 low, so the left one is lit, and bit 10 high, so the right one
    // is dark.
    struct Case { uint32_t levels, outputs; bool left, right; } cases[] = {
        {0x000, kPb9 | kPb10, true, true},
        {0x600, kPb9 | kPb10, false, false},
        {0x400, kPb9 | kPb10, true, false},
        {0x200, kPb9 | kPb10, false, true},
        {0x000, 0, false, false},       // bus functions: dark whatever the latch says
        {0x000, kPb9, true, false},
        {0x000, kPb10, false, true},
        {0x1FF, 0x7FF, true, true},     // the other pins do not matter
    };
    for (const auto &c : cases) {
        FakeHost host;
        Leds leds(host);
        leds.port_b(c.levels, c.outputs);
        EXPECT_EQ(leds.lit(Leds::kLeft), c.left) << std::hex << c.levels << " " << c.outputs;
        EXPECT_EQ(leds.lit(Leds::kRight), c.right) << std::hex << c.levels << " " << c.outputs;
        // kBoth asks for the two at once, not for either.
        EXPECT_EQ(leds.lit(Leds::kBoth), c.left && c.right);
    }
}

TEST(Leds, HistoryRecordsOnlyChanges)
{
    FakeHost host;
    Leds leds(host);
    EXPECT_FALSE(leds.lit(Leds::kLeft));
    host.t = ms(1);
    // The model starts dark, so even this first call must leave no entry.
    leds.port_b(0x600, 0x600);  // outputs, both dark: no change
    host.t = ms(2);
    leds.port_b(0x000, 0x600);
    host.t = ms(3);
    leds.port_b(0x000, 0x600);
    host.t = ms(1002);
    leds.port_b(0x600, 0x600);
    ASSERT_EQ(leds.history().size(), 2u);
    EXPECT_EQ(leds.history()[0].when, ms(2));
    EXPECT_TRUE(leds.history()[0].left && leds.history()[0].right);
    EXPECT_EQ(leds.history()[1].when, ms(1002));
    EXPECT_FALSE(leds.history()[1].left || leds.history()[1].right);
}

TEST(Leds, AnswersHowLongTheyWereLit)
{
    FakeHost host;
    Leds leds(host);
    host.t = ms(100);
    leds.port_b(0x000, 0x600);   // both lit
    host.t = ms(600);
    leds.port_b(0x200, 0x600);   // left dark
    host.t = ms(1100);
    leds.port_b(0x600, 0x600);   // both dark
    host.t = ms(2000);
    leds.port_b(0x400, 0x600);   // left lit, still
    // No port_b() call goes with this time, so the left LED's last span is still open and is
    // measured up to now: 2500 - 2000 = 500 ms.
    host.t = ms(2500);

    // A span already running at the asked time is cut to begin there: the right LED goes dark at
    // 1100 ms, so from 300 ms it has 800 ms left. The left one goes dark exactly at 600 ms, so a
    // search from there skips to 2000 ms.
    struct Case { int led; vtime from; vtime begin, length; bool ended; } cases[] = {
        {Leds::kBoth, 0, ms(100), ms(500), true},
        {Leds::kRight, 0, ms(100), ms(1000), true},
        {Leds::kRight, ms(300), ms(300), ms(800), true},   // lit already at `from`
        {Leds::kLeft, ms(600), ms(2000), ms(500), false},  // the next span, still lit
    };
    for (const auto &c : cases) {
        auto s = leds.lit_span(c.led, c.from);
        ASSERT_TRUE(s.has_value()) << c.led << " from " << c.from;
        EXPECT_EQ(s->begin, c.begin) << c.led << " from " << c.from;
        EXPECT_EQ(s->length(), c.length) << c.led << " from " << c.from;
        EXPECT_EQ(s->ended, c.ended) << c.led << " from " << c.from;
        EXPECT_EQ(leds.lit_for(c.led, c.from), c.length);
    }
    // The right LED goes dark at 1100 ms and the left one returns only at 2000 ms, so they do not
    // overlap again.
    EXPECT_FALSE(leds.lit_span(Leds::kBoth, ms(600)).has_value());
    EXPECT_EQ(leds.lit_for(Leds::kBoth, ms(600)), 0u);
    // A span includes its first instant and excludes its last.
    EXPECT_TRUE(leds.lit_at(Leds::kRight, ms(1099)));
    EXPECT_FALSE(leds.lit_at(Leds::kRight, ms(1100)));
}

TEST(Leds, ResetDarkensAndKeepsTheHistory)
{
    FakeHost host;
    Leds leds(host);
    leds.port_b(0, 0x600);
    host.t = ms(5);
    leds.reset();
    EXPECT_FALSE(leds.lit(Leds::kLeft) || leds.lit(Leds::kRight));
    // Lighting up at 0 ms is the first entry; the reset adds the second at 5 ms, which closes the
    // span.
    EXPECT_EQ(leds.history().size(), 2u);
    StateWriter w;
    leds.save(w);
    Leds copy(host);
    StateReader r(w.bytes);
    ASSERT_TRUE(copy.load(r));
    EXPECT_EQ(copy.history().size(), 2u);
    EXPECT_EQ(copy.lit_for(Leds::kBoth, 0), ms(5));
}

TEST(SevenSegment, AnswersWhatItShowedAndForHowLong)
{
    FakeHost host;
    SevenSegment segs(host);
    host.t = ms(10);
    segs.write(0, 0xFF, 1);
    host.t = ms(20);
    segs.write(0, 0x18, 1);  // A
    host.t = ms(1020);
    segs.write(0, 0xFF, 1);
    host.t = ms(2000);
    segs.write(0, 0x91, 1);  // d
    host.t = ms(2300);

    struct Case { vtime t; const char *shown; } at[] = {
        {0, "blank"}, {ms(19), "blank"}, {ms(20), "A"}, {ms(1019), "A"}, {ms(1020), "blank"}, {ms(2100), "d"},
    };
    for (const auto &c : at) EXPECT_EQ(segs.shown_at(c.t), c.shown) << c.t;

    // Time is counted from the later of the asked time and the glyph's start: A from 520 ms has
    // 1020 - 520 = 500 ms. The d is still showing, so it runs to now, 2300 ms.
    struct Span { const char *glyph; vtime from, length; } spans[] = {
        {"A", 0, ms(1000)}, {"A", ms(520), ms(500)}, {"d", 0, ms(300)}, {"blank", ms(1020), ms(980)},
        {"E", 0, 0},
    };
    for (const auto &c : spans) EXPECT_EQ(segs.shown_for(c.glyph, c.from), c.length) << c.glyph << " " << c.from;

    // Clearing drops the past but keeps the current pattern as the answer for earlier times too.
    segs.clear_history();
    EXPECT_EQ(segs.shown_at(0), "d") << "the pattern latched when the history was cleared";
}

}  // namespace
}  // namespace sim::test
