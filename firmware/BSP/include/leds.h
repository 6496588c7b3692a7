// The two user LEDs (PB9 left, PB10 right, active low).
#pragma once

#include "common_types.h"

constexpr uint8 LEFT_LED  = 1;
constexpr uint8 RIGHT_LED = 2;

extern "C" {

void leds_init(void);
void led_on(uint8 led);
void led_off(uint8 led);
void led_toggle(uint8 led);
uint8 led_status(uint8 led);

}  // extern "C"
