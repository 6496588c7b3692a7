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
    events_.add(std::max(at, host().now()), Event{static_cast<int8_t>(key), down});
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
    events_.peek_due(host().now(), [&](const Event &e) { down = apply(down, e); });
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

uint16_t KeypadMatrix::apply(uint16_t down, const Event &e)
{
    uint16_t bits = e.key < 0 ? 0xFFFF : static_cast<uint16_t>(1u << e.key);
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
    drive_line();
}

// ---- saved state ----------------------------------------------------------

void KeypadMatrix::save(StateWriter &out) const
{
    out.put(down_);
    out.put(line_);
    events_.save(out);
    out.put(row_reads_);
    out.put(total_reads_);
}

bool KeypadMatrix::load(StateReader &in)
{
    in.get(down_);
    in.get(line_);
    events_.load(in);
    in.get(row_reads_);
    in.get(total_reads_);
    return in.ok;
}

}  // namespace sim
