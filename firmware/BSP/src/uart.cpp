#include "uart.h"

#include "common_conf.h"
#include "number_text.h"
#include "power.h"
#include "s3c44b0x.h"

namespace {

// PE1 (TxD0) and PE2 (RxD0) on their UART functions: function 10 in the
// bit pairs [3:2] and [5:4]; their pull-ups off.
constexpr uint32 PCONE_UART0_MASK = 0xFu << 2;
constexpr uint32 PCONE_UART0      = (0x2u << 2) | (0x2u << 4);
constexpr uint32 PUPE_UART0       = (1u << 1) | (1u << 2);

constexpr uint32 ULCON0_8N1       = 0x3;  // 8 data bits, 1 stop bit, no parity, normal mode
constexpr uint32 UCON0_POLLED     = 0x5;  // receive and transmit: interrupt request or polling
constexpr uint32 UFCON0_FIFO_ON   = 0x1;
constexpr uint32 UMCON0_NO_AFC    = 0x0;

// Fixed for the 64 MHz mclk that sys_init sets: 64e6 / (16 * 115200) = 34.7,
// rounded to 35, minus 1. Before the PLL is up the line runs at the wrong rate.
constexpr uint32 UBRDIV0_115200 = 34;
static_assert(UART0_BAUD_RATE == 115200, "the divisor is computed for 115200 baud");

constexpr char LF = '\n';

constexpr int64 INT32_HI = MAX_INT32;
constexpr int64 INT32_LO = MIN_INT32;

}  // namespace

extern "C" {

void uart0_init(void)
{

    power_on(UART0);
    reg32(PCONE) = (reg32(PCONE) & ~PCONE_UART0_MASK) | PCONE_UART0;
    reg32(PUPE) = reg32(PUPE) | PUPE_UART0;
    reg32(UFCON0) = UFCON0_FIFO_ON;
    reg32(UMCON0) = UMCON0_NO_AFC;
    reg32(ULCON0) = ULCON0_8N1;
    reg32(UBRDIV0) = UBRDIV0_115200;
    reg32(UCON0) = UCON0_POLLED;  // last: the line goes live fully configured
}

void uart0_putchar(char ch)
{
    while (reg32(UFSTAT0) & UFSTAT0_TX_FULL)
        ;
    reg32(UTXH0) = static_cast<uint8>(ch);
}

char uart0_getchar(void)
{
    // A full FIFO reads a count of 0 with the full bit set: testing the
    // count alone would wait forever on sixteen bytes already received.
    while ((reg32(UFSTAT0) & (UFSTAT0_RX_COUNT | UFSTAT0_RX_FULL)) == 0)
        ;
    return static_cast<char>(reg32(URXH0) & 0xFF);
}

void uart0_puts(const char* s)
{
    while (*s != '\0')
        uart0_putchar(*s++);
}

void uart0_putint(int32 i)
{
    char buf[DECIMAL_TEXT_SIZE];
    uart0_puts(decimal_text(buf, i));
}

void uart0_puthex(uint32 i)
{
    char buf[HEX_TEXT_SIZE];
    uart0_puts(hex_text(buf, i));
}

// Every byte but the line feed is stored, control characters included. The
// callers' buffers hold 256 bytes; a longer line is cut there and the rest
// of it is swallowed, so that it cannot be taken for the next line.
void uart0_gets(char* s)
{
    uint32 n = 0;
    for (;;) {
        char c = uart0_getchar();
        if (c == LF)
            break;
        if (n < UART0_GETS_MAX)
            s[n++] = c;
    }
    s[n] = '\0';
}

// The accumulator holds the signed value itself (each character adds or, on
// a negative line, subtracts its code minus '0'), so that -2147483648 is
// reachable. It is kept in 64 bits: once it leaves the 32-bit range it is
// pinned to the limit it crossed and the rest of the line is ignored, so an
// over-long number can never wrap back into range.
int32 uart0_getint(void)
{
    char buf[UART0_GETS_MAX + 1];
    uart0_gets(buf);

    const char* p = buf;
    bool neg = false;
    if (*p == '-') {
        neg = true;
        ++p;
    }
    int64 acc = 0;
    for (; *p != '\0'; ++p) {
        int64 digit = static_cast<uint8>(*p) - 0x30;
        acc = acc * 10 + (neg ? -digit : digit);
        if (acc > INT32_HI)
            return MAX_INT32;
        if (acc < INT32_LO)
            return MIN_INT32;
    }
    return static_cast<int32>(acc);
}

uint32 uart0_gethex(void)
{
    char buf[UART0_GETS_MAX + 1];
    uart0_gets(buf);

    uint32 acc = 0;
    for (const char* p = buf; *p != '\0'; ++p) {
        uint32 c = static_cast<uint8>(*p);
        uint32 digit;
        if (c >= 'A' && c <= 'F')
            digit = c - 0x37;
        else if (c >= 'a' && c <= 'f')
            digit = c - 0x57;
        else
            digit = c - 0x30;  // unchecked, as for the decimal reader
        acc = acc * 16 + digit;
    }
    return acc;
}

}  // extern "C"
