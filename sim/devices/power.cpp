/*
 * Derives the master clock from the crystal, the PLL setting or the slow divider, and holds the
 * per-peripheral clock enables. Writes to PLLCON, CLKCON and CLKSLOW are masked in write() and go
 * through commit(), which compares old and new clocks and places the board's two hooks around the
 * store. set_input_clock() follows the same order for the crystal frequency. mclk() is computed
 * afresh from the stored registers on demand, so there is no cached frequency to keep in step.
 */
#include "power.h"

#include <cstdio>

namespace sim {

ClockPower::ClockPower(DeviceHost &host) : Device(host, "clock", kBase, kSize) { reset(); }

uint32_t ClockPower::mclk_for(uint32_t pllcon, uint32_t clkslow, bool pll_written) const
{
    if (clkslow & CLKSLOW_SLOW_BIT) {
        uint32_t slow_val = CLKSLOW_SLOW_VAL.get(clkslow);
        // A divider of 0 means the crystal undivided, which also avoids dividing by zero. With 8
        // MHz and SLOW_VAL 9 the result is 8000000 / 18 = 444444 Hz, rounded down.
        return slow_val == 0 ? fin_ : fin_ / (2 * slow_val);
    }
    if (!pll_written) return fin_;
    // The fields are widened to 64 bits because (255 + 8) x Fin no longer fits 32 bits once Fin
    // passes about 16.3 MHz. With 0x38080, MDIV is 56, PDIV 8 and SDIV 0, so 8 MHz gives 64 x 8 /
    // 10 = 51.2 MHz.
    uint64_t mdiv = PLLCON_MDIV.get(pllcon);
    uint64_t pdiv = PLLCON_PDIV.get(pllcon);
    uint64_t sdiv = PLLCON_SDIV.get(pllcon);
    return static_cast<uint32_t>((mdiv + 8) * fin_ / ((pdiv + 2) << sdiv));
}

uint32_t ClockPower::mclk() const { return mclk_for(pllcon_, clkslow_, pll_written_); }

void ClockPower::commit(uint32_t pllcon, uint32_t clkcon, uint32_t clkslow, bool pll_written)
{
    // The IDLE bit stops the core, not a peripheral's clock: setting it (once
    // every tick of the kiosk's main loop) re-times nothing.
    bool changes = mclk_for(pllcon, clkslow, pll_written) != mclk() ||
                   ((clkcon ^ clkcon_) & ~CLKCON_IDLE) != 0;
    // The members still hold the old values here, so a hook that calls mclk() or clock_on() gets
    // the old clocks; on_change gets the new ones.
    if (changes) before_change();
    pllcon_ = pllcon;
    clkcon_ = clkcon;
    clkslow_ = clkslow;
    pll_written_ = pll_written;
    if (changes) on_change();
}

void ClockPower::set_input_clock(uint32_t hz)
{
    if (hz == 0) {
        guest_error("input clock of 0 Hz refused");
        return;
    }
    bool changes = false;
    uint32_t old = mclk();
    uint32_t old_fin = fin_;
    fin_ = hz;
    // The new crystal is stored for a trial calculation. If rounding leaves mclk equal, as 8000000
    // and 8000001 Hz do when divided by 18, fin_ keeps the new value and no hook runs.
    changes = mclk() != old;
    if (changes) {
        // The hooks must see the devices advanced on the old clock.
        fin_ = old_fin;
        before_change();
        fin_ = hz;
        on_change();
    }
}

// ---- read -----------------------------------------------------------------

uint32_t ClockPower::read(uint32_t offset, unsigned width)
{
    if (!word_access(offset, width, false)) return 0;
    switch (offset) {
    case PLLCON: return pllcon_;
    case CLKCON: return clkcon_;
    case CLKSLOW: return clkslow_;
    case LOCKTIME: return locktime_;
    default: guest_error("read of unknown offset " + hex(offset)); return 0;
    }
}

// ---- write ----------------------------------------------------------------

void ClockPower::write(uint32_t offset, uint32_t value, unsigned width)
{
    if (!word_access(offset, width, true)) return;
    switch (offset) {
    case PLLCON:
        // Passing true makes even a write of the reset value count: writing 0x38080 after reset
        // moves mclk from 8 MHz to 51.2 MHz.
        commit(value & (PLLCON_MDIV.mask() | PLLCON_PDIV.mask() | PLLCON_SDIV.mask()), clkcon_,
               clkslow_, true);
        break;
    case CLKCON:
        if (value & (CLKCON_STOP | CLKCON_SL_IDLE)) guest_error("CLKCON STOP/SL_IDLE bits set: not modelled");
        commit(pllcon_, value & CLKCON_BITS.mask(), clkslow_, pll_written_);
        break;
    case CLKSLOW:
        if (value & CLKSLOW_PLL_OFF) guest_error("CLKSLOW PLL_OFF set: stored, PLL keeps running");
        commit(pllcon_, clkcon_, value & (CLKSLOW_PLL_OFF | CLKSLOW_SLOW_BIT | CLKSLOW_SLOW_VAL.mask()),
               pll_written_);
        break;
    case LOCKTIME: locktime_ = value & LOCKTIME_LTIME_CNT.mask(); break;
    default: guest_error("write of unknown offset " + hex(offset)); return;
    }
}

// ---- reset ----------------------------------------------------------------

void ClockPower::reset()
{
    // Registers are set directly, so no hook runs, and fin_ is kept because the crystal is not
    // part of a reset.
    pllcon_ = 0x38080;
    clkcon_ = 0x7FF8;
    clkslow_ = 0x9;
    locktime_ = 0xFFF;
    pll_written_ = false;
}

// ---- saved state ----------------------------------------------------------

template <class V> void ClockPower::visit_state(V &v)
{
    v("fin", fin_);
    v("pllcon", pllcon_);
    v("clkcon", clkcon_);
    v("clkslow", clkslow_);
    v("locktime", locktime_);
    v("pll_written", pll_written_);
}

void ClockPower::save(StateWriter &out) const { save_state(*this, out); }

bool ClockPower::load(StateReader &in)
{
    // The crystal never runs at 0 Hz (set_input_clock refuses it).
    if (!load_state(*this, in) || fin_ == 0) return in.ok = false;
    return true;
}

}  // namespace sim
