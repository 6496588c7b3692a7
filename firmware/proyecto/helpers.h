// Text and packed-decimal helpers shared by the whole application.
#pragma once

#include "common_types.h"

extern "C" {

// Characters before the terminator; never looks past character 254, so a
// longer text measures 255.
uint32 string_length(const char *str);

// Copies the text of str1 and its terminator into str2: the SOURCE comes
// first. The destination must have room; bytes past the copy are untouched.
void copy_string(const char *str1, string str2);

// TRUE when both texts have the same length and the same bytes.
boolean string_equals(const char *str1, const char *str2);

// Two packed decimal digits, tens in the high nibble (meant for 0..99).
uint8 bin_to_bcd(uint8 bin);

// Four packed decimal digits, thousands in bits 15..12 (meant for 0..9999).
uint16 bin_to_bcd16(uint16 bin);

}  // extern "C"
