#include "soak.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <sstream>

#include "app_records.h"
#include "boot_layout.h"
#include "keypad.h"
#include "progress.h"
#include "records.h"
#include "rtc.h"
#include "screen.h"
#include "tasks.h"
#include "tickets.h"
#include "ts.h"

namespace kiosk_test {
namespace {

// States of the transaction task, as it keeps them.
enum State : int {
    kWelcome = 0, kOption = 1, kPlate = 2, kCheckout = 3, kChange = 4,
    kExtend = 5, kNewEntry = 6, kConfirmed = 7, kCancelled = 8, kInvalid = 9,
};
bool message_state(int s) { return s == kChange || s == kConfirmed || s == kCancelled || s == kInvalid; }

constexpr int kCostPerHour = 149, kLimitTax = 2, kPlaces = 10;
// Touch areas the customers aim at.
using sim::kiosk::Rect;
namespace touch = sim::kiosk::touch;
constexpr Rect kStartBand = touch::kStartBand;
constexpr Rect kEsButton = touch::kEs, kEnButton = touch::kEn;
constexpr Rect kPlateIcon = touch::kPlateIcon, kCheckIcon = touch::kCheckoutIcon;
constexpr Rect kPlateAccept = touch::kPlateAccept, kPlateCancel = touch::kPlateCancel;
constexpr Rect kUp = touch::kUp, kDown = touch::kDown;
constexpr Rect kAcceptHours = touch::kAccept, kCancelHours = touch::kCancel;
constexpr Rect kCancelPay = touch::kCancelPay, kPay = touch::kPay;
constexpr Rect kScreen = touch::kScreen;
// Below the start band, above the language buttons.
constexpr Rect kLowerBand{0, kStartBand.y2 + 1, 319, kEsButton.y1 - 1};
static_assert(kLowerBand.y1 == 91 && kLowerBand.y2 == 200, "the band between");

bool closed_at(int wday, int hour)
{
    int closing = wday >= 1 && wday <= 5 ? 21 : 15;
    return hour < 9 || hour > closing;
}
int closing_hour(int wday) { return wday >= 1 && wday <= 5 ? 21 : 15; }
int surcharge(int now_hour, int expiry_hour)
{
    return now_hour < expiry_hour ? 0 : (kLimitTax * (now_hour - expiry_hour + 1)) & 0xFFFF;
}

struct Calendar {
    int sec, min, hour, mday, wday, mon, year;
    bool same_day(const Calendar &o) const { return mday == o.mday && mon == o.mon && year == o.year; }
};

std::string describe(const Entry &e)
{
    std::ostringstream s;
    s << e;
    return s.str();
}
std::string describe(const std::vector<Entry> &v)
{
    std::string out = "[";
    for (const Entry &e : v) out += describe(e) + " ";
    return out + "]";
}

}  // namespace

struct Soak::Impl {
    Board &b;
    sim::Board &m;
    Rng rng;
    const SoakOptions &o;
    SoakFigures &fig;
    std::vector<std::string> &failures;
    const sim::WriteWatch *watch = nullptr;
    std::vector<Soak::StackRoom> rooms;

    const sim::kiosk::RecordLayout &rec;
    uint32_t a_main, a_dispatch, a_state, a_parking, a_rtc, a_language, a_keypad, a_hours;
    uint32_t code_begin, code_end;

    // What the last pass of mainTask found on entry.
    int last_state = kWelcome;
    std::vector<Entry> last_registry;
    Calendar last_clock{};
    bool last_english = false;
    vtime last_pass = 0, last_dispatch = 0, left_welcome = 0;

    size_t console_pos = 0, scan_pos = 0;
    vtime begin = 0;
    unsigned resets = 0;  // the core's count when the run began
    bool rush = false, was_full = false;
    struct Pending {
        Ticket t;
        vtime printed;
    };
    std::deque<Pending> admissions;  // printed, not yet in the registry

    // Touches made, for the main loop's longest hold-up.
    struct Span {
        vtime begin, end;
    };
    std::deque<Span> touches;

    // The customer at the kiosk, if any.
    enum class Goal { Register, CheckOut, Invalid, Language, Vandal };
    enum class Pay { Exact, Over, UnderCancel, UnderWalk, OverCancel };
    struct Customer {
        bool here = false;
        Goal goal = Goal::Register;
        std::string plate;
        int hours = 1;
        Pay pay = Pay::Over;
        int walk_at = -1;  // state in which the customer walks away
        bool cancel = false;
        bool started = false;
        int target = -1;  // credit aimed at, cents
        bool tried_pay = false;
        int actions = 0;
        vtime arrived = 0;
    } c;
    vtime next_act = 0;
    int coins_in = 0;          // cents the driver put in during this check-out
    bool checkout_seen = false;  // a pass found the check-out under way
    vtime last_coin = 0;
    bool filling = true;

    Impl(Board &bd, const SoakOptions &opt, SoakFigures &f, std::vector<std::string> &fl)
        : b(bd), m(bd.m()), rng(opt.seed), o(opt), fig(f), failures(fl), rec(sim::kiosk::records(bd.m()))
    {
        a_main = b.sym(sim::kiosk::kTransactionTask);
        a_dispatch = b.sym(sim::kiosk::kDispatcher);
        a_state = rec.transaction.address;
        a_parking = b.sym("parking");
        a_rtc = b.sym("rtc_time");
        a_language = b.sym("language");
        a_keypad = b.sym("keypad_text_mbox");
        a_hours = b.sym("hour_selector_msg");
        code_begin = b.sym("_code_start");
        code_end = b.sym("_code_end");
    }

