#include "keypad.h"

#include "power.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"

namespace {

// One row is read at KEYPAD_ADDR plus an offset whose address bits 1-4 are
// all 1 but the row's own: the matrix drives the selected row low.
constexpr uint32 row_offset[4] = {0x1C, 0x1A, 0x16, 0x0E};
constexpr uint8 COLUMNS     = 0xF;      // data bits 3-0, a pressed key reads 0
constexpr uint8 COLUMN_BIT0 = 1u << 3;  // the row's first code is on data bit 3
constexpr uint8 KEYS_PER_ROW = 4;

constexpr uint32 PDATG_ANY_KEY = 1u << 1;       // PG1, 0 while a key is down
constexpr uint32 PCONB_KEYPAD_CS = 1u << 8;     // PB8 on its bus function: chip select of the keypad's bank
constexpr uint32 PCONG_PG1_EINT1 = 0x3u << 2;   // PG1 as EINT1; its level stays readable in PDATG
constexpr uint32 PUPG_PG1_OFF = 1u << 1;        // 1 = pull-up off
constexpr uint32 EXTINT_EINT1_MASK = 0xFu << 4;
constexpr uint32 EXTINT_EINT1_FALLING = 0x2u << 4;

constexpr uint16 TIMER3_COUNTS_PER_MS = 10;  // timer 3 counts 0.1 ms

static_assert((PCONG_PG1_EINT1 | PUPG_PG1_OFF) == 0xE && EXTINT_EINT1_FALLING == 0x20, "EINT1 bits");

bool key_down(void)
{
    return (reg32(PDATG) & PDATG_ANY_KEY) == 0;
}

}  // namespace

extern "C" {

void keypad_init(void)
{
    power_on(GPIO);
    reg32(PCONB) = reg32(PCONB) | PCONB_KEYPAD_CS;
    reg32(PCONG) = reg32(PCONG) | PCONG_PG1_EINT1;
    reg32(PUPG) = reg32(PUPG) & ~PUPG_PG1_OFF;
    reg32(EXTINT) = (reg32(EXTINT) & ~EXTINT_EINT1_MASK) | EXTINT_EINT1_FALLING;
    timers_init();
}

uint8 keypad_pressed(void)
{
    return key_down() ? 1 : 0;
}

// Each row is read once; the first row showing a key ends the scan, and in
// a row data bit 3 comes first, so the lowest code of several keys wins.
uint8 keypad_scan(void)
{
    for (uint8 row = 0; row < 4; ++row) {
        uint8 cols = reg8(KEYPAD_ADDR + row_offset[row]) & COLUMNS;
        if (cols == COLUMNS)
            continue;
        uint8 c = 0;
        while (cols & (COLUMN_BIT0 >> c))
            ++c;
        return static_cast<uint8>(row * KEYS_PER_ROW + c);
    }
    return KEYPAD_FAILURE;
}

uint8 keypad_getchar(void)
{
    while (!key_down())
        ;
    sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
    uint8 code = keypad_scan();
    while (key_down())
        ;
    sw_delay_ms(KEYPAD_KEYUP_DELAY);
    return code;
}

uint8 keypad_getchartime(uint16* ms)
{
    while (!key_down())
        ;
    timer3_start();
    sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
    uint8 code = keypad_scan();
    while (key_down())
        ;
    *ms = timer3_stop() / TIMER3_COUNTS_PER_MS;
    sw_delay_ms(KEYPAD_KEYUP_DELAY);
    return code;
}

// The time-out is looked at again after every wait, so a press that comes
// just as the time runs out is a time-out too.
uint8 keypad_timeout_getchar(uint16 ms)
{
    timer3_start_timeout(static_cast<uint16>(ms * TIMER3_COUNTS_PER_MS));
    while (!key_down() && !timer3_timeout())
        ;
    if (timer3_timeout())
        return KEYPAD_TIMEOUT;
    sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
    uint8 code = keypad_scan();
    while (key_down() && !timer3_timeout())
        ;
    if (timer3_timeout())
        return KEYPAD_TIMEOUT;
    sw_delay_ms(KEYPAD_KEYUP_DELAY);
    return code;
}

void keypad_open(void (*isr)(void))
{
    isr_slot(pISR_KEYPAD) = isr;
    reg32(I_ISPC) = BIT_KEYPAD;
    reg32(INTMSK) = reg32(INTMSK) & ~(BIT_GLOBAL | BIT_KEYPAD);
}

void keypad_close(void)
{
    reg32(INTMSK) = reg32(INTMSK) | BIT_KEYPAD;
    isr_slot(pISR_KEYPAD) = isr_KEYPAD_dummy;
}

}  // extern "C"
