#include "lcd.h"

namespace sim {

LcdController::LcdController(DeviceHost &host) : Device(host, "LCD", kBase, kSize) { reset(); }

uint32_t LcdController::read(uint32_t offset, unsigned width)
{
    if (width != 4 || offset % 4) {
        guest_error("narrow or unaligned access ignored");
        return 0;
    }
    return regs_[offset / 4];
}

void LcdController::write(uint32_t offset, uint32_t value, unsigned width)
{
    if (width != 4 || offset % 4) {
        guest_error("narrow or unaligned access ignored");
        return;
    }
    regs_[offset / 4] = value;
}

void LcdController::reset() { regs_.fill(0); }

void LcdController::save(StateWriter &out) const { out.put(regs_); }

bool LcdController::load(StateReader &in)
{
    in.get(regs_);
    return in.ok;
}

}  // namespace sim
