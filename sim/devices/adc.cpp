#include "adc.h"

namespace sim {

Adc::Adc(DeviceHost &host) : Device(host, "ADC", kBase, kSize) { reset(); }

uint32_t Adc::read(uint32_t offset, unsigned width)
{
    if (width != 4 || offset % 4) {
        guest_error("narrow or unaligned access ignored");
        return 0;
    }
    return regs_[offset / 4];
}

void Adc::write(uint32_t offset, uint32_t value, unsigned width)
{
    if (width != 4 || offset % 4) {
        guest_error("narrow or unaligned access ignored");
        return;
    }
    regs_[offset / 4] = value;
}

void Adc::reset() { regs_.fill(0); }

void Adc::save(StateWriter &out) const { out.put(regs_); }

bool Adc::load(StateReader &in)
{
    in.get(regs_);
    return in.ok;
}

}  // namespace sim
