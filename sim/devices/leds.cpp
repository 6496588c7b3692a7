/*
 * Turns port B pin reports into the lit state of two active-low LEDs and answers when a selection
 * of them was lit. Pin reports and resets both go through set(), which drops repeats and appends
 * time-stamped entries. lit_at() and lit_span() replay those entries from the state held before
 * the first one, and rely on them being in time order.
 */
#include "leds.h"

#include <algorithm>

namespace sim {

Leds::Leds(DeviceHost &host) : Device(host, "LEDs", 0, 0) { reset(); }

// ---- register map ---------------------------------------------------------

// No registers: the board maps nothing at size 0, so these are never called.
uint32_t Leds::read(uint32_t, unsigned)
{
    guest_error("the LEDs have no registers");
    return 0;
}

void Leds::write(uint32_t, uint32_t, unsigned) { guest_error("the LEDs have no registers"); }

// ---- pins -----------------------------------------------------------------

void Leds::port_b(uint32_t levels, uint32_t outputs)
{
    // With outputs 0x600 and levels 0x400, pin 9 is driven low and pin 10 high, so left is lit and
    // right is dark.
    auto on = [&](unsigned pin) { return ((outputs >> pin) & 1) && !((levels >> pin) & 1); };
    set(on(kLeftPin), on(kRightPin));
}

void Leds::set(bool left, bool right)
{
    if (left == left_ && right == right_) return;
    // Must run before left_ and right_ are overwritten: the replay starts from the state that the
    // first entry replaced.
    if (history_.empty()) {
        first_left_ = left_;
        first_right_ = right_;
    }
    left_ = left;
    right_ = right;
    history_.push_back({host().now(), left, right});
}

bool Leds::selected_lit(int led, bool left, bool right)
{
    // A selector with neither bit would otherwise pass both tests below and count as lit.
    if ((led & kBoth) == 0) return false;
    return (!(led & kLeft) || left) && (!(led & kRight) || right);
}

bool Leds::lit(int led) const { return selected_lit(led, left_, right_); }

bool Leds::lit_at(int led, vtime t) const
{
    bool left = history_.empty() ? left_ : first_left_;
    bool right = history_.empty() ? right_ : first_right_;
    for (const Change &c : history_) {
        // An entry stamped exactly t is already in effect.
        if (c.when > t) break;
        left = c.left;
        right = c.right;
    }
    return selected_lit(led, left, right);
}

std::optional<Leds::Span> Leds::lit_span(int led, vtime from) const
{
    std::optional<vtime> begin;
    if (lit_at(led, from)) begin = from;
    for (const Change &c : history_) {
        // lit_at() has already taken these entries into account.
        if (c.when <= from) continue;
        bool now_lit = selected_lit(led, c.left, c.right);
        if (!begin && now_lit) begin = c.when;
        else if (begin && !now_lit) return Span{*begin, c.when, true};
    }
    if (!begin) return std::nullopt;
    // If `from` lies in the future, the end is raised to the beginning and the length is 0.
    return Span{*begin, std::max(*begin, host().now()), false};
}

vtime Leds::lit_for(int led, vtime from) const
{
    auto s = lit_span(led, from);
    return s ? s->length() : 0;
}

// ---- reset ----------------------------------------------------------------

void Leds::reset() { set(false, false); }

// ---- saved state ----------------------------------------------------------

template <class V> void Leds::visit_state(V &v)
{
    v("left", left_);
    v("right", right_);
    v("first_left", first_left_);
    v("first_right", first_right_);
    v("history", history_);
}

void Leds::save(StateWriter &out) const { save_state(*this, out); }

bool Leds::load(StateReader &in) { return load_state(*this, in); }

}  // namespace sim
