// Interrupt controller of the S3C44B0X.
//
// Modelled: the pending register fed by edge requests (pulse) and level
// requests (set_level), the mask register with its global bit 26, the
// IRQ/FIQ mode register, the INTCON line enables and the vectored/non-vectored
// choice, and the two request lines to the core.
//
// Not modelled: the programmable priority. I_PMST and I_PSLV are stored and
// read back, but the source the core is vectored to is always the pending,
// unmasked IRQ source with the highest bit number. I_CSLV, I_CMST, I_ISPR,
// F_ISPR and F_ISPC are stored only (logged once); FIQ sources are never
// acknowledged through F_ISPC because nothing on the board uses FIQ.
//
// Readings chosen: a level request that is still high when I_ISPC clears its
// bit sets the bit again at once, as the chip's request latch would on the
// next clock. INTPND is read-only; writes to it are guest mistakes.
#pragma once
#include "device.h"
#include "hooks.h"

namespace sim {

class IntController : public Device {
public:
    enum Reg : uint32_t {
        INTCON = 0x00,
        INTPND = 0x04,
        INTMOD = 0x08,
        INTMSK = 0x0C,
        I_PSLV = 0x10,
        I_PMST = 0x14,
        I_CSLV = 0x18,
        I_CMST = 0x1C,
        I_ISPR = 0x20,
        I_ISPC = 0x24,
        F_ISPR = 0x38,
        F_ISPC = 0x3C,
    };
    static constexpr uint32_t kBase = 0x01E00000;
    static constexpr uint32_t kSize = 0x40;

    // The sources: bit numbers of INTPND, INTMOD, INTMSK and I_ISPC (the
    // firmware's BIT_ masks are 1 << these). 21-25 are the chip's external
    // interrupts EINT4567, EINT3 ... EINT0, which the board names by what
    // it hangs on them: BIT_PB, BIT_ETHERNET, BIT_TS (the touch panel),
    // BIT_KEYPAD and BIT_USB.
    enum Source : unsigned {
        BIT_ADC = 0,
        BIT_RTC = 1,  // the alarm
        BIT_UTXD1 = 2,
        BIT_UTXD0 = 3,
        BIT_SIO = 4,
        BIT_IIC = 5,
        BIT_URXD1 = 6,
        BIT_URXD0 = 7,
        BIT_TIMER5 = 8,
        BIT_TIMER4 = 9,
        BIT_TIMER3 = 10,
        BIT_TIMER2 = 11,
        BIT_TIMER1 = 12,
        BIT_TIMER0 = 13,
        BIT_UERR01 = 14,
        BIT_WDT = 15,
        BIT_BDMA1 = 16,
        BIT_BDMA0 = 17,
        BIT_ZDMA1 = 18,
        BIT_ZDMA0 = 19,
        BIT_TICK = 20,
        BIT_EINT4567 = 21,  // BIT_PB
        BIT_EINT3 = 22,     // BIT_ETHERNET
        BIT_EINT2 = 23,     // BIT_TS
        BIT_EINT1 = 24,     // BIT_KEYPAD
        BIT_EINT0 = 25,     // BIT_USB
        BIT_GLOBAL = 26,    // INTMSK only: masks every source
    };
    static constexpr unsigned kSources = 26;
    static constexpr uint32_t SOURCE_BITS = (1u << kSources) - 1;  // [25:0] of the source registers

    // INTCON: [2] V (1: non-vectored IRQ mode), [1] I (1: IRQ line off),
    // [0] F (1: FIQ line off).
    static constexpr uint32_t INTCON_V = 1u << 2;
    static constexpr uint32_t INTCON_I = 1u << 1;
    static constexpr uint32_t INTCON_F = 1u << 0;
    // I_PMST: [13:0] the master priority unit's fields (stored only).
    static constexpr RegField I_PMST_BITS{0, 14};

    explicit IntController(DeviceHost &host);

    // Board-facing request lines.
    void pulse(unsigned bit);
    void set_level(unsigned bit, bool high);

    bool irq_asserted() const;
    bool fiq_asserted() const;
    bool vectored() const { return (intcon_ & INTCON_V) == 0; }
    int vector_source() const;
    uint32_t pending() const { return pending_; }
    uint32_t mask() const { return intmsk_; }

    // Runs whenever the IRQ or FIQ line to the core changes level.
    Signal<bool /*irq*/, bool /*fiq*/> on_lines;

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, uint32_t value, unsigned width) override;
    void reset() override;
    void save(StateWriter &out) const override;
    bool load(StateReader &in) override;
    template <class V> void visit_state(V &v);

private:
    void update_lines();
    uint32_t irq_candidates() const;
    uint32_t fiq_candidates() const;

    uint32_t intcon_ = 0;
    uint32_t pending_ = 0;
    uint32_t intmod_ = 0;
    uint32_t intmsk_ = 0;
    uint32_t i_pslv_ = 0;
    uint32_t i_pmst_ = 0;
    uint32_t i_cslv_ = 0;
    uint32_t i_cmst_ = 0;
    uint32_t i_ispr_ = 0;
    uint32_t f_ispr_ = 0;
    uint32_t levels_ = 0;  // level requests currently high
    bool irq_line_ = false;
    bool fiq_line_ = false;
};

}  // namespace sim
