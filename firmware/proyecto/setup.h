// The operator's console set-up at power-up: time and date typed on UART0,
// then the initial values of the shared records.
//
// The dialog, byte for byte (\n a line feed, \t a tab; nothing is echoed and
// nothing else is sent between a prompt and the next text):
//
//   "*-- Setup configuration procedure --*\n"
//   "\t  =*= Setup Time =*=\n"
//   "* Hour <= "          line: 0..23
//   "* Minute <= "        line: 0..59
//   "* Second <= "        line: 0..59
//   "\n *SUCCESS* : Time setup complete\n"
//   "\t  =*= Setup Date =*=\n"
//   "* Day of month <= "  line: 1..31
//   "* Day of week <= "   line: 1..7 (1 = Monday)
//   "* Month <= "         line: 1..12
//   "* Year <= "          line: 0..99 (two digits)
//   "\n *SUCCESS* : Date setup complete\n"
//   "*-- Setup configuration completed --*\n"
//
// Each answer is one line read with uart0_getint. An answer out of range
// (negative, too large, or too long for 32 bits) is answered with the
// field's error line, e.g. "*ERROR* : Type a valid hour format (0 - 23) \n",
// then " <= ", and read again, without limit. An empty line reads as 0.
// A terminal can therefore send all seven lines at once, each ended by "\n".
#pragma once

#include "common_types.h"

extern "C" {

// Blocks until seven valid answers have been read; sets rtc_time and the
// real-time clock, then gives the registry, the language and the eight
// mailboxes their initial values (only after the completion line).
void setup(void);

}  // extern "C"