    void fail(const std::string &what)
    {
        char when[32];
        std::snprintf(when, sizeof when, "at %.1f s: ", static_cast<double>(m.now()) / 1e12);
        failures.push_back(when + what);
    }

    // --- reading the kiosk -------------------------------------------------

    int state() const { return m.core().read8(a_state + rec.transaction.state); }
    int handled_index() const { return static_cast<int>(m.core().read32(a_state + rec.transaction.index)); }
    std::vector<Entry> registry(int *places = nullptr)
    {
        int free = m.core().read8(a_parking + rec.parking.places);
        if (places) *places = free;
        std::vector<Entry> v;
        for (int i = 0; i < kPlaces - free && i < kPlaces; ++i)
            v.push_back(read_entry(b, "parking", rec.parking.entries + static_cast<uint32_t>(i) * rec.entry.size));
        return v;
    }
    Calendar clock() const
    {
        uint8_t t[7];
        m.core().read_mem(a_rtc, t, 7);
        return {t[0], t[1], t[2], t[3], t[4], t[5], t[6]};
    }
    std::string plate_text() const { return m.core().read_cstring(a_keypad + rec.keypad_text.text, 8); }
    int plate_count() const { return m.core().read8(a_keypad + rec.keypad_text.counter); }

    // --- the checks, after every pass ----------------------------------------

    void check(bool ok, const std::string &what)
    {
        ++fig.checks;
        if (!ok) fail(what);
    }

    void on_dispatch(vtime now)
    {
        ++fig.dispatches;
        if (last_dispatch != 0) {
            vtime held = 0;
            for (const Span &s : touches)
                if (s.end >= last_dispatch && s.begin <= now) held = std::max(held, s.end - s.begin);
            vtime gap = now - last_dispatch;
            fig.longest_gap_ms = std::max(fig.longest_gap_ms, static_cast<double>(gap) / 1e9);
            check(gap <= held + ms(150), "the main loop did not dispatch for " +
                                             std::to_string(gap / sim::kPsPerMs) + " ms (longest touch then " +
                                             std::to_string(held / sim::kPsPerMs) + " ms)");
        }
        last_dispatch = now;
        while (!touches.empty() && touches.front().end + sec(1) < now && touches.front().end + kHeldAfterTouch < last_pass)
            touches.pop_front();
    }

    // --- a kiosk that has stopped ------------------------------------------------

    // After a release the touch scan holds the main loop for 100 ms, and the
    // pass due meanwhile comes on the next tick of ten.
    static constexpr vtime kHeldAfterTouch = ms(300);
    static constexpr vtime kLongestQuiet = sec(1);

    // Of (from, to], the time no touch held the board.
    vtime unheld(vtime from, vtime to) const
    {
        vtime held = 0, covered = from;
        for (const Span &t : touches) {
            vtime b0 = std::max(t.begin, covered), e0 = std::min(t.end + kHeldAfterTouch, to);
            if (e0 > b0) {
                held += e0 - b0;
                covered = e0;
            }
        }
        return to - from - std::min(held, to - from);
    }

    // Anything on the console after the set-up dialog that is neither a
    // ticket nor part of one: a fatal-error report, or the start-up banner
    // of a board that began again.
    void check_console()
    {
        const std::string &con = b.console();
        static const std::string kFatal = "ERROR FATAL", kBanner = "\nKivra Firmware";
        size_t f = con.find(kFatal, scan_pos), r = con.find(kBanner, scan_pos);
        fig.checks += 2;
        if (f != std::string::npos) fail("fatal error on the console: " + con.substr(f, 200));
        if (r != std::string::npos) fail("a second start-up banner on the console: the image began again");
        // The markers may be split across two looks.
        scan_pos = std::max(scan_pos, con.size() > 16 ? con.size() - 16 : 0);
    }

    // The kiosk is alive: mainTask still passes (a held touch may hold it),
    // no report or banner on the console, no reset. False, with the failure,
    // if not.
    bool alive()
    {
        size_t before = failures.size();
        check_console();
        vtime now = m.now(), quiet = unheld(last_pass, now);
        ++fig.checks;
        if (quiet > kLongestQuiet)
            fail("mainTask has not passed for " + std::to_string((now - last_pass) / sim::kPsPerMs) + " ms (" +
                 std::to_string(quiet / sim::kPsPerMs) + " ms of it with no touch holding the board): the kiosk stopped at " +
                 b.where());
        ++fig.checks;
        if (m.core().resets() != resets)
            fail("the board reset (" + std::to_string(m.core().resets() - resets) +
                 " time(s) since the soak began): the watchdog, or the image asked for it");
        return failures.size() == before;
    }

    void check_registry(const std::vector<Entry> &reg, int places)
    {
        check(places >= 0 && places <= kPlaces, "free places " + std::to_string(places));
        for (size_t i = 0; i < reg.size(); ++i) {
            const std::string &p = reg[i].plate;
            bool ok = p.size() == 7 && std::all_of(p.begin(), p.end(), [](char ch) {
                          return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'E');
                      });
            check(ok, "registry entry " + std::to_string(i) + " has plate \"" + p + "\"");
            // The message only when it fails: a full registry is 45 pairs a pass.
            for (size_t j = 0; j < i; ++j) {
                ++fig.checks;
                if (reg[j].plate == p) fail("plate " + p + " registered twice: " + describe(reg));
            }
        }
    }

