/*
 * Plays a schedule of key events against virtual time and answers the guest's row scans from the
 * result. Host calls end in schedule(), which queues an event in events_. advance() takes the due
 * ones, applies each to down_ and lets drive_line() signal the any-key line. read() advances
 * first, so a scan sees the key changes due by then.
 */
#include "keypad.h"

#include <algorithm>
#include <cstdio>

namespace sim {

KeypadMatrix::KeypadMatrix(DeviceHost &host) : Device(host, "keypad", kBase, kSize) { reset(); }

// ---- host API -------------------------------------------------------------

void KeypadMatrix::schedule(int key, bool down, vtime at)
{
    if (key < -1 || key >= kKeys) {
        guest_error("no key " + std::to_string(key) + " on the keypad");
        return;
    }
    advance();
    // A past time is raised to now. The advance() above has already applied what was due, so the
    // new event comes after it.
    events_.add(std::max(at, host().now()), Event{static_cast<int8_t>(key), down});
    advance();  // a time already reached applies at once
    host().reschedule();
}

void KeypadMatrix::press(int key, vtime at) { schedule(key, true, at); }
void KeypadMatrix::release(int key, vtime at) { schedule(key, false, at); }
void KeypadMatrix::release_all(vtime at) { schedule(-1, false, at); }

void KeypadMatrix::tap(int key, vtime duration, vtime at)
{
    // Worked out once so that the release counts from the real press: at 0, with now 1000 and
    // duration 50, the times are 1000 and 1050. Counted from the raw 0, the release would be
    // raised to 1000 as well.
    vtime start = std::max(at, host().now());
    press(key, start);
    release(key, start + duration);
}

uint16_t KeypadMatrix::keys_down() const
{
    uint16_t down = down_;
    // Works on a copy and leaves the events queued, so a query never moves the line; advance()
    // still has to apply them.
    events_.peek_due(host().now(), [&](const Event &e) { down = apply(down, e); });
    return down;
}

// ---- any-key line ---------------------------------------------------------

void KeypadMatrix::drive_line()
{
    bool level = down_ == 0;
    if (level == line_) return;
    line_ = level;
    on_any_key(level);
}

// ---- read -----------------------------------------------------------------

uint8_t KeypadMatrix::columns(int row) const
{
    uint8_t cols = kColumnsUp;
    // Key 6 is bit 1 of row 1 (4 + 3 - 1), so with it alone down that row reads 0x0D.
    for (int b = 0; b < 4; ++b)
        if (down_ & (1u << (4 * row + 3 - b))) cols &= ~(1u << b);
    return cols;
}

uint32_t KeypadMatrix::read(uint32_t offset, unsigned)
{
    advance();
    ++total_reads_;
    for (int row = 0; row < 4; ++row) {
        if (offset == kRowOffsets[row]) {
            ++row_reads_[row];
            return columns(row);
        }
    }
    guest_error("read at " + hex(offset) + " selects no single keypad row");
    return kColumnsUp;
}

// ---- write ----------------------------------------------------------------

void KeypadMatrix::write(uint32_t offset, uint32_t, unsigned)
{
    guest_error("write to the read-only keypad matrix at " + hex(offset));
}

// ---- time step ------------------------------------------------------------

uint16_t KeypadMatrix::apply(uint16_t down, const Event &e)
{
    constexpr uint16_t kEveryKey = (1u << kKeys) - 1;
    uint16_t bits = e.key < 0 ? kEveryKey : static_cast<uint16_t>(1u << e.key);
    return e.down ? (down | bits) : (down & ~bits);
}

void KeypadMatrix::advance()
{
    events_.take_due(host().now(), [&](const Event &e) {
        down_ = apply(down_, e);
        drive_line();  // every edge, even of a tap shorter than a step
    });
}

vtime KeypadMatrix::next_event() const { return events_.next(); }

// ---- reset ----------------------------------------------------------------

void KeypadMatrix::reset()
{
    row_reads_.fill(0);
    total_reads_ = 0;
    // Drive the line afresh: the ports have just come out of reset with
    // every input high.
    line_ = down_ != 0;
    // line_ has just been set to the opposite of the level due, so drive_line() cannot take it as
    // unchanged. With no key down it holds false, the level is true and on_any_key(true) goes out.
    drive_line();
}

// ---- saved state ----------------------------------------------------------

template <class V> void KeypadMatrix::visit_state(V &v)
{
    v("down", down_);
    v("line", line_);
    v("events", events_);
    v("row_reads", row_reads_);
    v("total_reads", total_reads_);
}

void KeypadMatrix::save(StateWriter &out) const { save_state(*this, out); }

bool KeypadMatrix::load(StateReader &in)
{
    auto known_key = [](const Event &e) { return e.key >= -1 && e.key < kKeys; };
    // apply() shifts by the key code, so a queued event outside -1 to 15 must not get in.
    if (!load_state(*this, in) || !events_.consistent(known_key)) return in.ok = false;
    return true;
}

}  // namespace sim
