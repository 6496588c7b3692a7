#include "ts.h"

#include "adc.h"
#include "lcd.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"

// The driver's steps and its calibration have C linkage, unlike the rest of
// its private state, so that the debugger and the test harness find them by
// name; nothing outside this file uses them.
extern "C" {

// Raw readings (0-1023) of the calibration corners: x grows from left to
// right, y from the bottom of the screen to its top.
uint16 Vxmin;  // top-left corner: x reading at screen x = 0
uint16 Vymax;  // top-left corner: y reading at screen y = 0
uint16 Vxmax;  // bottom-right corner: x reading at screen x = 319
uint16 Vymin;  // bottom-right corner: y reading at screen y = 239

void ts_scan(uint16* Vx, uint16* Vy);
void ts_sample2coord(uint16 Vx, uint16 Vy, uint16* x, uint16* y);
void ts_calibrate(void);

}  // extern "C"

namespace {

// Drive patterns of PE7-PE4 (the rest of port E is written with them, as a
// whole word).
constexpr uint32 PDATE_MEASURE_X = 0x60;  // PE5, PE6 high, PE4, PE7 low: x on AIN1
constexpr uint32 PDATE_MEASURE_Y = 0x90;  // PE4, PE7 high, PE5, PE6 low: y on AIN0
constexpr uint32 PDATE_STANDBY   = 0xB0;  // PE4, PE5, PE7 high, PE6 low: PG2 shows a touch

constexpr uint32 PDATG_TOUCHED = 1u << 2;  // PG2, 0 while touched

constexpr uint32 CLKCON_TS_CLOCKS = 0x1480;  // ADC (12), I/O ports (10), BDMA (7)
constexpr uint32 PCONE_PE4_7_MASK = 0xFF00;
constexpr uint32 PCONE_PE4_7_OUT  = 0x5500;  // function 01 (output) in each pair
constexpr uint32 PUPE_PE4_7_OFF   = 0xF0;    // 1 = pull-up off
constexpr uint32 PCONG_PG2_EINT2  = 0x3u << 4;  // PG2 as EINT2; its level stays readable in PDATG
constexpr uint32 EXTINT_EINT2_MASK    = 0x7u << 8;
constexpr uint32 EXTINT_EINT2_FALLING = 0x2u << 8;

static_assert(CLKCON_TS_CLOCKS == ((1u << 12) | (1u << 10) | (1u << 7)), "clock bits");
static_assert(PCONG_PG2_EINT2 == 0x30 && EXTINT_EINT2_MASK == 0x700 && EXTINT_EINT2_FALLING == 0x200,
              "EINT2 bits");

constexpr uint16 SCAN_SETTLE_MS = 1;  // after going back to stand-by
constexpr uint16 TIMER3_COUNTS_PER_MS = 10;

constexpr uint16 X_MAX = LCD_WIDTH - 1;
constexpr uint16 Y_MAX = LCD_HEIGHT - 1;

// The calibration marks: 4x4 squares in two opposite corners and a cross of
// 11x11 pixels at the centre.
constexpr uint16 MARK_SIZE = 4;
constexpr uint16 CROSS_X = 160;
constexpr uint16 CROSS_Y = 120;
constexpr uint16 CROSS_ARM = 5;
constexpr uint16 LINE_WIDTH = 1;

constexpr uint16 TEXT_X = 10;
constexpr uint16 TITLE_Y = 200;
constexpr uint16 PROMPT_Y = 216;
// Each "OK" lands just after the prompt it answers.
constexpr uint16 OK_TOP_LEFT_X = 304;
constexpr uint16 OK_BOTTOM_RIGHT_X = 288;
constexpr uint16 OK_CROSS_X = 178;

uint8 state;  // ON between ts_on and ts_off

bool touched(void)
{
    return (reg32(PDATG) & PDATG_TOUCHED) == 0;
}

void wait_touch(void)
{
    while (!touched())
        ;
}

void wait_release(void)
{
    while (touched())
        ;
}

void draw_corner(uint16 xleft, uint16 ytop, uint8 color)
{
    for (uint16 y = ytop; y < ytop + MARK_SIZE; ++y)
        lcd_draw_hline(xleft, static_cast<uint16>(xleft + MARK_SIZE - 1), y, color, LINE_WIDTH);
}

void draw_cross(uint8 color)
{
    lcd_draw_hline(CROSS_X - CROSS_ARM, CROSS_X + CROSS_ARM, CROSS_Y, color, LINE_WIDTH);
    lcd_draw_vline(CROSS_Y - CROSS_ARM, CROSS_Y + CROSS_ARM, CROSS_X, color, LINE_WIDTH);
}

// One calibration corner: its raw readings once the touch has settled.
void read_corner(uint16* Vx, uint16* Vy)
{
    wait_touch();
    sw_delay_ms(TS_DOWN_DELAY);
    ts_scan(Vx, Vy);
    wait_release();
    sw_delay_ms(TS_UP_DELAY);
}

// A reading's distance from the calibrated bound of an axis, in pixels, at
// most the axis' last pixel. The callers clamp readings outside the
// calibrated range first, so the span is 0 only for a calibration whose two
// readings are equal (an operator who touched both corners the same); the
// distance is then 0 as well, and so is the result: the axis' first pixel,
// where a reading at the bound lands. The cross check then fails and the
// calibration is repeated.
uint16 to_pixels(uint32 distance, uint32 span, uint16 pixels)
{
    if (span == 0)
        return 0;
    uint32 p = distance * pixels / span;
    return static_cast<uint16>(p > static_cast<uint32>(pixels - 1) ? pixels - 1 : p);
}

}  // namespace

