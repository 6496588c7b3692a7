// Numbers as text for the number writers of the LCD and console drivers:
// no sign for a positive number, no leading zeros, no fixed width, lower-
// case hexadecimal. Each writer keeps its own buffer; the text is built
// backwards from its end, and the first character of it is returned.
#pragma once

#include "common_types.h"

constexpr uint32 DECIMAL_TEXT_SIZE = 12;  // "-2147483648" and the terminator
constexpr uint32 HEX_TEXT_SIZE = 9;       // "ffffffff" and the terminator

const char* decimal_text(char (&buf)[DECIMAL_TEXT_SIZE], int32 i);
const char* hex_text(char (&buf)[HEX_TEXT_SIZE], uint32 i);
