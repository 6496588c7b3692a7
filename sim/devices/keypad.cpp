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
    Event e{std::max(at, host().now()), seq_++, static_cast<int8_t>(key), down};
    auto pos = std::upper_bound(events_.begin(), events_.end(), e, [](const Event &a, const Event &b) {
        return a.when != b.when ? a.when < b.when : a.seq < b.seq;
    });
    events_.insert(pos, e);
    advance();  // a time already reached applies at once
    host().reschedule();
}

void KeypadMatrix::press(int key, vtime at) { schedule(key, true, at); }
void KeypadMatrix::release(int key, vtime at) { schedule(key, false, at); }
void KeypadMatrix::release_all(vtime at) { schedule(-1, false, at); }

void KeypadMatrix::tap(int key, vtime duration, vtime at)
{
    vtime start = std::max(at, host().now());
    press(key, start);
    release(key, start + duration);
}

uint16_t KeypadMatrix::keys_down() const
{
    uint16_t down = down_;
    for (const Event &e : events_) {
        if (e.when > host().now()) break;
        uint16_t bits = e.key < 0 ? 0xFFFF : static_cast<uint16_t>(1u << e.key);
        down = e.down ? (down | bits) : (down & ~bits);
    }
    return down;
}

// ---- any-key line ---------------------------------------------------------

void KeypadMatrix::drive_line()
{
    bool level = down_ == 0;
    if (level == line_) return;
    line_ = level;
    if (on_any_key) on_any_key(level);
}

// ---- read -----------------------------------------------------------------

uint8_t KeypadMatrix::columns(int row) const
{
    uint8_t cols = 0x0F;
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
    return 0x0F;
}

// ---- write ----------------------------------------------------------------

void KeypadMatrix::write(uint32_t offset, uint32_t, unsigned)
{
    guest_error("write to the read-only keypad matrix at " + hex(offset));
}

// ---- time step ------------------------------------------------------------

void KeypadMatrix::advance()
{
    size_t n = 0;
    while (n < events_.size() && events_[n].when <= host().now()) {
        const Event &e = events_[n++];
        uint16_t bits = e.key < 0 ? 0xFFFF : static_cast<uint16_t>(1u << e.key);
        down_ = e.down ? (down_ | bits) : (down_ & ~bits);
        drive_line();  // every edge, even of a tap shorter than a step
    }
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(n));
}

vtime KeypadMatrix::next_event() const { return events_.empty() ? kNever : events_.front().when; }

// ---- reset ----------------------------------------------------------------

void KeypadMatrix::reset()
{
    row_reads_.fill(0);
    total_reads_ = 0;
    // Drive the line afresh: the ports have just come out of reset with
    // every input high.
    line_ = down_ != 0;
    drive_line();
}

// ---- saved state ----------------------------------------------------------

void KeypadMatrix::save(StateWriter &out) const
{
    out.put(down_);
    out.put(line_);
    out.put(seq_);
    out.put(static_cast<uint64_t>(events_.size()));
    for (const Event &e : events_) {
        out.put(e.when);
        out.put(e.seq);
        out.put(e.key);
        out.put(e.down);
    }
    out.put(row_reads_);
    out.put(total_reads_);
}

bool KeypadMatrix::load(StateReader &in)
{
    in.get(down_);
    in.get(line_);
    in.get(seq_);
    uint64_t n = 0;
    in.get(n);
    events_.clear();
    for (uint64_t i = 0; i < n && in.ok; ++i) {
        Event e{};
        in.get(e.when);
        in.get(e.seq);
        in.get(e.key);
        in.get(e.down);
        events_.push_back(e);
    }
    in.get(row_reads_);
    in.get(total_reads_);
    return in.ok;
}

}  // namespace sim
