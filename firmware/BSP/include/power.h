// Clock gating of the on-chip peripherals through CLKCON.
#pragma once

#include "common_types.h"

// Device numbers: each is the device's clock-enable bit in CLKCON.
constexpr uint8 TIMER = 3;
constexpr uint8 ZDMA  = 4;
constexpr uint8 SIO   = 5;
constexpr uint8 LCD   = 6;
constexpr uint8 BDMA  = 7;
constexpr uint8 UART0 = 8;
constexpr uint8 UART1 = 9;
constexpr uint8 GPIO  = 10;
constexpr uint8 RTC   = 11;
constexpr uint8 ADC   = 12;
constexpr uint8 IIC   = 13;
constexpr uint8 IIS   = 14;

extern "C" {

void power_on(uint8 device);
void power_off(uint8 device);
uint8 power_status(uint8 device);

}  // extern "C"
