// UART0: the polled serial console (115200 baud, 8N1, FIFOs on).
// Lines end with a single line feed in both directions.
#pragma once

#include "common_types.h"

extern "C" {

void uart0_init(void);
void uart0_putchar(char ch);
char uart0_getchar(void);
void uart0_puts(const char* s);
void uart0_putint(int32 i);
void uart0_puthex(uint32 i);

// Reads one line into s, without its line feed, zero-terminated. At most
// UART0_GETS_MAX characters are stored (s must hold UART0_GETS_MAX + 1);
// the rest of a longer line is read and discarded up to its line feed.
void uart0_gets(char* s);

// Reads one line as a signed decimal number. A leading '-' negates; every
// other character counts as a digit of value (code - '0'), so "1a" is 59.
// A value that leaves the 32-bit range saturates at MAX_INT32 or MIN_INT32
// and stays there for the rest of the line.
int32 uart0_getint(void);

// Reads one line as hexadecimal, modulo 2^32.
uint32 uart0_gethex(void);

}  // extern "C"

constexpr uint32 UART0_GETS_MAX = 255;