extern "C" {

void ts_init(void)
{
    reg32(CLKCON) = reg32(CLKCON) | CLKCON_TS_CLOCKS;
    reg32(PCONE) = (reg32(PCONE) & ~PCONE_PE4_7_MASK) | PCONE_PE4_7_OUT;
    reg32(PUPE) = reg32(PUPE) | PUPE_PE4_7_OFF;
    reg32(PCONG) = reg32(PCONG) | PCONG_PG2_EINT2;
    reg32(EXTINT) = (reg32(EXTINT) & ~EXTINT_EINT2_MASK) | EXTINT_EINT2_FALLING;
    timers_init();
    lcd_init();
    adc_init();
    reg32(PDATE) = PDATE_STANDBY;
    sw_delay_ms(SCAN_SETTLE_MS);
    ts_on();
    ts_calibrate();
    ts_off();
}

void ts_on(void)
{
    adc_on();
    state = ON;
}

void ts_off(void)
{
    adc_off();
    state = OFF;
}

uint8 ts_status(void)
{
    return state;
}

uint8 ts_pressed(void)
{
    return touched() ? 1 : 0;
}

// Takes a little over 21 ms: two samples of 10 ms settling each, and 1 ms
// for the panel to return to stand-by.
void ts_scan(uint16* Vx, uint16* Vy)
{
    reg32(PDATE) = PDATE_MEASURE_X;
    *Vx = adc_getSample(ADC_AIN1);
    reg32(PDATE) = PDATE_MEASURE_Y;
    *Vy = adc_getSample(ADC_AIN0);
    reg32(PDATE) = PDATE_STANDBY;
    sw_delay_ms(SCAN_SETTLE_MS);
}

// The y reading grows upwards, against the screen's y axis.
void ts_sample2coord(uint16 Vx, uint16 Vy, uint16* x, uint16* y)
{
    if (Vx < Vxmin)
        *x = 0;
    else if (Vx > Vxmax)
        *x = X_MAX;
    else
        *x = to_pixels(Vx - Vxmin, Vxmax - Vxmin, LCD_WIDTH);

    if (Vy < Vymin)
        *y = Y_MAX;
    else if (Vy > Vymax)
        *y = 0;
    else
        *y = to_pixels(Vymax - Vy, Vymax - Vymin, LCD_HEIGHT);
}

void ts_getpos(uint16* x, uint16* y)
{
    uint16 Vx, Vy;
    wait_touch();
    sw_delay_ms(TS_DOWN_DELAY);
    ts_scan(&Vx, &Vy);
    ts_sample2coord(Vx, Vy, x, y);
    wait_release();
    sw_delay_ms(TS_UP_DELAY);
}

uint8 ts_getpos_if_touched(uint16* x, uint16* y)
{
    if (!touched())
        return TS_FAILURE;
    ts_getpos(x, y);
    return TS_OK;
}

void ts_getpostime(uint16* x, uint16* y, uint16* ms)
{
    uint16 Vx, Vy;
    wait_touch();
    timer3_start();
    sw_delay_ms(TS_DOWN_DELAY);
    ts_scan(&Vx, &Vy);
    ts_sample2coord(Vx, Vy, x, y);
    wait_release();
    *ms = timer3_stop() / TIMER3_COUNTS_PER_MS;
    sw_delay_ms(TS_UP_DELAY);
}

// The time-out is looked at again after every wait, so a touch that comes
// just as the time runs out is a time-out too; a position already read stays
// in *x, *y.
uint8 ts_timeout_getpos(uint16* x, uint16* y, uint16 ms)
{
    uint16 Vx, Vy;
    *x = 0;
    *y = 0;
    timer3_start_timeout(static_cast<uint16>(ms * TIMER3_COUNTS_PER_MS));
    while (!touched() && !timer3_timeout())
        ;
    if (timer3_timeout())
        return TS_TIMEOUT;
    sw_delay_ms(TS_DOWN_DELAY);
    ts_scan(&Vx, &Vy);
    ts_sample2coord(Vx, Vy, x, y);
    while (touched() && !timer3_timeout())
        ;
    if (timer3_timeout())
        return TS_TIMEOUT;
    sw_delay_ms(TS_UP_DELAY);
    return TS_OK;
}

// Repeated from the start, both corners included, until the cross lands
// within PX_ERROR of its centre.
void ts_calibrate(void)
{
    uint16 x, y;
    lcd_on();
    do {
        lcd_clear();
        lcd_puts(TEXT_X, TITLE_Y, BLACK, "Calibrando la pantalla tactil...");
        lcd_puts(TEXT_X, PROMPT_Y, BLACK, "Pulse la esquina superior izquierda:");

        draw_corner(0, 0, BLACK);
        read_corner(&Vxmin, &Vymax);
        draw_corner(0, 0, WHITE);
        lcd_puts(OK_TOP_LEFT_X, PROMPT_Y, BLACK, "OK");

        lcd_puts(TEXT_X, PROMPT_Y, BLACK, "Pulse la esquina inferior derecha:     ");
        draw_corner(LCD_WIDTH - MARK_SIZE, LCD_HEIGHT - MARK_SIZE, BLACK);
        read_corner(&Vxmax, &Vymin);
        draw_corner(LCD_WIDTH - MARK_SIZE, LCD_HEIGHT - MARK_SIZE, WHITE);
        lcd_puts(OK_BOTTOM_RIGHT_X, PROMPT_Y, BLACK, "OK");

        lcd_puts(TEXT_X, PROMPT_Y, BLACK, "Pulse sobre la cruz:                  ");
        draw_cross(BLACK);
        ts_getpos(&x, &y);
        draw_cross(WHITE);
        lcd_puts(OK_CROSS_X, PROMPT_Y, BLACK, "OK");
    } while (x < CROSS_X - PX_ERROR || x > CROSS_X + PX_ERROR || y < CROSS_Y - PX_ERROR ||
             y > CROSS_Y + PX_ERROR);
    lcd_clear();
    lcd_off();
}

void ts_open(void (*isr)(void))
{
    isr_slot(pISR_TS) = isr;
    reg32(I_ISPC) = BIT_TS;
    reg32(INTMSK) = reg32(INTMSK) & ~(BIT_GLOBAL | BIT_TS);
}

void ts_close(void)
{
    reg32(INTMSK) = reg32(INTMSK) | BIT_TS;
    isr_slot(pISR_TS) = isr_TS_dummy;
}

}  // extern "C"
