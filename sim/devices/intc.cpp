#include "intc.h"

#include <cstdio>

namespace sim {

IntController::IntController(DeviceHost &host) : Device(host, "INTC", kBase, kSize) { reset(); }

// ---- interrupt lines ------------------------------------------------------

uint32_t IntController::irq_candidates() const
{
    if (intmsk_ & (1u << kGlobalBit)) return 0;
    return pending_ & ~intmsk_ & ~intmod_ & kSourceBits;
}

uint32_t IntController::fiq_candidates() const
{
    if (intmsk_ & (1u << kGlobalBit)) return 0;
    return pending_ & ~intmsk_ & intmod_ & kSourceBits;
}

void IntController::update_lines()
{
    bool irq = irq_asserted();
    bool fiq = fiq_asserted();
    if (irq == irq_line_ && fiq == fiq_line_) return;
    irq_line_ = irq;
    fiq_line_ = fiq;
    if (on_lines) on_lines(irq, fiq);
}

bool IntController::irq_asserted() const { return (intcon_ & 0x2) == 0 && irq_candidates() != 0; }

bool IntController::fiq_asserted() const { return (intcon_ & 0x1) == 0 && fiq_candidates() != 0; }

int IntController::vector_source() const
{
    uint32_t c = irq_candidates();
    if (c == 0) return -1;
    return 31 - __builtin_clz(c);
}

void IntController::pulse(unsigned bit)
{
    if (bit > 25) {
        guest_error("request on a source that does not exist (bit " + std::to_string(bit) + ")");
        return;
    }
    pending_ |= 1u << bit;
    update_lines();
}

void IntController::set_level(unsigned bit, bool high)
{
    if (bit > 25) {
        guest_error("level on a source that does not exist (bit " + std::to_string(bit) + ")");
        return;
    }
    if (high) {
        levels_ |= 1u << bit;
        pending_ |= 1u << bit;
    } else {
        levels_ &= ~(1u << bit);
    }
    update_lines();
}

// ---- read -----------------------------------------------------------------

uint32_t IntController::read(uint32_t offset, unsigned width)
{
    if (!word_access(offset, width, false)) return 0;
    switch (offset) {
    case INTCON: return intcon_;
    case INTPND: return pending_;
    case INTMOD: return intmod_;
    case INTMSK: return intmsk_;
    case I_PSLV: return i_pslv_;
    case I_PMST: return i_pmst_;
    case I_CSLV: guest_error("I_CSLV read: current priorities not modelled"); return i_cslv_;
    case I_CMST: guest_error("I_CMST read: current priorities not modelled"); return i_cmst_;
    case I_ISPR: guest_error("I_ISPR read: service-pending register not modelled"); return i_ispr_;
    case F_ISPR: guest_error("F_ISPR read: FIQ service-pending register not modelled"); return f_ispr_;
    case I_ISPC: guest_error("read of write-only I_ISPC"); return 0;
    case F_ISPC: guest_error("read of write-only F_ISPC"); return 0;
    default: guest_error("read of unknown offset " + hex(offset)); return 0;
    }
}

// ---- write ----------------------------------------------------------------

void IntController::write(uint32_t offset, uint32_t value, unsigned width)
{
    if (!word_access(offset, width, true)) return;
    switch (offset) {
    case INTCON: intcon_ = value & 0x7; break;
    case INTPND: guest_error("write to read-only INTPND"); return;
    case INTMOD: intmod_ = value & kSourceBits; break;
    case INTMSK: intmsk_ = value; break;  // reserved bits 31-27 read back as written
    case I_PSLV: i_pslv_ = value; break;
    case I_PMST: i_pmst_ = value & 0x3FFF; break;
    case I_CSLV: guest_error("write to read-only I_CSLV"); return;
    case I_CMST: guest_error("write to read-only I_CMST"); return;
    case I_ISPR: guest_error("write to read-only I_ISPR"); return;
    case F_ISPR: guest_error("write to read-only F_ISPR"); return;
    case I_ISPC:
        // Clearing a source whose level request is still high is undone at once.
        pending_ &= ~(value & kSourceBits);
        pending_ |= levels_;
        break;
    case F_ISPC: guest_error("F_ISPC write: FIQ acknowledge not modelled"); return;
    default: guest_error("write of unknown offset " + hex(offset)); return;
    }
    update_lines();
}

// ---- reset ----------------------------------------------------------------

void IntController::reset()
{
    intcon_ = 0x7;
    pending_ = 0;
    intmod_ = 0;
    intmsk_ = 0x07FFFFFF;
    i_pslv_ = 0x1B1B1B1B;
    i_pmst_ = 0x1F1B;
    i_cslv_ = 0x1B1B1B1B;
    i_cmst_ = 0x0000001B;
    i_ispr_ = 0;
    f_ispr_ = 0;
    levels_ = 0;
    update_lines();
}

// ---- saved state ----------------------------------------------------------

void IntController::save(StateWriter &out) const
{
    out.put(intcon_);
    out.put(pending_);
    out.put(intmod_);
    out.put(intmsk_);
    out.put(i_pslv_);
    out.put(i_pmst_);
    out.put(i_cslv_);
    out.put(i_cmst_);
    out.put(i_ispr_);
    out.put(f_ispr_);
    out.put(levels_);
    out.put(irq_line_);
    out.put(fiq_line_);
}

bool IntController::load(StateReader &in)
{
    in.get(intcon_);
    in.get(pending_);
    in.get(intmod_);
    in.get(intmsk_);
    in.get(i_pslv_);
    in.get(i_pmst_);
    in.get(i_cslv_);
    in.get(i_cmst_);
    in.get(i_ispr_);
    in.get(f_ispr_);
    in.get(levels_);
    in.get(irq_line_);
    in.get(fiq_line_);
    if (in.ok) update_lines();
    return in.ok;
}

}  // namespace sim
