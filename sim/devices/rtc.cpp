#include "rtc.h"

namespace sim {

Rtc::Rtc(DeviceHost &host) : Device(host, "RTC", kBase, kSize) { reset(); }

uint32_t Rtc::read(uint32_t offset, unsigned width)
{
    if (width != 4 || offset % 4) {
        guest_error("narrow or unaligned access ignored");
        return 0;
    }
    return regs_[offset / 4];
}

void Rtc::write(uint32_t offset, uint32_t value, unsigned width)
{
    if (width != 4 || offset % 4) {
        guest_error("narrow or unaligned access ignored");
        return;
    }
    regs_[offset / 4] = value;
}

void Rtc::reset() { regs_.fill(0); }

void Rtc::save(StateWriter &out) const { out.put(regs_); }

bool Rtc::load(StateReader &in)
{
    in.get(regs_);
    return in.ok;
}

}  // namespace sim
