// The S3C44B0X's 10-bit analogue-to-digital converter, eight inputs.
//
// Modelled: ADCCON (bit 0 start, which reads 1 until the conversion has
// begun; bits 4-2 the input; bit 5 sleep; bit 6 end of conversion,
// read-only), ADCPSR (bits 7-0, the prescaler) and ADCDAT (bits 9-0, the
// result, read-only); the conversion time; the ADC interrupt (irq, wired
// to the controller's ADC source) at the end of every conversion; clock
// gating by CLKCON bit 12. The inputs are what `input` returns for a
// channel: the board wires the touch panel to inputs 0 and 1; by default
// every input reads the value set_input() gave it (0 at power-up).
//
// Timing chosen: the converter runs on a clock of mclk / (2 (ADCPSR + 1));
// a start request waits for the next edge of that clock (one period, the
// prescaler is not free-running) and the conversion then takes 16 periods.
// With ADCPSR 19 at 64 MHz that is 0.625 us to the start and 10 us more to
// the result. Times are fixed when the conversion is requested; a later
// change of ADCPSR or mclk applies to the next one.
//
// Readings chosen:
// - The input selected when the conversion begins is sampled at that moment
//   (the first time step after it) and lands in ADCDAT at the end.
// - The end flag stays up from the end of a conversion until the next one
//   begins, so a driver must wait for the start bit to fall before it waits
//   for the flag. Writing 1 to the start bit while a conversion is under way
//   starts it over (logged).
// - Asleep (bit 5) or unclocked, the converter does nothing: a start request
//   is dropped (logged) and the start bit reads 0; going to sleep or losing
//   the clock during a conversion abandons it without a result. Waking needs
//   no settling time here (the driver waits 10 ms anyway).
// - Register accesses while the clock is off are guest mistakes: reads give
//   0, writes are ignored. Only 32-bit accesses are accepted.
// - Reset: ADCCON 0x20 (asleep), ADCPSR 0, ADCDAT 0.
#pragma once
#include <array>
#include <functional>

#include "device.h"

namespace sim {

class Adc : public Device {
public:
    enum Reg : uint32_t {
        ADCCON = 0x00,
        ADCPSR = 0x04,
        ADCDAT = 0x08,
    };
    static constexpr uint32_t kBase = 0x01D40000;
    static constexpr uint32_t kSize = 0x10;
    static constexpr unsigned kClockBit = 12;
    static constexpr unsigned kChannels = 8;
    static constexpr uint32_t kClocksPerConversion = 16;

    // ADCCON: [6] FLAG, end of conversion (read-only), [5] SLEEP, [4:2]
    // INPUT_SELECT, [0] ENABLE_START (reads 1 until the conversion begins).
    static constexpr uint32_t ADCCON_FLAG = 1u << 6;
    static constexpr uint32_t ADCCON_SLEEP = 1u << 5;
    static constexpr RegField ADCCON_INPUT_SELECT{2, 3};
    static constexpr uint32_t ADCCON_ENABLE_START = 1u << 0;
    // ADCPSR: [7:0] PRESCALER. ADCDAT: [9:0] the result.
    static constexpr RegField ADCPSR_PRESCALER{0, 8};
    static constexpr RegField ADCDAT_RESULT{0, 10};

    // The end of a conversion (a pulse).
    IrqLine irq;

    explicit Adc(DeviceHost &host);

    // Value of channel `ch` (0-1023) at the moment a conversion samples it.
    std::function<uint16_t(unsigned ch)> input;
    // The value an input reads when nothing else is wired to it.
    void set_input(unsigned ch, uint16_t value);
    uint16_t fixed_input(unsigned ch) const { return ch < kChannels ? fixed_[ch] : 0; }

    uint32_t reg(uint32_t offset) const;
    bool converting() const { return phase_ != Phase::Idle; }
    uint64_t conversions() const { return conversions_; }  // completed since reset

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, uint32_t value, unsigned width) override;
    void advance() override;
    vtime next_event() const override;
    // The start and end of a conversion are scheduled events; the rest moves
    // only on writes.
    vtime read_stable_until(uint32_t) const override { return kNever; }
    void clocks_changed() override;
    void reset() override;
    void save(StateWriter &out) const override;
    bool load(StateReader &in) override;
    template <class V> void visit_state(V &v);

private:
    enum class Phase : uint8_t { Idle, Requested, Converting };

    void raise_irq();
    void start();
    void abandon(const char *why);
    vtime adc_period() const;

    uint32_t con_ = 0;  // bits 5-2 as written; start and end flags are kept apart
    uint32_t psr_ = 0;
    uint32_t dat_ = 0;
    bool done_ = false;
    Phase phase_ = Phase::Idle;
    vtime begin_ = 0;  // the conversion begins (and samples)
    vtime end_ = 0;    // its result is ready
    uint16_t sample_ = 0;
    uint64_t conversions_ = 0;
    std::array<uint16_t, kChannels> fixed_{};
};

}  // namespace sim
