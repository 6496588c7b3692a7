// The kiosk booted end to end, and a customer at it: touches at screen
// positions, keys and coins on the keypad, and what the screen, the console,
// the change signal and the registry show. Everything on virtual time.
#pragma once

#include <string>
#include <vector>

#include "app_records.h"
#include "board.h"
#include "keypad.h"
#include "leds.h"
#include "rtc.h"
#include "screen.h"
#include "segs.h"
#include "ts.h"

namespace kiosk_test {

using sim::kiosk::Point;

// Places a customer touches, well inside the kiosk's touch areas: the
// middle of each button and icon.
namespace at {
namespace touch = sim::kiosk::touch;
constexpr Point kStart{160, 40};  // upper band of the welcome screen
constexpr Point kLowerBand{160, 160};
constexpr Point kEs = center(touch::kEs), kEn = center(touch::kEn);
constexpr Point kPlateIcon = center(touch::kPlateIcon), kCheckoutIcon = center(touch::kCheckoutIcon);
constexpr Point kPlateAccept = center(touch::kPlateAccept), kPlateCancel = center(touch::kPlateCancel);
constexpr Point kDown = center(touch::kDown), kUp = center(touch::kUp);
constexpr Point kAccept = center(touch::kAccept), kCancel = center(touch::kCancel);
constexpr Point kCancelPay = center(touch::kCancelPay), kPay = center(touch::kPay);
constexpr Point kNowhere{300, 120};  // on no button of any screen
static_assert(touch::kStartBand.contains(kStart.x, kStart.y), "the start band");
static_assert(!touch::kStartBand.contains(kLowerBand.x, kLowerBand.y) && kLowerBand.y < touch::kEs.y1,
              "below the start band, above the language buttons");
}  // namespace at

// Keypad scan codes of the coins.
constexpr int kCoin10 = 12, kCoin20 = 13, kCoin50 = 14, kCoin100 = 15;
constexpr int kKeyF = 15;

constexpr vtime kPass = ms(100);  // one pass of mainTask
constexpr vtime kMissed = ~vtime{0};  // a moment that never came

// A clock on a given day of the week of Monday 16 December 2013.
constexpr int kMonday = 1, kSaturday = 6, kSunday = 7;
constexpr KioskClock at_time(int wday, int hour, int min)
{
    KioskClock c;
    c.hour = hour;
    c.min = min;
    c.wday = wday;
    c.mday = 15 + wday;
    return c;
}

class KioskTest : public ::testing::Test {
protected:
    KioskTest() = default;
    explicit KioskTest(const Board::Options &o) : b(o) {}
    Board b;

    // Booted, and the welcome screen drawn by the first pass: what a
    // customer walking up to the kiosk finds.
    void boot(const KioskClock &c = KioskClock{})
    {
        b.boot_kiosk(c);
        b.run_for(kPass + ms(10));
    }

    // --- the customer ------------------------------------------------------