    // A payment ticket against the entry it removed, paid on the pass that
    // began with the clock at `paid`, with `coins` cents put in.
    void check_payment(const Ticket &t, const Entry &e, const Calendar &paid, int coins)
    {
        int total = (e.fee + surcharge(paid.hour, e.hour)) & 0xFFFF;
        ++fig.payments;
        fig.cents_paid += t.amount;
        fig.cents_change += t.change;
        check(t.amount == total, "payment ticket of " + e.plate + " charges " + std::to_string(t.amount) +
                                     ", the entry " + describe(e) + " at " + std::to_string(paid.hour) +
                                     " h owes " + std::to_string(total));
        check(coins >= total, "paid " + e.plate + " with " + std::to_string(coins) +
                                  " cents put in, less than the total " + std::to_string(total));
        check(t.change == coins - total, "change " + std::to_string(t.change) + " for " +
                                             std::to_string(coins) + " cents put in against " +
                                             std::to_string(total));
        check(t.change_line == (t.change != 0), "change line on an exact payment, or none with change");
        if (t.change == 0) ++fig.exact_payments;
    }

    // The passes just before this one: a ticket is printed after the pass
    // that asked for it, and may be read a pass or two later.
    struct Seen {
        Calendar clock;
        bool english;
    };
    std::deque<Seen> recent;
    bool printed_around(const Ticket &t, bool payment_time) const
    {
        for (const Seen &r : recent) {
            if (t.english != r.english) continue;
            if (t.mday != r.clock.mday || t.mon != r.clock.mon || t.year != r.clock.year) continue;
            if (payment_time && (t.hour != r.clock.hour || t.min != r.clock.min)) continue;
            return true;
        }
        return false;
    }
    // The offer of a new registration of the fee's hours made by a pass
    // that began with the clock at one of the recent passes.
    bool offered_around(const Ticket &t) const
    {
        int h = t.amount / kCostPerHour;
        if (t.amount % kCostPerHour != 0 || h < 1) return false;
        for (const Seen &r : recent) {
            int hour = (r.clock.hour + h) & 0xFF;
            int min = hour >= closing_hour(r.clock.wday) ? 0 : r.clock.min;
            if (t.hour == hour && t.min == min) return true;
        }
        return false;
    }

    struct Removal {
        Entry e;
        Calendar paid;
        int coins;
        vtime when;
    };
    std::deque<Removal> removals;  // entries paid for, their tickets not yet read
    struct Addition {
        Entry e;
        vtime when;
    };
    std::deque<Addition> additions;  // entries stored, their tickets not yet read

    void on_pass()
    {
        ++fig.passes;
        vtime now = m.now();
        int s = state();
        int places = 0;
        std::vector<Entry> reg = registry(&places);
        Calendar clk = clock();
        bool english = m.core().read8(a_language) != 0;

        const std::string &con = b.console();
        check_console();
        check(s >= 0 && s <= 9, "transaction state " + std::to_string(s));
        check_registry(reg, places);

        std::vector<Ticket> tickets;
        std::string err;
        if (!read_tickets(con, console_pos, tickets, err)) {
            fail(err);
            size_t nl = con.find('\n', console_pos);
            console_pos = nl == std::string::npos ? con.size() : nl + 1;
        }
        recent.push_back({clk, english});
        if (recent.size() > 8) recent.pop_front();

        // The registry's change since the last pass: an entry removed (a
        // payment), one added (a new registration) or one rewritten in place
        // (an extension). The tickets that go with them may come a pass or
        // two later.
        std::vector<Entry> prev = last_registry;
        if (reg.size() + 1 == prev.size()) {
            size_t i = 0;
            while (i < reg.size() && reg[i] == prev[i]) ++i;
            bool shifted = std::equal(reg.begin() + static_cast<long>(i), reg.end(),
                                      prev.begin() + static_cast<long>(i) + 1);
            check(shifted, "registry lost an entry out of order: " + describe(prev) + " -> " + describe(reg));
            removals.push_back({prev[i], last_clock, coins_in, now});
            coins_in = 0;
        } else if (reg.size() == prev.size() + 1) {
            check(std::equal(prev.begin(), prev.end(), reg.begin()),
                  "registry changed on an addition: " + describe(prev) + " -> " + describe(reg));
            additions.push_back({reg.back(), now});
        } else if (reg.size() == prev.size()) {
            for (size_t i = 0; i < reg.size(); ++i) {
                if (reg[i] == prev[i]) continue;
                const Entry &a = prev[i], &e = reg[i];
                int added = e.fee - a.fee;
                int k = added / kCostPerHour;
                int hour = (a.hour + k) & 0xFF;
                int min = hour >= closing_hour(last_clock.wday) ? 0 : a.min;
                check(e.plate == a.plate && added >= 0 && added % kCostPerHour == 0 && e.hour == hour &&
                          e.min == min,
                      "entry " + describe(a) + " became " + describe(e));
                check(a.hour < 21, "entry " + describe(a) + ", already at or past 21:00, was extended");
                ++fig.extensions;
            }
        } else {
            fail("registry jumped: " + describe(prev) + " -> " + describe(reg));
        }

        for (const Ticket &t : tickets) {
            check(printed_around(t, t.payment), std::string(t.payment ? "payment" : "admission") + " ticket of " +
                                                    t.plate + " with a language, date or time the kiosk did not have");
            if (t.payment) {
                auto r = std::find_if(removals.begin(), removals.end(),
                                      [&](const Removal &x) { return x.e.plate == t.plate; });
                if (r == removals.end()) {
                    fail("payment ticket for " + t.plate + " without its entry removed; the registry now " +
                         describe(reg));
                    continue;
                }
                check_payment(t, r->e, r->paid, r->coins);
                removals.erase(r);
                continue;
            }
            ++fig.registrations;
            check(offered_around(t), "admission ticket " + t.plate + " expiring " + std::to_string(t.hour) + ":" +
                                         std::to_string(t.min) + " for " + std::to_string(t.amount) +
                                         " cents: not an offer the kiosk made");
            bool stored = !additions.empty() && additions.front().e.plate == t.plate;
            bool known = std::any_of(prev.begin(), prev.end(), [&](const Entry &e) { return e.plate == t.plate; });
            check(stored || !known, "admission ticket for " + t.plate + ", already registered");
            admissions.push_back({t, now});
        }
        // Tickets and stored entries in the same order.
        while (!admissions.empty() && !additions.empty()) {
            const Ticket &t = admissions.front().t;
            const Entry &e = additions.front().e;
            check(t.plate == e.plate && t.hour == e.hour && t.min == e.min && t.amount == e.fee,
                  "entry " + describe(e) + " stored for the admission ticket of " + t.plate + " " +
                      std::to_string(t.hour) + ":" + std::to_string(t.min) + " fee " + std::to_string(t.amount));
            admissions.pop_front();
            additions.pop_front();
        }
        while (!admissions.empty() && now - admissions.front().printed > ms(2300)) {
            fail("admission of " + admissions.front().t.plate + " not in the registry 2 s after its ticket");
            admissions.pop_front();
        }
        while (!additions.empty() && now - additions.front().when > ms(500)) {
            fail("entry " + describe(additions.front().e) + " added without an admission ticket");
            additions.pop_front();
        }
        while (!removals.empty() && now - removals.front().when > ms(500)) {
            fail("entry " + describe(removals.front().e) + " removed without a payment ticket");
            removals.pop_front();
        }

        // Every state comes back to the welcome screen by itself.
        if (s == kWelcome) left_welcome = 0;
        else if (left_welcome == 0) left_welcome = now;
        check(left_welcome == 0 || c.here || now - left_welcome < sec(120),
              "no time-out brought the kiosk back from state " + std::to_string(s));

        // Stores where the image has no business (listed at the end), and
        // stacks that reach what lies below them.
        check(watch->stray_count() == 0, "the image stored outside its data, stacks and handler table");
        for (const Soak::StackRoom &r : rooms) {
            const sim::StackUse &u = watch->stack(r.mode);
            check(!u.used() || (u.lowest >= r.floor && u.highest <= r.top && r.top != r.floor),
                  std::string(r.name) + " stack beyond its room");
        }
        if (s == kCheckout && last_state != kCheckout) {
            coins_in = 0;
            checkout_seen = true;
        }
        if (s != kCheckout) checkout_seen = false;
        if (!clk.same_day(last_clock) && fig.passes > 1) ++fig.days;
        fig.fullest = std::max(fig.fullest, static_cast<int>(reg.size()));
        if (reg.size() == static_cast<size_t>(kPlaces)) was_full = true;
        if (was_full && reg.empty()) {
            ++fig.fill_cycles;
            was_full = false;
        }
        if (rush && (now - begin >= o.rush || fig.fill_cycles > 0)) {
            rush = false;
            fig.rush_s = static_cast<double>(now - begin) / 1e12;
        }
        fig.emptiest = std::min(fig.emptiest, static_cast<int>(reg.size()));

        last_state = s;
        last_registry = reg;
        last_clock = clk;
        last_english = english;
        last_pass = now;
    }

