// PWM timers: the kernel's tick on timer 0, measurement and time-outs on
// timer 3 (one count = 0.1 ms), and busy-wait delays.
#pragma once

#include "common_types.h"

constexpr uint8 TIMER_ONE_SHOT = 0;
constexpr uint8 TIMER_INTERVAL = 1;

extern "C" {

// Delay-loop passes per millisecond and per second, set by sw_delay_init.
extern uint32 loop_ms;
extern uint32 loop_s;

void timers_init(void);
void sw_delay_init(void);
void sw_delay_ms(uint16 n);
void sw_delay_s(uint16 n);

void timer3_delay_ms(uint16 n);
void timer3_delay_s(uint16 n);
void timer3_start(void);
uint16 timer3_stop(void);
void timer3_start_timeout(uint16 n);
uint16 timer3_timeout(void);

// isr runs as an interrupt handler tps times per second; tps 0 is refused
// (nothing is touched).
void timer0_open_tick(void (*isr)(void), uint16 tps);
void timer0_open_ms(void (*isr)(void), uint16 ms, uint8 mode);
void timer0_close(void);

}  // extern "C"
