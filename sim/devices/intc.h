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
#include <functional>

#include "device.h"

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
    static constexpr unsigned kGlobalBit = 26;
    static constexpr uint32_t kSourceBits = 0x03FFFFFF;  // bits 0..25

    explicit IntController(DeviceHost &host);

    // Board-facing request lines.
    void pulse(unsigned bit);
    void set_level(unsigned bit, bool high);

    bool irq_asserted() const;
    bool fiq_asserted() const;
    bool vectored() const { return (intcon_ & 0x4) == 0; }
    int vector_source() const;
    uint32_t pending() const { return pending_; }
    uint32_t mask() const { return intmsk_; }

    // Called whenever the IRQ or FIQ line to the core changes level.
    std::function<void(bool irq, bool fiq)> on_lines;

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, uint32_t value, unsigned width) override;
    void reset() override;
    void save(StateWriter &out) const override;
    bool load(StateReader &in) override;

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
