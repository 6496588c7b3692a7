// Clock generator and power management of the S3C44B0X.
//
// Modelled: the master clock derived from the crystal through the PLL
// (Fpllo = (MDIV + 8) x Fin / ((PDIV + 2) x 2^SDIV)) or the slow-clock
// divider, the per-peripheral clock enables of CLKCON, and the IDLE request
// of CLKCON bit 2, which the board honours by stopping the core until an
// interrupt arrives.
//
// Not modelled: the PLL lock delay (LOCKTIME is stored only: a new PLLCON
// takes effect at once), PLL_OFF (stored; the PLL output is used whenever
// slow mode is off), and the STOP and SL_IDLE bits 0 and 1 of CLKCON
// (stored, logged once).
//
// Reading chosen: PLLCON resets to 0x38080, but the core runs straight from
// the crystal until the firmware writes PLLCON for the first time; from then
// on mclk follows PLLCON. In slow mode (CLKSLOW bit 4) mclk is
// Fin / (2 x SLOW_VAL), or Fin when SLOW_VAL is 0.
//
// A write that changes mclk or a CLKCON clock enable runs before_change (the board brings
// every device up to now on the old clocks), stores the value, then runs
// on_change (the board re-times everything). wake() is the board's own way of
// ending an idle period and runs neither hook.
#pragma once
#include "device.h"
#include "hooks.h"

namespace sim {

class ClockPower : public Device {
public:
    enum Reg : uint32_t {
        PLLCON = 0x00,
        CLKCON = 0x04,
        CLKSLOW = 0x08,
        LOCKTIME = 0x0C,
    };
    static constexpr uint32_t kBase = 0x01D80000;
    static constexpr uint32_t kSize = 0x10;

    // PLLCON: [19:12] MDIV, [9:4] PDIV, [1:0] SDIV.
    static constexpr RegField PLLCON_MDIV{12, 8};
    static constexpr RegField PLLCON_PDIV{4, 6};
    static constexpr RegField PLLCON_SDIV{0, 2};
    // CLKCON: [14:3] a clock enable per peripheral (bit = the peripheral's
    // number), [2] IDLE, [1] SL_IDLE, [0] STOP.
    static constexpr RegField CLKCON_BITS{0, 15};
    static constexpr uint32_t CLKCON_IDLE = 1u << 2;
    static constexpr uint32_t CLKCON_SL_IDLE = 1u << 1;
    static constexpr uint32_t CLKCON_STOP = 1u << 0;
    // CLKSLOW: [5] PLL_OFF, [4] SLOW_BIT (slow mode), [3:0] SLOW_VAL.
    static constexpr uint32_t CLKSLOW_PLL_OFF = 1u << 5;
    static constexpr uint32_t CLKSLOW_SLOW_BIT = 1u << 4;
    static constexpr RegField CLKSLOW_SLOW_VAL{0, 4};
    // LOCKTIME: [11:0] LTIME_CNT.
    static constexpr RegField LOCKTIME_LTIME_CNT{0, 12};

    explicit ClockPower(DeviceHost &host);

    uint32_t mclk() const;
    bool clock_on(unsigned bit) const { return bit < 32 && ((clkcon_ >> bit) & 1) != 0; }
    bool idle_requested() const { return (clkcon_ & CLKCON_IDLE) != 0; }
    void wake() { clkcon_ &= ~CLKCON_IDLE; }
    void set_input_clock(uint32_t hz);
    uint32_t input_clock() const { return fin_; }

    Signal<> before_change;
    Signal<> on_change;

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, uint32_t value, unsigned width) override;
    void reset() override;
    void save(StateWriter &out) const override;
    bool load(StateReader &in) override;
    template <class V> void visit_state(V &v);

private:
    uint32_t mclk_for(uint32_t pllcon, uint32_t clkslow, bool pll_written) const;
    // Store a new register set, running the board's hooks around it when the
    // clocks seen by the devices change.
    void commit(uint32_t pllcon, uint32_t clkcon, uint32_t clkslow, bool pll_written);

    uint32_t fin_ = 8'000'000;
    uint32_t pllcon_ = 0;
    uint32_t clkcon_ = 0;
    uint32_t clkslow_ = 0;
    uint32_t locktime_ = 0;
    bool pll_written_ = false;
};

}  // namespace sim