    // --- the customers ---------------------------------------------------------

    // Edges and corners as often as the inside.
    void point_in(const Rect &r, int &x, int &y)
    {
        int how = rng.range(0, 5);
        x = how == 0 ? r.x1 : how == 1 ? r.x2 : rng.range(r.x1, r.x2);
        how = rng.range(0, 5);
        y = how == 0 ? r.y1 : how == 1 ? r.y2 : rng.range(r.y1, r.y2);
    }
    vtime hold_time()
    {
        int r = rng.range(0, 99);
        if (r < 3) return ms(static_cast<uint64_t>(rng.range(5, 45)));      // shorter than a period
        if (r < 6) return ms(static_cast<uint64_t>(rng.range(1000, 4000)));  // a long hold
        return ms(static_cast<uint64_t>(rng.range(80, 400)));
    }
    // How often a customer slips, in percent: the rush's regulars a third
    // as often.
    int slip(int percent) const { return rush ? (percent + 2) / 3 : percent; }
    vtime think() { return ms(static_cast<uint64_t>(rush ? rng.range(100, 300) : rng.range(150, 1500))); }

    void touch(const Rect &r, vtime held = 0)
    {
        int x, y;
        point_in(r, x, y);
        if (held == 0) held = hold_time();
        vtime now = m.now();
        m.inputs().touch(x, y, held);
        touches.push_back({now, now + held});
        ++fig.touches;
        next_act = now + held + think();
    }
    void press(std::initializer_list<int> keys, vtime held)
    {
        vtime now = m.now();
        for (int k : keys) m.inputs().key_tap(k, held);
        fig.keys += static_cast<long>(keys.size());
        next_act = now + held + think();
    }
    void key(int code) { press({code}, hold_time() > sec(1) ? sec(2) : ms(static_cast<uint64_t>(rng.range(70, 300)))); }
    // A key that surely types or pays: held well past one period, nothing else
    // pressed, and time after it for the transaction to take it.
    void clean_key(int code)
    {
        vtime now = m.now();
        m.inputs().key_tap(code, ms(150));
        ++fig.keys;
        last_coin = now + ms(150);
        next_act = now + ms(static_cast<uint64_t>(rng.range(450, 900)));
    }
    void wait(vtime d) { next_act = m.now() + d; }

    std::string new_plate(const std::vector<Entry> &reg)
    {
        static const char kChars[] = "0123456789ABCDE";
        for (;;) {
            std::string p;
            for (int i = 0; i < 7; ++i) p += kChars[rng.range(0, 14)];
            if (std::none_of(reg.begin(), reg.end(), [&](const Entry &e) { return e.plate == p; })) return p;
        }
    }

