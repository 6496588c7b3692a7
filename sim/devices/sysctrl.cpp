/*
 * Two independent one-register devices, SYSCFG and SBUSCON, that store what the firmware writes
 * and give it back. Both accept nothing but a 32-bit access at the register's own offset; other
 * accesses are reported, read as 0 and leave the register unchanged. The constructors call
 * reset(), so power-up and reset values are the same.
 */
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
    // The value is stored before the check because cache_mode() takes no argument and works on the
    // stored register. A reserved mode is reported but stays readable.
    syscfg_ = value & SYSCFG_BITS.mask();
    if (cache_mode() == SYSCFG_CM_RESERVED) guest_error("reserved cache mode 2 written");
}

void SysConfig::reset() { syscfg_ = 0x1; }

template <class V> void SysConfig::visit_state(V &v) { v("syscfg", syscfg_); }

void SysConfig::save(StateWriter &out) const { save_state(*this, out); }

bool SysConfig::load(StateReader &in) { return load_state(*this, in); }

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
    // All 32 bits are kept unmasked, unlike SYSCFG, so a read returns exactly the last word
    // written.
    sbuscon_ = value;
}

void BusControl::reset() { sbuscon_ = 0x80001B1B; }

template <class V> void BusControl::visit_state(V &v) { v("sbuscon", sbuscon_); }

void BusControl::save(StateWriter &out) const { save_state(*this, out); }

bool BusControl::load(StateReader &in) { return load_state(*this, in); }

}  // namespace sim
