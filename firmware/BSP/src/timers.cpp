#include "timers.h"

#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"

extern "C" {

uint32 loop_ms;
uint32 loop_s;

}  // extern "C"

namespace {

// Timer 3 as a 0.1 ms time base: mclk / (prescaler + 1) / 32 = 10 kHz.
constexpr uint32 TIMER3_PRESCALER_DIVIDEND = 320000;  // mclk / this - 1 = prescaler
constexpr uint32 TIMER3_FULL_COUNT = 0xFFFF;

constexpr uint32 CALIBRATION_PASSES = 1000000;
constexpr uint64 TENTHS_MS_PER_S_TIMES_PASSES = 10000ull * CALIBRATION_PASSES;

// Clocks of the devices that the tick needs: TIMER and BDMA.
constexpr uint32 CLKCON_TICK_CLOCKS = (1u << TIMER) | (1u << BDMA);
static_assert(CLKCON_TICK_CLOCKS == 0x88, "TIMER and BDMA clock bits");

// Timer-0 clock by tick rate, for a 64 MHz mclk.
struct Tick_clock {
    uint32 max_tps;
    uint32 prescaler;
    uint32 divider;
    uint32 clock;  // Hz: 64 MHz / (prescaler + 1) / divider
};
constexpr Tick_clock tick_clocks[] = {
    {10, 49, TCFG1_DIV32, 40000},
    {100, 4, TCFG1_DIV32, 400000},
    {1000, 0, TCFG1_DIV16, 4000000},
    {0xFFFF, 0, TCFG1_DIV2, 32000000},
};
static_assert(64000000 / 50 / 32 == tick_clocks[0].clock && 64000000 / 5 / 32 == tick_clocks[1].clock &&
                  64000000 / 1 / 16 == tick_clocks[2].clock && 64000000 / 1 / 2 == tick_clocks[3].clock,
              "tick clocks");
static_assert(tick_clocks[0].clock / 1 <= 0xFFFF, "every count fits 16 bits");

// One count of timer 0 at 10 kHz in the millisecond mode.
constexpr uint32 TIMER0_MS_PRESCALER = 199;

// The delay loop of both the calibration and the delays: the counter lives
// in memory (volatile), is tested against zero and decremented once per
// pass. Being one function, the loop the calibration times is exactly the
// loop the delays run.
__attribute__((noinline)) void delay_loop(uint32 passes)
{
    volatile uint32 i = passes;
    while (i != 0)
        i = i - 1;
}

void set_field(uint32 addr, uint32 shift, uint32 mask, uint32 value)
{
    reg32(addr) = (reg32(addr) & ~(mask << shift)) | ((value & mask) << shift);
}

void timer3_control(uint32 bits)
{
    set_field(TCON, TCON_TIMER3_SHIFT, TCON_TIMER_MASK, bits);
}

void timer0_control(uint32 bits)
{
    set_field(TCON, TCON_TIMER0_SHIFT, TCON_TIMER_MASK, bits);
}

// Loads the count buffer into timer 3 and starts it, one-shot.
void timer3_load_and_run(void)
{
    timer3_control(TCON_MANUAL_UPDATE);
    timer3_control(TCON_START);
}

void timer3_run(uint32 prescaler, uint32 divider, uint32 count)
{
    set_field(TCFG0, TCFG0_PRESCALER23_SHIFT, TCFG0_PRESCALER_MASK, prescaler);
    set_field(TCFG1, TCFG1_MUX3_SHIFT, TCFG1_MUX_MASK, divider);
    reg32(TCNTB3) = count;
    timer3_load_and_run();
}

void timer3_wait_started(void)
{
    while (reg32(TCNTO3) == 0)
        ;
}

// A one-shot run of timer 3 until its count is out.
void timer3_wait_once(uint32 prescaler, uint32 divider, uint32 count)
{
    timer3_run(prescaler, divider, count);
    timer3_wait_started();
    while (reg32(TCNTO3) != 0)
        ;
}

void timer0_install(void (*isr)(void))
{
    reg32(CLKCON) = reg32(CLKCON) | CLKCON_TICK_CLOCKS;
    isr_slot(pISR_TIMER0) = isr;
    reg32(I_ISPC) = BIT_TIMER0;
    reg32(INTMSK) = reg32(INTMSK) & ~(BIT_GLOBAL | BIT_TIMER0);
}

void timer0_clock(uint32 prescaler, uint32 divider)
{
    set_field(TCFG0, TCFG0_PRESCALER01_SHIFT, TCFG0_PRESCALER_MASK, prescaler);
    set_field(TCFG1, TCFG1_MUX0_SHIFT, TCFG1_MUX_MASK, divider);
}

}  // namespace