    void arrive()
    {
        int places = 0;
        std::vector<Entry> reg = registry(&places);
        if (reg.size() >= kPlaces) filling = false;
        if (reg.empty()) filling = true;
        c = Customer{};
        c.here = true;
        c.arrived = m.now();
        ++fig.customers;
        int r = rng.range(0, 99);
        // In the rush nearly everyone comes to park or to leave; the few
        // others bring a plate that is not registered.
        int reg_share = filling ? (rush ? 97 : 55) : (rush ? 0 : 15);
        int out_share = filling ? (rush ? 0 : 15) : (rush ? 97 : 55);
        if (r < reg_share) c.goal = Goal::Register;
        else if (r < reg_share + out_share) c.goal = reg.empty() ? Goal::Invalid : Goal::CheckOut;
        else if (r < reg_share + out_share + 8) c.goal = Goal::Invalid;
        else if (r < reg_share + out_share + 16) c.goal = Goal::Language;
        else if (r < reg_share + out_share + 22) c.goal = Goal::Vandal;
        else c.goal = reg.empty() ? Goal::Register : (rng.chance(50) ? Goal::Register : Goal::CheckOut);

        if (c.goal == Goal::Register) {
            // Mostly a new car; sometimes one already parked, to extend it.
            c.plate = !reg.empty() && rng.chance(rush ? 3 : 25) ? reg[static_cast<size_t>(rng.range(0, static_cast<int>(reg.size()) - 1))].plate
                                                       : new_plate(reg);
            c.hours = rush ? (rng.chance(70) ? 1 : 2) : rng.chance(70) ? rng.range(1, 3) : rng.range(4, 9);
        } else if (c.goal == Goal::CheckOut) {
            // Totals of whole tens can be paid exactly: those customers do.
            Calendar clk = clock();
            std::vector<size_t> round;
            for (size_t i = 0; i < reg.size(); ++i)
                if ((reg[i].fee + surcharge(clk.hour, reg[i].hour)) % 10 == 0) round.push_back(i);
            size_t i = !round.empty() && rng.chance(60) ? round[static_cast<size_t>(rng.range(0, static_cast<int>(round.size()) - 1))]
                                                        : static_cast<size_t>(rng.range(0, static_cast<int>(reg.size()) - 1));
            c.plate = reg[i].plate;
            int r2 = rng.range(0, 99);
            if (rush && r2 >= 80 && rng.chance(75)) r2 = rng.range(0, 79);  // fewer who leave unpaid
            c.pay = r2 < 45 ? Pay::Exact : r2 < 80 ? Pay::Over : r2 < 88 ? Pay::UnderCancel : r2 < 94 ? Pay::UnderWalk : Pay::OverCancel;
        } else {
            c.plate = new_plate(reg);
        }
        if (rng.chance(rush ? 3 : 8)) {
            static const int kWalk[] = {kOption, kPlate, kNewEntry, kExtend, kCheckout};
            c.walk_at = kWalk[rng.range(0, 4)];
        }
        c.cancel = rng.chance(rush ? 2 : 6);
    }

    void leave()
    {
        c.here = false;
        // People come in bursts and lulls.
        int r = rng.range(0, 99);
        vtime gap = r < 50 ? ms(static_cast<uint64_t>(rng.range(300, 4000)))
                  : r < 90 ? sec(static_cast<uint64_t>(rng.range(4, 40)))
                           : sec(static_cast<uint64_t>(rng.range(40, 300)));
        if (rush) gap = ms(static_cast<uint64_t>(rng.range(200, 1000)));
        next_act = m.now() + gap * (rush ? 1 : o.pace);
    }

    void move_clock_if_quiet()
    {
        if (!o.move_clock || state() != kWelcome || !admissions.empty() || m.touch().touched() ||
            m.keypad().any_key_down())
            return;
        sim::Rtc::Calendar cal = m.rtc().calendar();
        auto set_time = [&](bool next_day, unsigned h, unsigned mi, unsigned s) {
            if (next_day) {
                static const unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
                unsigned days = cal.mon == 2 && cal.year % 4 != 0 ? 28 : kDays[(cal.mon - 1) % 12];
                cal.wday = cal.wday % 7 + 1;
                if (++cal.mday > days) {
                    cal.mday = 1;
                    if (++cal.mon > 12) {
                        cal.mon = 1;
                        cal.year = (cal.year + 1) % 100;
                    }
                }
            }
            cal.hour = h;
            cal.min = mi;
            cal.sec = s;
            m.inputs().set_calendar(cal.year, cal.mon, cal.mday, cal.wday, cal.hour, cal.min, cal.sec);
            ++fig.clock_moves;
        };
        unsigned now_s = cal.hour * 3600 + cal.min * 60 + cal.sec;
        int closing = closing_hour(static_cast<int>(cal.wday));
        if (rush) {  // only to the next opening, not through the night
            if (closed_at(static_cast<int>(cal.wday), static_cast<int>(cal.hour))) set_time(cal.hour >= 9, 9, 0, 0);
            return;
        }
        if (closed_at(static_cast<int>(cal.wday), static_cast<int>(cal.hour))) {
            if (cal.hour < 9) {
                if (now_s < 8 * 3600 + 59 * 60 + 30) set_time(false, 8, 59, 30);
            } else if (now_s < 23 * 3600 + 59 * 60 + 30 && rng.chance(50)) {
                set_time(false, 23, 59, 30);  // the night: across midnight by itself
            } else if (now_s < 23 * 3600 + 59 * 60 + 30 || cal.hour == 23) {
                set_time(true, 8, 59, 30);
            }
            return;
        }
        int r = rng.range(0, 99);
        if (r < 6) {
            if (now_s < static_cast<unsigned>(closing) * 3600 + 59 * 60 + 30)
                set_time(false, static_cast<unsigned>(closing), 59, 30);  // to closing time
        } else if (r < 12 && cal.hour + 2 < static_cast<unsigned>(closing)) {
            set_time(false, cal.hour + static_cast<unsigned>(rng.range(1, 2)), static_cast<unsigned>(rng.range(0, 59)), 0);
        }
    }

