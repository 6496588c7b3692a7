/*
 * Latches interrupt requests and turns them into the IRQ and FIQ line levels for the core. pulse()
 * and set_level() set bits in pending_, which a falling level does not clear; the guest does that
 * through I_ISPC. The mask, mode and INTCON registers decide which pending bits count. Whatever
 * changes these or the pending bits ends in update_lines(), which calls on_lines only when a line
 * differs from the level last sent.
 */
#include "intc.h"

#include <cstdio>

namespace sim {

IntController::IntController(DeviceHost &host) : Device(host, "INTC", kBase, kSize) { reset(); }

// ---- interrupt lines ------------------------------------------------------

uint32_t IntController::irq_candidates() const
{
    if (intmsk_ & (1u << BIT_GLOBAL)) return 0;
    // INTMOD splits the sources: a bit at 0 lands here, a bit at 1 in fiq_candidates(), so no
    // source drives both lines.
    return pending_ & ~intmsk_ & ~intmod_ & SOURCE_BITS;
}

uint32_t IntController::fiq_candidates() const
{
    if (intmsk_ & (1u << BIT_GLOBAL)) return 0;
    return pending_ & ~intmsk_ & intmod_ & SOURCE_BITS;
}

void IntController::update_lines()
{
    bool irq = irq_asserted();
    bool fiq = fiq_asserted();
    if (irq == irq_line_ && fiq == fiq_line_) return;
    // Stored before the call, so a listener that comes back into the controller from on_lines
    // compares against the new levels and does not send the same change twice.
    irq_line_ = irq;
    fiq_line_ = fiq;
    on_lines(irq, fiq);
}

bool IntController::irq_asserted() const { return (intcon_ & INTCON_I) == 0 && irq_candidates() != 0; }

bool IntController::fiq_asserted() const { return (intcon_ & INTCON_F) == 0 && fiq_candidates() != 0; }

int IntController::vector_source() const
{
    uint32_t c = irq_candidates();
    if (c == 0) return -1;
    // The check for 0 comes first because __builtin_clz(0) is undefined. With sources 10 and 0
    // ready, c is 0x401, clz gives 21 and the result is 10. INTCON_I plays no part, so a source
    // can be returned while the IRQ line is switched off.
    return 31 - __builtin_clz(c);
}

void IntController::pulse(unsigned bit)
{
    if (bit >= kSources) {
        guest_error("request on a source that does not exist (bit " + std::to_string(bit) + ")");
        return;
    }
    // A masked source is latched too, and can raise its line once the guest unmasks it.
    pending_ |= 1u << bit;
    update_lines();
}

void IntController::set_level(unsigned bit, bool high)
{
    if (bit >= kSources) {
        guest_error("level on a source that does not exist (bit " + std::to_string(bit) + ")");
        return;
    }
    if (high) {
        levels_ |= 1u << bit;
        pending_ |= 1u << bit;
    } else {
        // Only the level drops here. The pending bit stays, so a request that was high for a short
        // time is not lost.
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
    case INTCON: intcon_ = value & (INTCON_V | INTCON_I | INTCON_F); break;
    case INTPND: guest_error("write to read-only INTPND"); return;
    case INTMOD: intmod_ = value & SOURCE_BITS; break;
    case INTMSK: intmsk_ = value; break;  // reserved bits 31-27 read back as written
    case I_PSLV: i_pslv_ = value; break;
    case I_PMST: i_pmst_ = value & I_PMST_BITS.mask(); break;
    case I_CSLV: guest_error("write to read-only I_CSLV"); return;
    case I_CMST: guest_error("write to read-only I_CMST"); return;
    case I_ISPR: guest_error("write to read-only I_ISPR"); return;
    case F_ISPR: guest_error("write to read-only F_ISPR"); return;
    case I_ISPC:
        // Clearing a source whose level request is still high is undone at once.
        pending_ &= ~(value & SOURCE_BITS);
        // The lines are worked out once, after both steps. With source 21 still high, writing
        // 0x200000 clears and restores its bit, and the core sees no dip in the line.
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
    intcon_ = INTCON_V | INTCON_I | INTCON_F;
    pending_ = 0;
    intmod_ = 0;
    intmsk_ = (1u << BIT_GLOBAL) | SOURCE_BITS;
    i_pslv_ = 0x1B1B1B1B;
    i_pmst_ = 0x1F1B;
    i_cslv_ = 0x1B1B1B1B;
    i_cmst_ = 0x0000001B;
    i_ispr_ = 0;
    f_ispr_ = 0;
    levels_ = 0;
    // irq_line_ and fiq_line_ are not cleared by hand: update_lines() needs the old levels to
    // notice that an asserted line has dropped and to tell the core.
    update_lines();
}

// ---- saved state ----------------------------------------------------------

template <class V> void IntController::visit_state(V &v)
{
    v("intcon", intcon_);
    v("pending", pending_);
    v("intmod", intmod_);
    v("intmsk", intmsk_);
    v("i_pslv", i_pslv_);
    v("i_pmst", i_pmst_);
    v("i_cslv", i_cslv_);
    v("i_cmst", i_cmst_);
    v("i_ispr", i_ispr_);
    v("f_ispr", f_ispr_);
    v("levels", levels_);
    v("irq_line", irq_line_);
    v("fiq_line", fiq_line_);
}

void IntController::save(StateWriter &out) const { save_state(*this, out); }

bool IntController::load(StateReader &in)
{
    if (!load_state(*this, in)) return in.ok = false;
    // The saved line levels have been loaded as well, so on_lines runs only if they disagree with
    // the loaded registers.
    update_lines();
    return true;
}

}  // namespace sim
