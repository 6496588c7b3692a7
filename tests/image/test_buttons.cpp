// The touch buttons: the twelve hit tests against points inside, on the
// edge of and just outside each area, and what each press action does to
// the mailboxes and the screen.
#include <map>
#include <vector>

#include "app_records.h"

namespace kiosk_test {
namespace {

// Calls the image's touch-button routines one at a time and compares their effects with tables.
// The hit tests take their point from the touch mailbox, so the fixture writes the coordinates
// there before each call. The action test fills the mailboxes and the frame buffer with known
// patterns, runs one action and looks for exactly the expected changes. The last test has the
// image build its button records in scratch memory and reads them back field by field.
class Buttons : public ::testing::Test {
protected:
    void SetUp() override { b.call_and_stay("sys_init"); }

    // The routine under test takes no arguments: x and y go into the first two halfwords of the
    // mailbox. Only the low byte of the result counts, as the answer is a one-byte truth value.
    bool hit(const std::string &fn, int x, int y)
    {
        wr16(b, "tsPressedMsg", 0, static_cast<uint16_t>(x));
        wr16(b, "tsPressedMsg", 2, static_cast<uint16_t>(y));
        return (b.call(fn) & 0xFF) != 0;
    }

    Board b;
};

// Both corners belong to the area, so x2 and y2 are the last column and row that still hit.
struct Area {
    const char *fn;
    int x1, y1, x2, y2;
};
const Area kAreas[] = {
    {"check_area_button_es", 104, 201, 145, 228},
    {"check_area_button_en", 173, 201, 214, 228},
    {"check_area_button_plate", 49, 103, 80, 130},
    {"check_area_button_check", 240, 108, 271, 133},
    {"check_area_button_confirm", 84, 135, 153, 156},
    {"check_area_button_cancel_plate", 2, 135, 71, 156},
    {"check_area_button_up_hours", 253, 197, 286, 230},
    {"check_area_button_down_hours", 198, 197, 231, 230},
    {"check_area_button_accept", 95, 204, 164, 225},
    {"check_area_button_cancel", 13, 204, 82, 225},
    {"check_area_button_cancel_payment", 203, 29, 245, 71},
    {"check_area_button_pay", 263, 29, 305, 71},
};

TEST_F(Buttons, each_area_is_inclusive_at_its_four_edges_and_no_wider)
{
    for (const Area &a : kAreas) {
        SCOPED_TRACE(a.fn);
        int mx = (a.x1 + a.x2) / 2, my = (a.y1 + a.y2) / 2;
        // Four of the outside points leave the area on one side only, with the other coordinate at
        // the middle, so each edge comparison has to reject a point by itself. For the plate icon
        // the middle is (64, 116), and (48, 116) must miss while (49, 103) hits.
        struct { int x, y; bool in; } pts[] = {
            {a.x1, a.y1, true}, {a.x2, a.y1, true}, {a.x1, a.y2, true}, {a.x2, a.y2, true},
            {mx, my, true},
            {a.x1 - 1, my, false}, {a.x2 + 1, my, false}, {mx, a.y1 - 1, false},
            {mx, a.y2 + 1, false}, {a.x1 - 1, a.y1 - 1, false}, {a.x2 + 1, a.y2 + 1, false},
        };
        for (const auto &p : pts) EXPECT_EQ(hit(a.fn, p.x, p.y), p.in) << p.x << "," << p.y;
    }
}

TEST_F(Buttons, the_gaps_between_neighbours_hit_neither)
{
    // Each pair takes the first and last column of a gap, at a height inside both buttons. Cancel
    // payment ends at 245 and pay begins at 263, hence 246 and 262.
    struct { int x, y; const char *left, *right; } gaps[] = {
        {246, 50, "check_area_button_cancel_payment", "check_area_button_pay"},
        {262, 50, "check_area_button_cancel_payment", "check_area_button_pay"},
        {232, 210, "check_area_button_down_hours", "check_area_button_up_hours"},
        {252, 210, "check_area_button_down_hours", "check_area_button_up_hours"},
        {72, 145, "check_area_button_cancel_plate", "check_area_button_confirm"},
        {83, 145, "check_area_button_cancel_plate", "check_area_button_confirm"},
    };
    for (const auto &g : gaps) {
        EXPECT_FALSE(hit(g.left, g.x, g.y)) << g.left << " at " << g.x;
        EXPECT_FALSE(hit(g.right, g.x, g.y)) << g.right << " at " << g.x;
    }
}

// The eight mailboxes and the language, byte by byte: every field set to a
// sentinel first, so an action's writes show and nothing else moves.
struct Field {
    const char *sym;
    uint32_t off;
    int width;  // 1 or 2 bytes
};
// The keys are the names used in the action table. The check walks this map, so a write listed
// there under a name absent here would not be looked at.
const std::map<std::string, Field> kFields = {
    {"language", {"language", 0, 1}},
    {"coin.cents", {"coinAcceptorMsg", 0, 1}},
    {"coin.flag", {"coinAcceptorMsg", 1, 1}},
    {"ts.flag", {"tsPressedMsg", 4, 1}},
    {"mover.flag", {"coinsMoverMsg", 0, 1}},
    {"mover.accept", {"coinsMoverMsg", 1, 1}},
    {"option.flag", {"select_option_mbox", 0, 1}},
    {"option.next_task", {"select_option_mbox", 1, 1}},
    {"kb.flag", {"keypad_text_mbox", 0, 1}},
    {"kb.can_write", {"keypad_text_mbox", 1, 1}},
    {"kb.counter", {"keypad_text_mbox", 2, 1}},
    {"kb.text0", {"keypad_text_mbox", 3, 1}},
    {"hours.flag", {"hour_selector_msg", 0, 1}},
    {"hours.hours", {"hour_selector_msg", 1, 1}},
    {"deliver.flag", {"deliver_entry_msg", 0, 1}},
    {"ticket.flag", {"ticket_print_msg", 0, 1}},
    {"ticket.type", {"ticket_print_msg", 1, 1}},
    {"ticket.change", {"ticket_print_msg", 14, 2}},
};
// Differs from every value the actions are expected to write, so a write can't pass for an
// untouched field. It is also nonzero, which makes the clearing of a flag visible.
constexpr int kSentinel = 0x77;

struct Action {
    const char *fn;
    std::map<std::string, int> writes;  // every other field keeps its sentinel
    const char *screen;                 // "clear", "plate", "confirmation" or "" (untouched)
};
// The hour buttons are expected relative to the sentinel, since they step the stored value: 0x77
// becomes 0x78 or 0x76.
const Action kActions[] = {
    {"button_language_es", {{"language", 0}}, ""},
    {"button_language_en", {{"language", 1}}, ""},
    {"button_enter_plate", {{"option.flag", 1}, {"option.next_task", 'A'}, {"kb.can_write", 1}}, "plate"},
    {"button_checkout", {{"option.flag", 1}, {"option.next_task", 'B'}, {"kb.can_write", 1}}, "plate"},
    {"button_confirm_plate", {{"kb.can_write", 0}, {"coin.flag", 0}}, "clear"},
    {"button_up_hours", {{"hours.hours", kSentinel + 1}}, ""},
    {"button_down_hours", {{"hours.hours", kSentinel - 1}}, ""},
    {"button_modify_entry", {{"hours.hours", 1}, {"hours.flag", 0}}, "confirmation"},
    {"button_new_entry", {{"deliver.flag", 1}, {"hours.hours", 1}, {"hours.flag", 0}}, "confirmation"},
    {"button_cancel",
     {{"kb.can_write", 0}, {"kb.flag", 0}, {"hours.flag", 0}, {"hours.hours", 1}, {"coin.flag", 0},
      {"ticket.flag", 0}, {"ticket.type", 0}, {"ticket.change", 0}, {"mover.accept", 0},
      {"mover.flag", 0}},
     "clear"},
    {"button_pay", {{"coin.flag", 0}, {"ticket.flag", 1}, {"ticket.type", 1}, {"mover.flag", 1}}, "clear"},
};

TEST_F(Buttons, each_action_writes_exactly_its_fields_and_draws_its_screen)
{
    const uint32_t fb = b.sym("lcd_buffer");
    // Four bits per pixel, two pixels to a byte: 38400 bytes.
    const uint32_t fb_size = 320 * 240 / 2;
    for (const Action &a : kActions) {
        SCOPED_TRACE(a.fn);
        // Refilled for each action, or the writes of the previous one would show up as changes.
        for (const auto &f : kFields) {
            wr8(b, f.second.sym, f.second.off, kSentinel);
            // The high byte of a two-byte field is zeroed so that it reads back as 0x0077, equal
            // to the same sentinel as the one-byte fields.
            if (f.second.width == 2) wr8(b, f.second.sym, f.second.off + 1, 0);
        }
        // A fill that is neither blank nor left by a clear, so an untouched buffer and a cleared
        // one can be told apart.
        std::vector<uint8_t> grey(fb_size, 0x55);
        b.m().core().write_mem(fb, grey.data(), grey.size());

        b.call(a.fn);

        for (const auto &f : kFields) {
            auto w = a.writes.find(f.first);
            // A field the action doesn't list must still hold the sentinel, which is how stray
            // writes are caught.
            int want = w == a.writes.end() ? kSentinel : w->second;
            int got = f.second.width == 2 ? rd16(b, f.second.sym, f.second.off)
                                          : rd8(b, f.second.sym, f.second.off);
            EXPECT_EQ(got, want) << f.first;
        }
        std::vector<uint8_t> after(fb_size);
        b.m().core().read_mem(fb, after.data(), after.size());
        size_t still_grey = 0, white = 0;
        for (uint8_t v : after) {
            still_grey += v == 0x55;
            white += v == 0;
        }
        std::string screen = a.screen;
        if (screen.empty()) {
            EXPECT_EQ(still_grey, fb_size) << "drew something";
        } else {
            // One byte left at 0x55 fails this, so it shows that the whole buffer was rewritten,
            // not just the part with a picture on it.
            EXPECT_EQ(still_grey, 0u) << "the screen was not cleared";
            if (screen == "clear") {
                EXPECT_EQ(white, fb_size) << "drew on the cleared screen";
            } else {
                // Some nonzero byte is enough here; which of the two screens was drawn is settled
                // by the next test.
                EXPECT_LT(white, fb_size) << "the " << screen << " screen is missing";
            }
        }
    }
}

TEST_F(Buttons, option_actions_draw_the_plate_screen_and_accept_ones_the_confirmation)
{
    // The two screens differ: the plate screen's full-width bar (y 165..180)
    // against the confirmation's tick mark near the middle.
    auto pixel = [&](int x, int y) { return b.call("lcd_getpixel", {uint32_t(x), uint32_t(y)}) & 0xF; };
    b.call("button_enter_plate");
    EXPECT_EQ(pixel(0, 170), 15u);
    EXPECT_EQ(pixel(319, 170), 15u);
    b.call("button_new_entry");
    // The bar from the plate screen must be gone, so the confirmation has to clear what was there
    // before drawing.
    EXPECT_EQ(pixel(0, 170), 0u);
}

// The records mainTask draws: frames, captions in the language in use, and
// actions. They are built by C++ functions that return the record through
// a pointer in r0 (their first argument after it in r1).
TEST_F(Buttons, the_records_follow_the_language_and_carry_their_actions)
{
    // The makers are looked up by mangled name, whose ending gives the parameter: h is an unsigned
    // char, v is none and PFvvE is a pointer to a function like the actions. The accept maker
    // appears twice because its action is passed in, not fixed.
    struct Case {
        const char *maker;  // linkage name
        const char *on_press;
        int x1, y1, x2, y2, width, text_x, text_y, twice;
        const char *es, *en;
        bool highlightable;
    } cases[] = {
        {"_Z14make_button_esh", "button_language_es", 104, 201, 145, 228, 3, 111, 200, 1, "ES", "ES", true},
        {"_Z14make_button_enh", "button_language_en", 173, 201, 214, 228, 3, 180, 200, 1, "EN", "EN", true},
        {"_Z24make_accept_button_plateh", "button_confirm_plate", 84, 135, 153, 156, 4, 93, 138, 0, "Aceptar", "Accept", true},
        {"_Z24make_cancel_button_platev", "button_cancel", 2, 135, 71, 156, 4, 7, 139, 0, "Cancelar", " Cancel ", false},
        {"_Z20make_up_hours_buttonh", "button_up_hours", 253, 197, 286, 230, 4, 263, 200, 1, "+", "+", true},
        {"_Z22make_down_hours_buttonh", "button_down_hours", 198, 197, 231, 230, 4, 209, 200, 1, "-", "-", true},
        {"_Z18make_accept_buttonPFvvE", "button_new_entry", 95, 204, 164, 225, 4, 104, 207, 0, "Aceptar", "Accept", false},
        {"_Z18make_accept_buttonPFvvE", "button_modify_entry", 95, 204, 164, 225, 4, 104, 207, 0, "Aceptar", "Accept", false},
        {"_Z18make_cancel_buttonv", "button_cancel", 13, 204, 82, 225, 4, 18, 208, 0, "Cancelar", " Cancel ", false},
        {"_Z20make_cancel_checkoutv", "button_cancel", 203, 29, 245, 71, 4, 219, 37, 1, "X", "X", false},
        {"_Z15make_pay_buttonh", "button_pay", 263, 29, 305, 71, 4, 1000, 1000, 1, "Nadie me ve", "Nadie me ve", true},
    };
    const uint32_t out = b.scratch();
    auto u16 = [&](uint32_t off) { uint16_t v = 0; b.m().core().read_mem(out + off, &v, 2); return int(v); };
    for (const auto &c : cases) {
        for (int english = 0; english < 2; ++english) {
            // Records without a highlight are built once, unlit; the others are built both ways.
            for (int lit = 0; lit < (c.highlightable ? 2 : 1); ++lit) {
                SCOPED_TRACE(std::string(c.maker) + (english ? " en" : " es") + (lit ? " lit" : ""));
                // Set before the maker runs, because the caption pointer is chosen while the
                // record is being built.
                wr8(b, "language", 0, static_cast<uint8_t>(english));
                // Filling the record with 0xEE first means a field the maker fails to set reads as
                // junk, not as a leftover from the previous round.
                std::vector<uint8_t> junk(32, 0xEE);
                b.m().core().write_mem(out, junk.data(), junk.size());
                bool takes_action = std::string(c.maker).find("PFvvE") != std::string::npos;
                // Makers with no parameter get a 0 here that they don't read.
                uint32_t arg = takes_action ? b.sym(c.on_press) : static_cast<uint32_t>(lit);
                b.call(c.maker, {out, arg});
                // The offsets follow the ARM alignment: four halfwords, a byte at 8, halfwords at
                // 10 and 12, a byte at 14, then pointers at 16 and 20. Bytes 9 and 15 are padding
                // and are not checked.
                EXPECT_EQ(u16(0), c.x1);
                EXPECT_EQ(u16(2), c.y1);
                EXPECT_EQ(u16(4), c.x2);
                EXPECT_EQ(u16(6), c.y2);
                EXPECT_EQ(b.m().core().read8(out + 8), c.width);
                EXPECT_EQ(u16(10), c.text_x);
                EXPECT_EQ(u16(12), c.text_y);
                EXPECT_EQ(b.m().core().read8(out + 14), c.twice);
                // The record holds a pointer to the caption, so the word at 16 is read first and
                // the string is fetched from that address.
                EXPECT_EQ(b.m().core().read_cstring(b.read32(out + 16)), english ? c.en : c.es);
                EXPECT_EQ(b.read32(out + 20), b.sym(c.on_press));
                // The byte at 24 is compared only for records that have a highlight.
                if (c.highlightable) {
                    EXPECT_EQ(b.m().core().read8(out + 24), lit);
                }
            }
        }
    }
}

}  // namespace
}  // namespace kiosk_test
