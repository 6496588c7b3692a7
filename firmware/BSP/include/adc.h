// The on-chip 10-bit analogue-to-digital converter, polled.
#pragma once

#include "common_types.h"

// Input channels.
constexpr uint8 ADC_AIN0 = 0;
constexpr uint8 ADC_AIN1 = 1;
constexpr uint8 ADC_AIN2 = 2;
constexpr uint8 ADC_AIN3 = 3;
constexpr uint8 ADC_AIN4 = 4;
constexpr uint8 ADC_AIN5 = 5;
constexpr uint8 ADC_AIN6 = 6;
constexpr uint8 ADC_AIN7 = 7;

extern "C" {

// Sets the prescaler and leaves the converter asleep, its clock off.
void adc_init(void);
// Clocked, awake and settled (10 ms); asleep and unclocked.
void adc_on(void);
void adc_off(void);
uint8 adc_status(void);

// Selects input ch, waits 10 ms for it to settle and returns the mean of
// five conversions (0-1023). Only while the converter is on: asleep, it
// would wait forever for the conversions.
uint16 adc_getSample(uint8 ch);

void adc_open(void (*isr)(void));
void adc_close(void);

}  // extern "C"