    // One move of the customer at the kiosk, looking at what it shows.
    void act()
    {
        vtime now = m.now();
        if (!c.here) {
            move_clock_if_quiet();
            arrive();
        }
        if (++c.actions > 400 || now - c.arrived > sec(600)) {
            fail("a customer got nowhere in " + std::to_string(c.actions) + " moves, state " +
                 std::to_string(state()));
            leave();
            return;
        }
        int s = state();
        if (s != kWelcome) c.started = true;
        if (c.walk_at == s) {  // walks away: the time-out ends it
            leave();
            return;
        }
        // Now and then, whatever the screen: a touch anywhere, a tap too
        // short to see, several keys at once (not while paying: the coins
        // put in there are counted).
        if (s != kCheckout && c.goal != Goal::Vandal && rng.chance(slip(3))) {
            int r = rng.range(0, 2);
            if (r == 0 && !message_state(s) && s != kWelcome) touch(kScreen);
            else if (r == 1 && s != kWelcome) press({rng.range(0, 15), rng.range(0, 15)}, ms(static_cast<uint64_t>(rng.range(40, 600))));
            else if (!message_state(s)) touch(kLowerBand, ms(static_cast<uint64_t>(rng.range(5, 40))));
            else wait(think());
            return;
        }
        switch (s) {
        case kWelcome: return at_welcome();
        case kOption: return at_option();
        case kPlate: return at_plate();
        case kNewEntry:
        case kExtend: return at_hours();
        case kCheckout: return at_checkout();
        default:
            // A message: wait for the welcome screen, maybe putting in a coin
            // that will never be counted.
            if (rng.chance(5)) key(rng.range(12, 15));
            else wait(ms(300));
            return;
        }
    }

    void at_welcome()
    {
        if (c.started) {  // back where it began: done
            leave();
            return;
        }
        if (c.goal == Goal::Language || rng.chance(slip(10))) {
            touch(rng.chance(50) ? kEsButton : kEnButton);
            if (c.goal == Goal::Language && rng.chance(40)) c.started = true;  // leaves next time
            return;
        }
        if (c.goal == Goal::Vandal) {
            if (c.actions > 12) {
                leave();
                return;
            }
            int r = rng.range(0, 3);
            if (r == 0) touch(kScreen);
            else if (r == 1) press({rng.range(0, 15), rng.range(0, 15), rng.range(0, 15)}, hold_time());
            else if (r == 2) touch(kLowerBand, ms(static_cast<uint64_t>(rng.range(1000, 4000))));
            else key(rng.range(0, 15));
            return;
        }
        if (rng.chance(slip(4))) key(rng.range(12, 15));  // a coin on the welcome screen: never counted
        else {
            Calendar clk = clock();
            if (closed_at(clk.wday, clk.hour) && c.actions > 3) {  // closed: goes away
                leave();
                return;
            }
            touch(kStartBand);
        }
    }

    void at_option()
    {
        if (rng.chance(slip(8))) {
            touch(kLowerBand);  // misses both icons
            return;
        }
        bool out = c.goal == Goal::CheckOut || c.goal == Goal::Invalid;
        touch(out ? kCheckIcon : kPlateIcon);
    }

    int code_of(char ch) { return ch <= '9' ? ch - '0' : ch - 'A' + 10; }

    void at_plate()
    {
        std::string text = plate_text();
        int n = plate_count();
        if (c.cancel && rng.chance(30)) {
            if (n == 7) key(15);  // one character off first: a full plate cannot be cancelled
            else touch(kPlateCancel);
            return;
        }
        if (n < 7) {
            if (text.compare(0, static_cast<size_t>(n), c.plate, 0, static_cast<size_t>(n)) != 0) {
                key(15);
                return;
            }
            int r = rng.range(0, rush ? 299 : 99);  // the rush slips a third as often
            int right = code_of(c.plate[static_cast<size_t>(n)]);
            if (r < 6) key(rng.range(0, 14));                      // a slip of the finger
            else if (r < 9) press({right, rng.range(0, 15)}, ms(static_cast<uint64_t>(rng.range(60, 300))));
            else if (r < 12) press({right}, ms(static_cast<uint64_t>(rng.range(5, 45))));  // too short
            else if (r < 14) press({right}, sec(static_cast<uint64_t>(rng.range(1, 3))));  // held
            else press({right}, ms(static_cast<uint64_t>(rng.range(80, 300))));
            return;
        }
        if (text != c.plate) {
            key(15);
            return;
        }
        if (rng.chance(slip(5))) {
            key(rng.range(0, 14));  // an eighth character: ignored
            return;
        }
        // Accept, well after the last key so that no coin keyed here lands
        // after the plate is confirmed.
        if (m.keypad().any_key_down()) {
            wait(ms(300));
            return;
        }
        touch(kPlateAccept, ms(static_cast<uint64_t>(rng.range(80, 400))));
    }

    void at_hours()
    {
        int hours = m.core().read8(a_hours + rec.hour_selector.hours);
        bool up = m.core().read8(a_hours + rec.hour_selector.flag) != 0;
        if (c.cancel && rng.chance(30)) {
            touch(kCancelHours);
            return;
        }
        if (rng.chance(slip(5))) {
            touch(rng.chance(50) ? kUp : kDown);  // also when disabled
            return;
        }
        if (hours < c.hours && up) touch(kUp);
        else if (hours > c.hours && hours > 1) touch(kDown);
        else touch(kAcceptHours);
    }

