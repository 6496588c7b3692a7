// The seven-segment digit on the external bus.
#pragma once

#include "common_types.h"

constexpr uint8 SEGS_OFF = 0xFF;

extern "C" {

void segs_init(void);
void segs_off(void);
void segs_putchar(uint8 n);
uint8 segs_status(void);

}  // extern "C"
