/*
 * Takes one conversion at a time from idle through requested to converting and back, in the host's
 * virtual time. A write that sets the start bit fixes both times in start(). advance() samples at
 * the first and publishes the result and pulses irq at the second, while next_event() names the
 * time it waits for. Register accesses call advance() before anything else, so the guest sees
 * flags that match the current time. Sleep and loss of the clock both go through abandon().
 */
#include "adc.h"

#include <cstdio>

namespace sim {

namespace {
// What a write to ADCCON keeps: the start bit is kept apart, the end flag is
// read-only.
constexpr uint32_t kWritable = Adc::ADCCON_INPUT_SELECT.mask() | Adc::ADCCON_SLEEP;
}  // namespace

Adc::Adc(DeviceHost &host) : Device(host, "ADC", kBase, kSize)
{
    // Captures this, so input answers from this object's fixed_. Once the board replaces the
    // function, values from set_input() reach a conversion only if the new one asks for them.
    input = [this](unsigned ch) { return fixed_input(ch); };
    reset();
}

void Adc::set_input(unsigned ch, uint16_t value)
{
    // A channel of 8 or more is ignored without a message, and only the low ten bits are kept:
    // 1025 becomes 1.
    if (ch < kChannels) fixed_[ch] = static_cast<uint16_t>(ADCDAT_RESULT.get(value));
}

vtime Adc::adc_period() const
{
    uint64_t hz = host().mclk() / (2 * (static_cast<uint64_t>(psr_) + 1));
    // The division above rounds down and can give 0 Hz for a very slow mclk; 1 Hz is used then, so
    // that cycles_to_ps() never gets a zero frequency.
    return cycles_to_ps(1, hz == 0 ? 1 : hz);
}

// ---- register map ---------------------------------------------------------

uint32_t Adc::reg(uint32_t offset) const
{
    switch (offset) {
    case ADCCON:
        // With input 3 selected and an older result's flag still up, this reads 0x4D while
        // requested, 0x0C while converting and 0x4C at the end.
        return con_ | (phase_ == Phase::Requested ? ADCCON_ENABLE_START : 0) | (done_ ? ADCCON_FLAG : 0);
    case ADCPSR: return psr_;
    case ADCDAT: return dat_;
    default: return 0;
    }
}

// ---- interrupt line -------------------------------------------------------

void Adc::raise_irq() { irq.pulse(); }

// ---- read -----------------------------------------------------------------

uint32_t Adc::read(uint32_t offset, unsigned width)
{
    advance();
    if (!host().clock_on(kClockBit)) {
        guest_error("access while the ADC clock is off");
        return 0;
    }
    if (!word_access(offset, width, false)) return 0;
    if (offset > ADCDAT) {
        guest_error("read of unknown offset " + hex(offset));
        return 0;
    }
    return reg(offset);
}

// ---- write ----------------------------------------------------------------

void Adc::start()
{
    if (con_ & ADCCON_SLEEP) {
        guest_error("conversion started while asleep: nothing happens");
        return;
    }
    if (phase_ != Phase::Idle) guest_error("conversion started again while one was under way");
    vtime period = adc_period();
    phase_ = Phase::Requested;
    begin_ = host().now() + period;
    end_ = begin_ + kClocksPerConversion * period;
}

void Adc::abandon(const char *why)
{
    if (phase_ == Phase::Idle) return;
    guest_error(std::string("conversion abandoned: ") + why);
    phase_ = Phase::Idle;
}

void Adc::write(uint32_t offset, uint32_t value, unsigned width)
{
    advance();
    if (!host().clock_on(kClockBit)) {
        guest_error("write while the ADC clock is off: ignored");
        return;
    }
    if (!word_access(offset, width, true)) return;
    switch (offset) {
    case ADCCON:
        con_ = value & kWritable;
        // con_ is already updated here, so a write of 0x21 puts the converter to sleep first and
        // start() then refuses the request.
        if (con_ & ADCCON_SLEEP) abandon("the converter went to sleep");
        if (value & ADCCON_ENABLE_START) start();
        break;
    case ADCPSR: psr_ = value & ADCPSR_PRESCALER.mask(); break;
    case ADCDAT: guest_error("write to the read-only ADCDAT ignored"); return;
    default: guest_error("write of unknown offset " + hex(offset)); return;
    }
    host().reschedule();
}

// ---- time step ------------------------------------------------------------

void Adc::advance()
{
    vtime t = host().now();
    if (phase_ == Phase::Requested && t >= begin_) {
        unsigned ch = ADCCON_INPUT_SELECT.get(con_);
        sample_ = static_cast<uint16_t>(input ? ADCDAT_RESULT.get(input(ch)) : 0);
        done_ = false;
        phase_ = Phase::Converting;
    }
    // Not an else: one late step may pass both times and must then sample and finish in the same
    // call. Until here dat_ still holds the previous result.
    if (phase_ == Phase::Converting && t >= end_) {
        dat_ = sample_;
        done_ = true;
        phase_ = Phase::Idle;
        ++conversions_;
        raise_irq();
    }
}

vtime Adc::next_event() const
{
    switch (phase_) {
    case Phase::Requested: return begin_;
    case Phase::Converting: return end_;
    default: return kNever;
    }
}

void Adc::clocks_changed()
{
    if (!host().clock_on(kClockBit)) abandon("the ADC clock was switched off");
    host().reschedule();
}

// ---- reset ----------------------------------------------------------------

void Adc::reset()
{
    // The values in fixed_ and the input function are left alone, so the board's wiring survives a
    // reset.
    con_ = ADCCON_SLEEP;
    psr_ = 0;
    dat_ = 0;
    done_ = false;
    phase_ = Phase::Idle;
    begin_ = end_ = 0;
    sample_ = 0;
    conversions_ = 0;
}

// ---- saved state ----------------------------------------------------------

template <class V> void Adc::visit_state(V &v)
{
    v("con", con_);
    v("psr", psr_);
    v("dat", dat_);
    v("done", done_);
    v("phase", phase_);
    v("begin", begin_);
    v("end", end_);
    v("sample", sample_);
    v("conversions", conversions_);
    v("fixed", fixed_);
}

void Adc::save(StateWriter &out) const { save_state(*this, out); }

bool Adc::load(StateReader &in)
{
    // A loaded phase past Converting would match no case in advance(), so it is refused.
    if (!load_state(*this, in) || phase_ > Phase::Converting) return in.ok = false;
    return true;
}

}  // namespace sim
