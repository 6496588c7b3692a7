// The kiosk's nine screens in both languages, compared exactly with golden
// screenshots of the emulated panel (tests/golden/<screen>_<es|en>.png;
// KIOSK_UPDATE_GOLDEN=1 rewrites them), and the welcome screen's redraws
// over itself.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app_records.h"
#include "board.h"
#include "rtc.h"

namespace kiosk_test {
namespace {

constexpr int W = 320, H = 240;

std::string golden(const std::string &name)
{
    std::filesystem::path tests = std::filesystem::path(__FILE__).parent_path().parent_path();
    return (tests / "golden" / (name + ".png")).string();
}

class Screens : public ::testing::Test {
protected:
    void SetUp() override
    {
        b.call_and_stay("sys_init");
        b.call("rtc_init");
        b.call("lcd_init");
        b.call("lcd_on");
        // The tariffs and free places that set-up leaves.
        wr8(b, "parking", rec::kPlaces, 10);
        wr8(b, "parking", rec::kLimitTax, 2);
        wr8(b, "parking", rec::kCostPerHour, 149);
        open_hours();
    }

    void set_language(bool english) { wr8(b, "language", 0, english ? 1 : 0); }
    // Monday 16 December 2013, 10:00: a working day in opening hours.
    void open_hours() { set_calendar(0x10, 0x00, 0x16, 0x12, 0x13, 1); }

    // rtc_time and the RTC's registers, as the clock task keeps them.
    void set_calendar(uint8_t hour, uint8_t min, uint8_t mday, uint8_t mon, uint8_t year, uint8_t wday)
    {
        auto bin = [](uint8_t bcd) { return (bcd >> 4) * 10 + (bcd & 0xF); };
        set_rtc_time(b, bin(hour), bin(min), bin(mday), bin(mon), bin(year), wday);
        auto &rtc = b.m().rtc();
        rtc.write(sim::Rtc::RTCCON, 1, 4);
        rtc.write(sim::Rtc::BCDYEAR, year, 4);
        rtc.write(sim::Rtc::BCDMON, mon, 4);
        rtc.write(sim::Rtc::BCDDAY, mday, 4);
        rtc.write(sim::Rtc::BCDDATE, wday, 4);
        rtc.write(sim::Rtc::BCDHOUR, hour, 4);
        rtc.write(sim::Rtc::BCDMIN, min, 4);
        rtc.write(sim::Rtc::BCDSEC, 0, 4);
        rtc.write(sim::Rtc::RTCCON, 0, 4);
    }
    void set_hour(int hour, int wday)
    {
        wr8(b, "rtc_time", 2, static_cast<uint8_t>(hour));
        wr8(b, "rtc_time", 4, static_cast<uint8_t>(wday));
    }

    // The language buttons as the welcome state builds them: the one of the
    // current language highlighted.
    void welcome(bool english)
    {
        uint32_t es = b.put_string("ES", 0x000), en = b.put_string("EN", 0x010);
        uint32_t bes = put_button(0x100, 104, 201, 145, 228, 3, 111, 200, true, es, !english);
        uint32_t ben = put_button(0x140, 173, 201, 214, 228, 3, 180, 200, true, en, english);
        b.call("plotWelcomeScreen", {bes, ben});
    }
    uint32_t put_button(uint32_t off, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint8_t width,
                        uint16_t tx, uint16_t ty, bool dbl, uint32_t text, bool hl)
    {
        uint8_t r[28] = {};
        auto put16 = [&](int o, uint16_t v) { r[o] = v & 0xFF; r[o + 1] = v >> 8; };
        put16(0, x1); put16(2, y1); put16(4, x2); put16(6, y2);
        r[8] = width;
        put16(10, tx); put16(12, ty);
        r[14] = dbl;
        for (int i = 0; i < 4; ++i) r[16 + i] = (text >> (8 * i)) & 0xFF;
        r[24] = hl;
        b.m().core().write_mem(b.scratch(off), r, sizeof r);
        return b.scratch(off);
    }

    // The panel against tests/golden/<name>.png; a mismatch leaves
    // <name>.diff.png in the test's working directory.
    ::testing::AssertionResult shows(const std::string &name)
    {
        b.run_for(sim::ms(40));  // at least one whole refresh of the panel
        return b.screen_matches(golden(name), name + ".diff.png");
    }

