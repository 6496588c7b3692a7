#include "sysctrl.h"

namespace sim {

// ---- SYSCFG ---------------------------------------------------------------

SysConfig::SysConfig(DeviceHost &host) : Device(host, "SYSCFG", kBase, kSize) { reset(); }

uint32_t SysConfig::read(uint32_t offset, unsigned width)
{
    if (offset != SYSCFG || width != 4) {
        guest_error("narrow or unaligned access");
        return 0;
    }
    return syscfg_;
}

void SysConfig::write(uint32_t offset, uint32_t value, unsigned width)
{
    if (offset != SYSCFG || width != 4) {
        guest_error("narrow or unaligned access");
        return;
    }
    syscfg_ = value & 0x1F;
    if (cache_mode() == 2) guest_error("reserved cache mode 2 written");
}

void SysConfig::reset() { syscfg_ = 0x1; }

void SysConfig::save(StateWriter &out) const { out.put(syscfg_); }

bool SysConfig::load(StateReader &in)
{
    in.get(syscfg_);
    return in.ok;
}

// ---- SBUSCON --------------------------------------------------------------

BusControl::BusControl(DeviceHost &host) : Device(host, "SBUSCON", kBase, kSize) { reset(); }

uint32_t BusControl::read(uint32_t offset, unsigned width)
{
    if (offset != SBUSCON || width != 4) {
        guest_error("narrow or unaligned access");
        return 0;
    }
    return sbuscon_;
}

void BusControl::write(uint32_t offset, uint32_t value, unsigned width)
{
    if (offset != SBUSCON || width != 4) {
        guest_error("narrow or unaligned access");
        return;
    }
    sbuscon_ = value;
}

void BusControl::reset() { sbuscon_ = 0x80001B1B; }

void BusControl::save(StateWriter &out) const { out.put(sbuscon_); }

bool BusControl::load(StateReader &in)
{
    in.get(sbuscon_);
    return in.ok;
}

}  // namespace sim
