// Text and packed-decimal helpers. The sources are taken as const char *
// (the texts copied are mostly constant tables); the linkage is unchanged.
#include "helpers.h"

namespace {

constexpr uint32 MAX_MEASURED_LENGTH = 255;
constexpr uint32 BCD_DIGIT_BITS = 4;
constexpr uint32 BCD_THOUSANDS_WEIGHT = 4096;  // thousands nibble, bits 15..12

}  // namespace

extern "C" {

uint32 string_length(const char *str)
{
    uint32 i = 0;
    while (i < MAX_MEASURED_LENGTH && str[i] != '\0')
        i = i + 1;
    return i;
}

void copy_string(const char *str1, string str2)
{
    // n characters and the terminator: n + 1 bytes. A source cut at 255
    // characters gives 256 bytes and no terminator, as measured.
    uint32 n = string_length(str1);
    for (uint32 i = 0; i <= n; ++i)
        str2[i] = str1[i];
}

boolean string_equals(const char *str1, const char *str2)
{
    uint32 n = string_length(str1);
    if (n != string_length(str2))
        return FALSE;
    for (uint32 i = 0; i < n; ++i) {
        if (str1[i] != str2[i])
            return FALSE;
    }
    return TRUE;
}

uint8 bin_to_bcd(uint8 bin)
{
    // 100 and above carry a tens nibble of 10 or more, cut by the truncation.
    return static_cast<uint8>((bin / 10) * (1u << BCD_DIGIT_BITS) + bin % 10);
}

uint16 bin_to_bcd16(uint16 bin)
{
    // 10000 and above keep only the low four bits of bin / 1000.
    uint32 thousands = (static_cast<uint32>(bin / 1000) * BCD_THOUSANDS_WEIGHT) & MAX_UINT16;
    uint32 hundreds = static_cast<uint32>((bin / 100) % 10) << (2 * BCD_DIGIT_BITS);
    uint32 tens = static_cast<uint32>((bin / 10) % 10) << BCD_DIGIT_BITS;
    uint32 units = bin % 10;
    return static_cast<uint16>(thousands | hundreds | tens | units);
}

}  // extern "C"