    // A finger on the screen for `held`, then time for the kiosk to take it:
    // the touch is posted 100 ms after the release and handled on the next
    // pass. The touch task may first see the finger up to 50 ms after it
    // went down and samples it some 100 ms after that, so a tap shorter than
    // about 160 ms may be read after it ended.
    void tap(Point p, vtime held = ms(250))
    {
        b.m().touch().touch(p.x, p.y, held);
        b.run_for(held + ms(350));
    }
    // A tap timed so that the pass which handles it starts on time. The
    // touch scan holds the main loop from its scan step until 100 ms after
    // the release (the passes due meanwhile merge into one), so the finger
    // goes down just after a pass and is lifted 99 ms before the third pass
    // after it: the held-up pass then runs 1 ms late.
    void tap_on_pass(Point p)
    {
        vtime down = pass_start(b.m().now()) + kPass + ms(5);
        vtime up = down - ms(5) + 3 * kPass - ms(99);
        b.m().touch().touch(p.x, p.y, up - down, down);
    }
    // One key held for `held`; the keypad tasks poll every 50 ms.
    void key(int code, vtime held = ms(120))
    {
        b.m().keypad().tap(code, held);
        b.run_for(held + ms(130));
    }
    void coin(int code) { key(code); }
    void type(const std::string &plate)
    {
        for (char c : plate) key(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    // Welcome screen -> option screen -> plate screen through `icon`, the
    // plate typed and accepted.
    void enter_plate(Point icon, const std::string &plate)
    {
        tap(at::kStart);
        tap(icon);
        type(plate);
        tap(at::kPlateAccept);
    }

    // --- time ----------------------------------------------------------------

    // Runs until `fn` is entered; the virtual time then, or kMissed if it
    // was not within `timeout`.
    vtime run_to_call(const std::string &fn, vtime timeout)
    {
        if (b.m().core().run_to(b.sym(fn), timeout) != sim::StopReason::Breakpoint) return kMissed;
        return b.m().now();
    }
    // Runs until `fn` is entered, counting the passes of mainTask begun on
    // the way (a pass that calls `fn` counts); kMissed and -1 passes if `fn`
    // was not entered within `timeout`.
    struct Reached {
        vtime at;
        long passes;
    };
    Reached run_counting_passes(const std::string &fn, vtime timeout)
    {
        uint32_t target = b.sym(fn), pass = b.sym("mainTask");
        b.m().core().add_breakpoint(target);
        b.m().core().add_breakpoint(pass);
        vtime until = b.m().now() + timeout;
        Reached r{kMissed, -1};
        long n = 0;
        while (b.m().core().run_until(until) == sim::StopReason::Breakpoint) {
            if (b.m().core().pc() == pass) ++n;
            if (b.m().core().pc() == target) {
                r = {b.m().now(), n};
                break;
            }
        }
        b.m().core().remove_breakpoint(target);
        b.m().core().remove_breakpoint(pass);
        return r;
    }
    // Runs to the first pass of mainTask that begins with the byte at
    // `sym` + `off` set (a pending message); its time, or kMissed.
    vtime run_to_pass_with(const std::string &sym, uint32_t off, vtime timeout)
    {
        vtime until = b.m().now() + timeout;
        for (;;) {
            if (b.m().now() >= until) return kMissed;
            vtime t = run_to_call("mainTask", until - b.m().now());
            if (t == kMissed || rd8(b, sym, off)) return t;
        }
    }
    // The mainTask pass under way at t began at the last multiple of 100 ms
    // since the tick started (a pass held up by a touch still counts from
    // the tick that released it).
    vtime pass_start(vtime t) const
    {
        return b.tick_start() + (t - b.tick_start()) / kPass * kPass;
    }
    // Passes of mainTask between two moments measured by pass_start.
    long passes_between(vtime from, vtime to) const
    {
        return static_cast<long>((pass_start(to) - pass_start(from)) / kPass);
    }

    // --- what is seen ---------------------------------------------------------

    uint8_t pixel(int x, int y) const
    {
        return b.lcd_pixel(static_cast<unsigned>(x), static_cast<unsigned>(y));
    }
    // The highest grey level in a rectangle (x, y, w x h).
    int ink(int x, int y, int w, int h) const
    {
        int c = 0;
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) c = std::max<int>(c, pixel(i, j));
        return c;
    }
    // The text of n character cells at (x, y), read back against the
    // image's font (only the top `rows` glyph rows when a later text covers
    // the rest): a cell that matches no glyph reads '?'.
    std::string text(int x, int y, size_t n, bool x2 = false, int rows = 16) const
    {
        int s = x2 ? 2 : 1;
        std::string out;
        for (size_t k = 0; k < n; ++k) {
            uint8_t cell[16];
            for (int r = 0; r < rows; ++r) {
                cell[r] = 0;
                for (int c = 0; c < 8; ++c)
                    if (pixel(x + static_cast<int>(k) * 8 * s + c * s, y + r * s))
                        cell[r] |= static_cast<uint8_t>(0x80 >> c);
            }
            out += glyph_of(cell, rows);
        }
        return out;
    }
    std::string text_x2(int x, int y, size_t n, int rows = 16) const { return text(x, y, n, true, rows); }
    // A message screen's two lines, Spanish positions given by the second
    // line's x. The second line's cells cover the bottom of the first one's.
    std::string message(int x2nd, size_t n1, size_t n2, int x1st = 89) const
    {
        return text_x2(x1st, 99, n1, 11) + "/" + text_x2(x2nd, 122, n2);
    }

    // The live values of the hour-selection screen.
    std::string offer_expiry() const { return text(224, 139, 5); }
    std::string offer_price() const { return text(62, 139, 5); }
    int up_colour() const { return ink(253, 197, 34, 34); }
    int down_colour() const { return ink(198, 197, 34, 34); }
    // The check-out screen.
    std::string credit() const { return text(256, 188, 5); }
    int pay_tick_colour() const { return ink(270, 34, 32, 32); }
    // The headline of the welcome screen.
    std::string headline() const { return text_x2(24, 48, 17); }
    bool on_welcome_screen() const { return text(67, 139, 21) == "Plazas disponibles : " || text(67, 139, 20) == " Available places : "; }
    bool on_option_screen() const { return text(42, 200, 9) == "LUN - VIE" || text(42, 200, 9) == "MON - FRI"; }
    bool on_plate_screen() const { return text(33, 61, 12) == "Su matricula" || text(33, 61, 12) == " Your plate "; }
    bool on_hour_screen() const { return text(57, 51, 5) == "FECHA" || text(57, 51, 4) == "DATE"; }
    bool on_checkout_screen() const { return text(12, 168, 4) == "Pago" || text(12, 168, 7) == "Payment"; }
    bool on_confirmed_screen() const { return message(81, 9, 10) == "OPERACION/CONFIRMADA"; }
    bool on_cancelled_screen() const { return message(89, 9, 9) == "OPERACION/CANCELADA"; }

    // --- the registry -------------------------------------------------------

    int places() { return rd8(b, "parking", rec::kPlaces); }
    Entry entry(int i) { return read_entry(b, "parking", static_cast<uint32_t>(i) * rec::kEntrySize); }
    // Registrations made earlier, written straight into the registry.
    void seed(const std::vector<Entry> &entries)
    {
        for (size_t i = 0; i < entries.size(); ++i)
            write_entry(b, "parking", static_cast<uint32_t>(i) * rec::kEntrySize, entries[i]);
        wr8(b, "parking", rec::kPlaces, static_cast<uint8_t>(10 - entries.size()));
    }

private:
    char glyph_of(const uint8_t cell[16], int rows) const
    {
        if (font_.empty()) {
            font_.resize(256 * 16);
            b.m().core().read_mem(b.sym("font"), font_.data(), font_.size());
        }
        // Printable characters first: several control glyphs are blank too.
        for (int pass = 0; pass < 2; ++pass)
            for (int c = 0; c < 256; ++c) {
                bool printable = c >= 0x20 && c < 0x7F;
                if (printable != (pass == 0)) continue;
                if (std::equal(cell, cell + rows, font_.begin() + c * 16)) return static_cast<char>(c);
            }
        return '?';
    }
    mutable std::vector<uint8_t> font_;
};

}  // namespace kiosk_test