    std::vector<uint8_t> buffer()
    {
        std::vector<uint8_t> raw(W * H / 2);
        b.m().core().read_mem(b.sym("lcd_buffer"), raw.data(), raw.size());
        return raw;
    }

    Board b;
};

const char *lang(bool english) { return english ? "en" : "es"; }

// ---------------------------------------------------------------------------
// Golden screenshots of every screen in both languages

struct Layout {
    const char *name;
    const char *fn;
    std::vector<uint32_t> args;
};

TEST_F(Screens, every_screen_in_both_languages_matches_its_golden_picture)
{
    const Layout layouts[] = {
        {"start", "plot_start_screen", {}},
        {"plate", "plot_plate_screen", {}},
        {"hour_select", "plot_hour_select_screen", {}},
        {"checkout", "plot_checkout_screen", {149, 4}},
        {"confirmation", "plot_confirmation_screen", {}},
        {"cancelation", "plot_cancelation_screen", {}},
        {"invalid_plate", "plot_invalid_plate_screen", {}},
        {"process_change", "plot_process_change_screen", {}},
    };
    for (bool english : {false, true}) {
        set_language(english);
        for (const auto &l : layouts) {
            b.call("lcd_clear");
            if (l.args.empty())
                b.call(l.fn);
            else
                b.call(l.fn, {l.args[0], l.args[1]});
            std::string name = std::string(l.name) + "_" + lang(english);
            EXPECT_TRUE(shows(name)) << name;
        }
    }
}

// The welcome headline by free places and opening hours: closed when the
// hour is 8 or less or past the closing hour (21 on weekdays 1-5, 15 on
// any other weekday value, 0 included); full before closed.
TEST_F(Screens, welcome_headline_follows_free_places_and_opening_hours)
{
    struct Case { int places, hour, wday; const char *headline; } cases[] = {
        {10, 10, 1, "open"},   {10, 8, 1, "closed"},  {10, 9, 3, "open"},    {10, 21, 5, "open"},
        {10, 22, 5, "closed"}, {10, 15, 7, "open"},   {10, 16, 6, "closed"}, {10, 16, 0, "closed"},
        {10, 15, 0, "open"},   {0, 10, 1, "full"},    {0, 23, 1, "full"},
    };
    for (bool english : {false, true}) {
        set_language(english);
        for (const auto &c : cases) {
            b.call("lcd_clear");
            wr8(b, "parking", rec::kPlaces, static_cast<uint8_t>(c.places));
            set_hour(c.hour, c.wday);
            welcome(english);
            std::string name = std::string("welcome_") + c.headline + "_" + lang(english);
            EXPECT_TRUE(shows(name)) << c.places << " places, " << c.hour << ":00 weekday " << c.wday;
        }
    }
}

// Redrawn without clearing, the welcome screen must end up exactly as if it
// had been drawn on a white screen: a one-line headline blanks the second
// line of the open one, the places number loses its old digits, and the
// other language replaces every text.
TEST_F(Screens, welcome_redrawn_over_itself_shows_only_the_current_state)
{
    struct Step { int places, hour; bool english; } steps[] = {
        {10, 10, false}, {10, 22, false}, {10, 10, true}, {0, 10, true},
        {10, 10, true},  {3, 10, false},  {10, 8, true},  {10, 10, false},
    };
    for (const auto &s : steps) {
        set_language(s.english);
        wr8(b, "parking", rec::kPlaces, static_cast<uint8_t>(s.places));
        set_hour(s.hour, 1);
        welcome(s.english);
        std::vector<uint8_t> redrawn = buffer();
        b.call("lcd_clear");
        welcome(s.english);
        EXPECT_EQ(redrawn, buffer()) << s.places << " places at " << s.hour << ":00, "
                                      << lang(s.english);
    }
    // The change that must blank the second line, on the panel itself.
    set_language(true);
    wr8(b, "parking", rec::kPlaces, 10);
    set_hour(21, 1);
    b.call("lcd_clear");
    welcome(true);
    set_hour(22, 1);
    welcome(true);
    EXPECT_TRUE(shows("welcome_closed_en")) << "\"to start\" left under \"Parking is closed\"";
}

TEST_F(Screens, ten_free_places_cover_two_cells_at_the_languages_position)
{
    // x 228..243 in English, 236..251 in Spanish, on lines 139..154.
    for (bool english : {false, true}) {
        set_language(english);
        b.call("lcd_clear");
        welcome(english);
        std::vector<uint8_t> raw = buffer();
        int first = W, last = -1;
        for (int y = 139; y < 155; ++y)
            for (int x = 228; x < 276; ++x) {
                uint8_t byte = raw[y * 160 + x / 2];
                if ((x % 2 == 0 ? byte >> 4 : byte & 0xF) != 0) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
            }
        int cell = english ? 228 : 236;
        EXPECT_GE(first, cell) << lang(english);
        EXPECT_LT(last, cell + 16) << lang(english);
        EXPECT_LT(first, cell + 8) << "the first digit is in the first cell";
        EXPECT_GE(last, cell + 8) << "the second digit is in the second cell";
    }
}

// The plate screen announces the registry's tariffs as prices, so that the
// customer is told what the check-out charges.
TEST_F(Screens, plate_screen_announces_the_tariffs_stored_in_the_registry)
{
    struct Case { int limit_tax, cost; bool english; const char *surcharge, *fee; } cases[] = {
        {2, 149, true, "- $0.02/h -", "Fee: $1.49/h everyday"},
        {2, 149, false, "- $0.02/h -", "Cuota: Todos los dias $1.49/h"},
        {25, 200, true, "- $0.25/h -", "Fee: $2.00/h everyday"},
        {255, 0, false, "- $2.55/h -", "Cuota: Todos los dias $0.00/h"},
    };
    for (const auto &c : cases) {
        set_language(c.english);
        wr8(b, "parking", rec::kLimitTax, static_cast<uint8_t>(c.limit_tax));
        wr8(b, "parking", rec::kCostPerHour, static_cast<uint8_t>(c.cost));
        b.call("lcd_clear");
        b.call("plot_plate_screen");
        std::vector<uint8_t> got = buffer();
        // The same lines drawn alone: the surcharge centred where the
        // designed "- $2/h -" was (x 213..276, centre 245), the fee at (4, 207).
        b.call("lcd_clear");
        b.call("lcd_puts", {201, 141, 15, b.put_string(c.surcharge, 0x200)});
        b.call("lcd_puts", {4, 207, 15, b.put_string(c.fee, 0x300)});
        std::vector<uint8_t> want = buffer();
        for (int y : {141, 207})
            for (int i = y * 160; i < (y + 16) * 160; ++i)
                ASSERT_EQ(got[i], want[i]) << c.surcharge << " / " << c.fee << ": byte " << i % 160
                                           << " of line " << i / 160;
    }
}

TEST_F(Screens, hour_select_shows_the_weekend_closing_hour_for_weekday_values_outside_1_to_5)
{
    struct Case { int wday; const char *limit; } cases[] = {
        {1, "21:00"}, {5, "21:00"}, {6, "15:00"}, {7, "15:00"}, {0, "15:00"}};
    for (const auto &c : cases) {
        wr8(b, "rtc_time", 4, static_cast<uint8_t>(c.wday));
        b.call("lcd_clear");
        b.call("plot_hour_select_screen");
        std::vector<uint8_t> got = buffer();
        b.call("lcd_clear");
        b.call("lcd_puts", {224, 84, 15, b.put_string(c.limit, 0x200)});
        std::vector<uint8_t> want = buffer();
        for (int i = 84 * 160 + 112; i < 100 * 160; i += (i % 160 == 159) ? 113 : 1)
            ASSERT_EQ(got[i], want[i]) << "weekday " << c.wday;
    }
}

TEST_F(Screens, checkout_amounts_of_ten_dollars_take_six_characters)
{
    // 999 + 1 = $10.00 in the total; the sum is taken modulo 65536.
    struct Case { uint32_t money, extra; const char *total; } cases[] = {
        {999, 1, "$10.00"}, {149, 4, "$1.53"}, {65535, 150, "$1.49"}};
    for (const auto &c : cases) {
        b.call("lcd_clear");
        b.call("plot_checkout_screen", {c.money, c.extra});
        std::vector<uint8_t> got = buffer();
        b.call("lcd_clear");
        b.call("lcd_puts", {256, 147, 15, b.put_string(c.total, 0x200)});
        std::vector<uint8_t> want = buffer();
        for (int i = 147 * 160 + 128; i < 163 * 160; i += (i % 160 == 159) ? 129 : 1)
            ASSERT_EQ(got[i], want[i]) << c.total;
    }
}

}  // namespace
}  // namespace kiosk_test
