#include "keypad.h"

#include <cstdio>

namespace sim {

namespace {
std::string hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}
}  // namespace

KeypadMatrix::KeypadMatrix(DeviceHost &host) : Device(host, "keypad", kBase, kSize) { reset(); }

uint8_t KeypadMatrix::columns(int) const { return 0x0F; }

uint32_t KeypadMatrix::read(uint32_t offset, unsigned)
{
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

void KeypadMatrix::write(uint32_t offset, uint32_t, unsigned)
{
    guest_error("write to the read-only keypad matrix at " + hex(offset));
}

void KeypadMatrix::reset()
{
    row_reads_.fill(0);
    total_reads_ = 0;
}

void KeypadMatrix::save(StateWriter &out) const
{
    out.put(row_reads_);
    out.put(total_reads_);
}

bool KeypadMatrix::load(StateReader &in)
{
    in.get(row_reads_);
    in.get(total_reads_);
    return in.ok;
}

}  // namespace sim
