#include "power.h"

#include <cstdio>

namespace sim {

ClockPower::ClockPower(DeviceHost &host) : Device(host, "clock", kBase, kSize) { reset(); }

uint32_t ClockPower::mclk_for(uint32_t pllcon, uint32_t clkslow, bool pll_written) const
{
    if (clkslow & 0x10) {
        uint32_t slow_val = clkslow & 0xF;
        return slow_val == 0 ? fin_ : fin_ / (2 * slow_val);
    }
    if (!pll_written) return fin_;
    uint64_t mdiv = (pllcon >> 12) & 0xFF;
    uint64_t pdiv = (pllcon >> 4) & 0x3F;
    uint64_t sdiv = pllcon & 0x3;
    return static_cast<uint32_t>((mdiv + 8) * fin_ / ((pdiv + 2) << sdiv));
}

uint32_t ClockPower::mclk() const { return mclk_for(pllcon_, clkslow_, pll_written_); }

void ClockPower::commit(uint32_t pllcon, uint32_t clkcon, uint32_t clkslow, bool pll_written)
{
    bool changes = mclk_for(pllcon, clkslow, pll_written) != mclk() || clkcon != clkcon_;
    if (changes && before_change) before_change();
    pllcon_ = pllcon;
    clkcon_ = clkcon;
    clkslow_ = clkslow;
    pll_written_ = pll_written;
    if (changes && on_change) on_change();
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
    changes = mclk() != old;
    if (changes) {
        // The hooks must see the devices advanced on the old clock.
        fin_ = old_fin;
        if (before_change) before_change();
        fin_ = hz;
        if (on_change) on_change();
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
    case PLLCON: commit(value & 0xFF3F3, clkcon_, clkslow_, true); break;
    case CLKCON:
        if (value & 0x3) guest_error("CLKCON STOP/SL_IDLE bits set: not modelled");
        commit(pllcon_, value & 0x7FFF, clkslow_, pll_written_);
        break;
    case CLKSLOW:
        if (value & 0x20) guest_error("CLKSLOW PLL_OFF set: stored, PLL keeps running");
        commit(pllcon_, clkcon_, value & 0x3F, pll_written_);
        break;
    case LOCKTIME: locktime_ = value & 0xFFF; break;
    default: guest_error("write of unknown offset " + hex(offset)); return;
    }
}

// ---- reset ----------------------------------------------------------------

void ClockPower::reset()
{
    pllcon_ = 0x38080;
    clkcon_ = 0x7FF8;
    clkslow_ = 0x9;
    locktime_ = 0xFFF;
    pll_written_ = false;
}

// ---- saved state ----------------------------------------------------------

void ClockPower::save(StateWriter &out) const
{
    out.put(fin_);
    out.put(pllcon_);
    out.put(clkcon_);
    out.put(clkslow_);
    out.put(locktime_);
    out.put(pll_written_);
}

bool ClockPower::load(StateReader &in)
{
    in.get(fin_);
    in.get(pllcon_);
    in.get(clkcon_);
    in.get(clkslow_);
    in.get(locktime_);
    in.get(pll_written_);
    return in.ok;
}

}  // namespace sim