extern "C" {

void timers_init(void)
{

    power_on(TIMER);
    reg32(TCFG0) = 0;
    reg32(TCFG1) = 0;
    reg32(TCNTB0) = 0;
    reg32(TCMPB0) = 0;
    reg32(TCNTB1) = 0;
    reg32(TCMPB1) = 0;
    reg32(TCNTB2) = 0;
    reg32(TCMPB2) = 0;
    reg32(TCNTB3) = 0;
    reg32(TCMPB3) = 0;
    reg32(TCNTB4) = 0;
    reg32(TCMPB4) = 0;
    reg32(TCNTB5) = 0;
    reg32(TCON) = TCON_ALL_MANUAL_UPDATE;
    reg32(TCON) = 0;  // every timer stopped, no auto-reload
    sw_delay_init();
}

__attribute__((noinline)) void sw_delay_init(void)
{
    timer3_start();
    delay_loop(CALIBRATION_PASSES);
    uint32 elapsed = timer3_stop();
    if (elapsed == 0)  // cannot happen on the board; never divide by it
        elapsed = 1;
    loop_s = static_cast<uint32>(TENTHS_MS_PER_S_TIMES_PASSES / elapsed);
    loop_ms = loop_s / 1000;
}

// The products are taken modulo 2^32, like the counter itself.
void sw_delay_ms(uint16 n)
{
    delay_loop(n * loop_ms);
}

void sw_delay_s(uint16 n)
{
    delay_loop(n * loop_s);
}

// Timer 3 at mclk / 2 (32 MHz): one run per millisecond.
void timer3_delay_ms(uint16 n)
{
    for (uint16 k = 0; k < n; ++k)
        timer3_wait_once(0, TCFG1_DIV2, (mclk / 2000) & 0xFFFF);
}

// Timer 3 at mclk / 64 / 32 (31 250 Hz): one run per second.
void timer3_delay_s(uint16 n)
{
    for (uint16 k = 0; k < n; ++k)
        timer3_wait_once(63, TCFG1_DIV32, (mclk / 2048) & 0xFFFF);
}

void timer3_start(void)
{
    timer3_run(mclk / TIMER3_PRESCALER_DIVIDEND - 1, TCFG1_DIV32, TIMER3_FULL_COUNT);
    timer3_wait_started();
}

// A one-shot timer that ran out has stopped at 0, so long intervals read
// 65535.
uint16 timer3_stop(void)
{
    reg32(TCON) = reg32(TCON) & ~(TCON_START << TCON_TIMER3_SHIFT);
    return static_cast<uint16>(TIMER3_FULL_COUNT - reg32(TCNTO3));
}

// A time-out of 0 counts never shows a non-zero count: it has run out at
// once, and waiting for the load would never end.
void timer3_start_timeout(uint16 n)
{
    timer3_run(mclk / TIMER3_PRESCALER_DIVIDEND - 1, TCFG1_DIV32, n);
    if (n != 0)
        timer3_wait_started();
}

uint16 timer3_timeout(void)
{
    return reg32(TCNTO3) == 0 ? 1 : 0;
}

void timer0_open_tick(void (*isr)(void), uint16 tps)
{
    if (tps == 0)
        return;  // no rate: leave the timer and the handler table alone
    timer0_install(isr);
    const Tick_clock* row = tick_clocks;
    while (tps > row->max_tps)
        ++row;
    timer0_clock(row->prescaler, row->divider);
    reg32(TCNTB0) = row->clock / tps;
    timer0_control(TCON_MANUAL_UPDATE | TCON_AUTO_RELOAD);
    timer0_control(TCON_START | TCON_AUTO_RELOAD);
}

// Exact for ms up to 6553 (65 530 counts of 0.1 ms).
void timer0_open_ms(void (*isr)(void), uint16 ms, uint8 mode)
{
    timer0_install(isr);
    timer0_clock(TIMER0_MS_PRESCALER, TCFG1_DIV32);
    reg32(TCNTB0) = static_cast<uint32>(ms) * 10;
    uint32 reload = mode == TIMER_INTERVAL ? TCON_AUTO_RELOAD : 0;
    timer0_control(reload | TCON_MANUAL_UPDATE);
    timer0_control(reload | TCON_START);
}

void timer0_close(void)
{
    reg32(TCNTB0) = 0;
    reg32(TCMPB0) = 0;
    timer0_control(TCON_MANUAL_UPDATE);
    timer0_control(0);
    reg32(INTMSK) = reg32(INTMSK) | BIT_TIMER0;
    isr_slot(pISR_TIMER0) = isr_TIMER0_dummy;
}

}  // extern "C"