    void at_checkout()
    {
        if (!checkout_seen) {  // let a pass see the check-out begin first
            wait(ms(120));
            return;
        }
        int idx = handled_index();
        std::vector<Entry> reg = registry();
        if (idx < 0 || idx >= static_cast<int>(reg.size())) {
            fail("check-out of entry " + std::to_string(idx) + " of " + std::to_string(reg.size()));
            wait(sec(1));
            return;
        }
        // What the screen says is due.
        int total = reg[static_cast<size_t>(idx)].fee + surcharge(clock().hour, reg[static_cast<size_t>(idx)].hour);
        if (c.target < 0) {
            switch (c.pay) {
            case Pay::Exact: c.target = total % 10 == 0 ? total : (total / 10 + 1) * 10; break;
            case Pay::Over:
            case Pay::OverCancel: c.target = total + rng.range(1, rush ? 50 : 150); break;
            default: c.target = rng.range(0, std::max(0, total - 1)); break;
            }
        }
        if (rng.chance(slip(4))) {
            touch(kScreen);  // a touch anywhere: it may even pay or cancel
            return;
        }
        if (coins_in < c.target) {
            static const int kCoin[] = {10, 20, 50, 100};
            int left = c.target - coins_in, k = 3;
            while (k > 0 && kCoin[k] > left) --k;
            if (rng.chance(rush ? 10 : 30)) k = rng.range(0, k);
            coins_in += kCoin[k];
            ++fig.coins;
            clean_key(12 + k);
            return;
        }
        if (m.now() < last_coin + ms(400)) {
            wait(ms(400));
            return;
        }
        if (c.pay == Pay::OverCancel || (c.tried_pay && c.pay == Pay::UnderCancel)) {
            touch(kCancelPay);
            return;
        }
        if (c.tried_pay && c.pay == Pay::UnderWalk) {
            leave();
            return;
        }
        c.tried_pay = true;
        touch(kPay);
    }
};

Soak::Soak(Board &b, const SoakOptions &o) : b_(b), o_(o)
{
    d_ = std::make_unique<Impl>(b, o_, fig_, failures_);
    // The image may write its own data and frame buffer, the stacks' area
    // (from its end up to the top of the last stack) and the handler table.
    uint32_t lo = UINT32_MAX, hi = 0;
    for (const auto &s : b.m().image().sections()) {
        if (!s.alloc || !s.write || s.size == 0) continue;
        lo = std::min(lo, s.addr);
        hi = std::max(hi, s.addr + s.size);
    }
    uint32_t end = b.sym("_image_end");
    const sim::kiosk::BootLayout boot = sim::kiosk::boot_layout(b.m());
    std::vector<sim::AddrRange> allowed = {{lo, hi}, {boot.isr_table, boot.isr_table_end}};
    watch_ = std::make_unique<sim::WriteWatch>(b.m().core(), allowed, sim::AddrRange{end, boot.stacks_end()});
    d_->watch = watch_.get();
    d_->rooms = stack_rooms();
}

Soak::~Soak() = default;

std::vector<Soak::StackRoom> Soak::stack_rooms() const
{
    uint32_t end = b_.sym("_image_end");
    // The supervisor stack, which everything runs on, may use the user
    // mode's stack too (user mode is never entered), down to the image.
    // Each other mode's stack lies above the one below it, with 64 bytes kept
    // clear between them.
    const sim::kiosk::BootLayout s = sim::kiosk::boot_layout(b_.m());
    return {{sim::arm::kModeSvc, "SVC", s.svc_stack_top, end + 64},
            {sim::arm::kModeUnd, "UND", s.und_stack_top, s.svc_stack_top + 64},
            {sim::arm::kModeAbt, "ABT", s.abt_stack_top, s.und_stack_top + 64},
            {sim::arm::kModeIrq, "IRQ", s.irq_stack_top, s.abt_stack_top + 64},
            {sim::arm::kModeFiq, "FIQ", s.fiq_stack_top, s.irq_stack_top + 64},
            {sim::arm::kModeUsr, "USR", s.usr_stack_top, s.usr_stack_top},
            {sim::arm::kModeSys, "SYS", s.usr_stack_top, s.usr_stack_top}};
}

