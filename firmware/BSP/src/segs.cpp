#include "segs.h"

#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"

namespace {

// Segment patterns of the hexadecimal digits. The latch is active low and
// wired a = bit 7, b = 6, c = 5, dp = 4, d = 3, e = 2, g = 1, f = 0; the
// decimal point is never lit.
constexpr uint8 hex2segs[16] = {
    0x12, 0x9F, 0x31, 0x15, 0x9C, 0x54, 0x50, 0x1F,
    0x10, 0x14, 0x18, 0xD0, 0x72, 0x91, 0x70, 0x78,
};

constexpr uint8 SEG_DP = 1u << 4;
constexpr bool dp_dark(const uint8* t, int n) { return n == 0 || ((t[n - 1] & SEG_DP) && dp_dark(t, n - 1)); }
static_assert(dp_dark(hex2segs, 16), "no digit lights the decimal point");

// PB6 on its bus function: the chip select of the bank that holds SEGS.
constexpr uint32 PCONB_SEGS_CS = 1u << 6;

// SEGS_OFF while blank, else the digit shown. Shared by the operations of
// the display, so it lives here rather than inside one of them.
uint8 state;

}  // namespace

extern "C" {

void segs_init(void)
{

    power_on(GPIO);
    reg32(PCONB) = reg32(PCONB) | PCONB_SEGS_CS;
    segs_off();
}

void segs_off(void)
{
    state = SEGS_OFF;
    reg8(SEGS) = state;
}

void segs_putchar(uint8 n)
{
    state = n & 0xF;
    reg8(SEGS) = hex2segs[state];
}

uint8 segs_status(void)
{
    return state;
}

}  // extern "C"
