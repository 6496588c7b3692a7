/*
 * Converts integers to text lowest digit first, so the result starts at the returned pointer, not
 * necessarily at the start of buf, and lasts only as long as buf.
 */
#include "number_text.h"

namespace {

constexpr uint32 HEX_DIGIT_BITS = 4;
constexpr uint32 HEX_DIGIT_MASK = 0xF;

}  // namespace

// A negative i is never negated: its remainders are 0..-9, so MIN_INT32
// prints as well.
const char* decimal_text(char (&buf)[DECIMAL_TEXT_SIZE], int32 i)
{
    char* p = buf + DECIMAL_TEXT_SIZE;
    *--p = '\0';
    if (i >= 0) {
        do {
            *--p = static_cast<char>('0' + i % 10);
            i /= 10;
        } while (i != 0);
    } else {
        // For -42 the remainders are -2 and -4, stored as '2' and '4' before the sign.
        do {
            *--p = static_cast<char>('0' - i % 10);
            i /= 10;
        } while (i != 0);
        *--p = '-';
    }
    return p;
}

const char* hex_text(char (&buf)[HEX_TEXT_SIZE], uint32 i)
{
    char* p = buf + HEX_TEXT_SIZE;
    *--p = '\0';
    // Testing after the digit makes 0 print as "0"; the unsigned shift ends within eight passes.
    do {
        uint32 c = i & HEX_DIGIT_MASK;
        *--p = static_cast<char>(c <= 9 ? '0' + c : 'a' + (c - 10));
        i >>= HEX_DIGIT_BITS;
    } while (i != 0);
    return p;
}