bool Soak::run()
{
    Impl &d = *d_;
    sim::Board &m = b_.m();
    if (!b_.boot_kiosk(o_.start)) {
        failures_.push_back("the kiosk did not boot");
        return false;
    }
    // Everything the console shows after the set-up dialog's last line is
    // tickets.
    const std::string done = "*-- Setup configuration completed --*\n";
    if (!b_.wait_console(done, ms(100))) {
        failures_.push_back("no end of the set-up dialog on the console");
        return false;
    }
    d.console_pos = b_.console().find(done) + done.size();
    vtime begin = m.now(), end = begin + o_.duration;
    d.begin = begin;
    d.last_pass = begin;
    d.resets = m.core().resets();
    d.rush = o_.rush > 0;
    d.scan_pos = d.console_pos;
    d.last_registry = d.registry();
    d.last_clock = d.clock();
    d.next_act = begin + sec(1);
    m.core().add_breakpoint(d.a_main);
    // The gaps between dispatches are watched without stopping the core at
    // each of them (100 a second).
    m.core().set_entry_probe(d.a_dispatch, [&d](vtime t) { d.on_dispatch(t); });
    // On a terminal (the soak-2h and soak-week targets), how far it is.
    sim::frontend::ProgressLine progress("soak", "virtual s", static_cast<double>(o_.duration) / sim::kPsPerSec, 0);
    // A look at least every quarter of a second: a kiosk that has stopped is
    // noticed at once, even while the customers are away.
    bool alive = true;
    while (m.now() < end && failures_.size() < 20) {
        progress.update(static_cast<double>(m.now() - begin) / sim::kPsPerSec);
        sim::StopReason r = m.core().run_until(std::min({end, d.next_act, m.now() + ms(250)}));
        if (r == sim::StopReason::Breakpoint) {
            if (m.core().pc() == d.a_main) d.on_pass();
        } else if (r == sim::StopReason::Deadline) {
            if (m.now() >= d.next_act) d.act();
        } else {
            failures_.push_back(std::string("the board stopped: ") + sim::to_string(r) + " " + m.core().fault_text());
            break;
        }
        if (watch_->stray_count() != 0) break;  // listed below
        if (!(alive = d.alive())) break;
    }
    // The end of the run is looked at too: a report or a reset in its last
    // moments, or a loop that stopped passing just before it.
    if (alive) d.alive();
    if (d.rush) fig_.rush_s = static_cast<double>(m.now() - begin) / 1e12;
    m.core().remove_breakpoint(d.a_main);
    m.core().set_entry_probe(d.a_dispatch, {});
    fig_.virtual_hours = static_cast<double>(m.now() - begin) / 3.6e15;

    for (const sim::StoreSeen &s : watch_->strays()) {
        char buf[200];
        std::snprintf(buf, sizeof buf, "store of %u byte(s) at 0x%08x in mode 0x%02x from ", s.size, s.addr, s.mode);
        failures_.push_back(buf + m.where(s.pc) + ", lr " + m.where(s.lr));
    }
    for (const StackRoom &r : stack_rooms()) {
        const sim::StackUse &u = watch_->stack(r.mode);
        ++fig_.checks;
        if (!u.used()) continue;
        char buf[160];
        if (r.top == r.floor || u.lowest < r.floor || u.highest > r.top) {
            std::snprintf(buf, sizeof buf, "%s stack used 0x%08x-0x%08x, its room is 0x%08x-0x%08x: deepest from ",
                          r.name, u.lowest, u.highest, r.floor, r.top);
            failures_.push_back(buf + m.where(u.deepest.pc));
        }
    }
    return failures_.empty();
}

std::string Soak::report() const
{
    const SoakFigures &f = fig_;
    const sim::Board &m = b_.m();
    std::ostringstream o;
    char buf[1024];
    std::snprintf(buf, sizeof buf,
                  "soak seed %llu: %.2f virtual hours, %ld days begun, %ld clock moves\n"
                  "  %ld customers: %ld registrations, %ld extensions, %ld payments (%ld exact), "
                  "%ld cents paid, %ld cents change\n"
                  "  %ld touches, %ld keys (%ld coins at check-outs); registrations held %d..%d\n"
                  "  most places held %d of %d; the car park filled and emptied %ld time(s), the opening rush %.0f s\n"
                  "  %ld passes, %ld dispatches, %ld checks, longest dispatch gap %.0f ms\n",
                  static_cast<unsigned long long>(o_.seed), f.virtual_hours, f.days, f.clock_moves, f.customers,
                  f.registrations, f.extensions, f.payments, f.exact_payments, f.cents_paid, f.cents_change,
                  f.touches, f.keys, f.coins, f.emptiest, f.fullest, f.fullest, kPlaces, f.fill_cycles, f.rush_s, f.passes, f.dispatches, f.checks,
                  f.longest_gap_ms);
    o << buf;
    uint32_t code_begin = b_.sym("_code_start"), code_end = b_.sym("_code_end");
    for (const StackRoom &r : stack_rooms()) {
        const sim::StackUse &u = watch_->stack(r.mode);
        if (!u.used()) {
            std::snprintf(buf, sizeof buf, "  %s stack: unused (room %u bytes)\n", r.name, r.top - r.floor);
            o << buf;
            continue;
        }
        std::snprintf(buf, sizeof buf, "  %s stack: deepest 0x%08x, %u bytes of %u (%u bytes to spare)\n", r.name,
                      u.lowest, r.top - u.lowest, r.top - r.floor,
                      u.lowest >= r.floor ? u.lowest - r.floor : 0u);
        o << buf;
        const uint32_t usr_top = sim::kiosk::boot_layout(m).usr_stack_top;
        if (r.mode == sim::arm::kModeSvc && u.lowest < usr_top) {
            std::snprintf(buf, sizeof buf, "    (past its own %u bytes: %u bytes into the user stack's area below 0x%08x)\n",
                          r.top - usr_top, usr_top - u.lowest, usr_top);
            o << buf;
        }
        if (r.mode != sim::arm::kModeSvc && r.mode != sim::arm::kModeIrq) continue;
        o << "    at pc " << m.where(u.deepest.pc) << "\n    lr " << m.where(u.deepest.lr) << "\n";
        // The return addresses still on the stack above the deepest store:
        // words that point just after a BL in the code.
        o << "    callers:";
        int shown = 0;
        for (size_t i = 0; i < u.frames.size() && shown < 12; ++i) {
            uint32_t w = u.frames[i];
            uint32_t at = u.lowest + 4 * static_cast<uint32_t>(i);
            if (at >= r.top) break;
            if (w < code_begin + 4 || w >= code_end || (w & 3)) continue;
            uint32_t insn = m.core().read32(w - 4);
            if ((insn & 0x0F000000) != 0x0B000000) continue;
            o << " " << m.image().describe(w - 4);
            ++shown;
        }
        o << "\n";
    }
    return o.str();
}

}  // namespace kiosk_test
