#include "adc.h"

#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"

namespace {

constexpr uint32 ADCCON_START = 1u << 0;       // reads 1 until the conversion has begun
constexpr uint32 ADCCON_CHANNEL_SHIFT = 2;     // [4:2] input
constexpr uint32 ADCCON_SLEEP = 1u << 5;
constexpr uint32 ADCCON_DONE = 1u << 6;        // read-only: the last conversion has ended
constexpr uint32 ADCDAT_RESULT = 0x3FF;        // [9:0]

constexpr uint32 ADCPSR_VALUE = 0x13;  // prescaler 19

// adc_init writes the clock enables itself rather than through power_on:
// the ADC and the BDMA block it hangs behind.
constexpr uint32 CLKCON_ADC_CLOCKS = (1u << ADC) | (1u << BDMA);
static_assert(CLKCON_ADC_CLOCKS == 0x1080, "ADC and BDMA clock bits");

constexpr uint16 SETTLE_MS = 10;  // after waking, and after selecting an input
constexpr uint32 SAMPLES = 5;

uint8 state;  // ON between adc_on and adc_off

}  // namespace

extern "C" {

void adc_init(void)
{
    reg32(CLKCON) = reg32(CLKCON) | CLKCON_ADC_CLOCKS;
    reg32(ADCPSR) = ADCPSR_VALUE;
    adc_off();
}

void adc_on(void)
{
    power_on(ADC);
    reg32(ADCCON) = reg32(ADCCON) & ~ADCCON_SLEEP;
    sw_delay_ms(SETTLE_MS);
    state = ON;
}

// The register is written while its clock still runs.
void adc_off(void)
{
    reg32(ADCCON) = reg32(ADCCON) | ADCCON_SLEEP;
    power_off(ADC);
    state = OFF;
}

uint8 adc_status(void)
{
    return state;
}

uint16 adc_getSample(uint8 ch)
{
    // A whole-register write: the input, awake, no conversion started.
    reg32(ADCCON) = static_cast<uint32>(ch) << ADCCON_CHANNEL_SHIFT;
    sw_delay_ms(SETTLE_MS);
    uint32 sum = 0;
    for (uint32 i = 0; i < SAMPLES; ++i) {
        reg32(ADCCON) = reg32(ADCCON) | ADCCON_START;
        // The end flag of the previous conversion is still up until this
        // one has begun: wait for the start first.
        while (reg32(ADCCON) & ADCCON_START)
            ;
        while ((reg32(ADCCON) & ADCCON_DONE) == 0)
            ;
        sum += reg32(ADCDAT) & ADCDAT_RESULT;
    }
    return static_cast<uint16>(sum / SAMPLES);
}

void adc_open(void (*isr)(void))
{
    isr_slot(pISR_ADC) = isr;
    reg32(I_ISPC) = BIT_ADC;
    reg32(INTMSK) = reg32(INTMSK) & ~(BIT_GLOBAL | BIT_ADC);
}

void adc_close(void)
{
    reg32(INTMSK) = reg32(INTMSK) | BIT_ADC;
    isr_slot(pISR_ADC) = isr_ADC_dummy;
}

}  // extern "C"
