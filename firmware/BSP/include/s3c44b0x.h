// Register map of the Samsung S3C44B0X on-chip peripherals, under the names
// of the chip's documentation. Every register is a 32-bit word unless noted;
// reach it through reg32(), e.g. reg32(UFSTAT0) & UFSTAT0_TX_FULL.
#pragma once

#include "common_types.h"

inline volatile uint32& reg32(uint32 addr)
{
    return *reinterpret_cast<volatile uint32*>(addr);
}

inline volatile uint8& reg8(uint32 addr)
{
    return *reinterpret_cast<volatile uint8*>(addr);
}

// ---------------------------------------------------------------------------
// System configuration and bus
constexpr uint32 SYSCFG  = 0x01C00000;  // [2:1] cache mode: 0 off, 1 4 KB, 3 8 KB
constexpr uint32 SBUSCON = 0x01C40000;  // system bus: priorities of the bus masters

constexpr uint32 SYSCFG_CACHE_SHIFT = 1;
constexpr uint32 SYSCFG_CACHE_MASK  = 0x3u << SYSCFG_CACHE_SHIFT;

// ---------------------------------------------------------------------------
// UART0
constexpr uint32 ULCON0  = 0x01D00000;  // line control: [1:0] word length, [2] stop bits, [5:3] parity; 3 = 8N1, normal (not infra-red)
constexpr uint32 UCON0   = 0x01D00004;  // control: [1:0] receive mode, [3:2] transmit mode (01 = interrupt request or polling)
constexpr uint32 UFCON0  = 0x01D00008;  // FIFO control: [0] FIFOs on
constexpr uint32 UMCON0  = 0x01D0000C;  // modem control: 0 = no automatic flow control
constexpr uint32 UFSTAT0 = 0x01D00018;  // FIFO status: [3:0] bytes in the Rx FIFO, [9] Tx FIFO full
constexpr uint32 UTXH0   = 0x01D00020;  // transmit holding register, low byte
constexpr uint32 URXH0   = 0x01D00024;  // receive buffer register, low byte
constexpr uint32 UBRDIV0 = 0x01D00028;  // baud-rate divisor: mclk / (16 * baud), rounded, minus 1

constexpr uint32 UFSTAT0_RX_COUNT = 0xFu;
constexpr uint32 UFSTAT0_RX_FULL  = 1u << 8;   // 16 bytes waiting: the count field then reads 0
constexpr uint32 UFSTAT0_TX_FULL  = 1u << 9;

// ---------------------------------------------------------------------------
// I/O ports
constexpr uint32 PCONA = 0x01D20000;  // port A function: one bit per pin
constexpr uint32 PDATA = 0x01D20004;  // port A data
constexpr uint32 PCONB = 0x01D20008;  // port B function: one bit per pin, 0 = output, 1 = bus function (e.g. [6], [8] chip selects)
constexpr uint32 PDATB = 0x01D2000C;  // port B data
constexpr uint32 PCONC = 0x01D20010;  // port C function: two bits per pin
constexpr uint32 PDATC = 0x01D20014;  // port C data
constexpr uint32 PUPC  = 0x01D20018;  // port C pull-ups: one bit per pin, 1 = pull-up off
constexpr uint32 PCOND = 0x01D2001C;  // port D function: two bits per pin (10 = LCD signals)
constexpr uint32 PDATD = 0x01D20020;  // port D data
constexpr uint32 PUPD  = 0x01D20024;  // port D pull-ups, 1 = off
constexpr uint32 PCONE = 0x01D20028;  // port E function: two bits per pin ([3:2] PE1, [5:4] PE2: 10 = UART0)
constexpr uint32 PDATE = 0x01D2002C;  // port E data
constexpr uint32 PUPE  = 0x01D20030;  // port E pull-ups, 1 = off
constexpr uint32 PCONF = 0x01D20034;  // port F function
constexpr uint32 PDATF = 0x01D20038;  // port F data
constexpr uint32 PUPF  = 0x01D2003C;  // port F pull-ups, 1 = off
constexpr uint32 PCONG = 0x01D20040;  // port G function: two bits per pin, 11 = external interrupt (PG1 EINT1, PG2 EINT2)
constexpr uint32 PDATG = 0x01D20044;  // port G data
constexpr uint32 PUPG  = 0x01D20048;  // port G pull-ups, 1 = off
constexpr uint32 SPUCR = 0x01D2004C;  // special pull-up control (data bus)
constexpr uint32 EXTINT = 0x01D20050;     // trigger of EINT0..7, four bits per line (EINT1 [7:4], EINT2 [10:8]; 010 = falling edge)
constexpr uint32 EXTINTPND = 0x01D20054;  // external interrupt pending bits, cleared by writing 1

// ---------------------------------------------------------------------------
// Watchdog
constexpr uint32 WTCON = 0x01D30000;  // watchdog control; 0 stops the watchdog
constexpr uint32 WTDAT = 0x01D30004;  // watchdog reload value
constexpr uint32 WTCNT = 0x01D30008;  // watchdog count

// ---------------------------------------------------------------------------
// A/D converter
constexpr uint32 ADCCON = 0x01D40000;  // [0] start (reads 1 until begun), [4:2] input, [5] sleep, [6] end of conversion
constexpr uint32 ADCPSR = 0x01D40004;  // [7:0] prescaler
constexpr uint32 ADCDAT = 0x01D40008;  // [9:0] result

// ---------------------------------------------------------------------------
// PWM timers
constexpr uint32 TCFG0  = 0x01D50000;  // prescalers: [7:0] timers 0 and 1, [15:8] timers 2 and 3 (clock / (prescaler + 1))
constexpr uint32 TCFG1  = 0x01D50004;  // dividers: [3:0] timer 0, [15:12] timer 3 (0 = 1/2, 1 = 1/4, 2 = 1/8, 3 = 1/16, 4 = 1/32)
constexpr uint32 TCON   = 0x01D50008;  // per timer [0] start, [1] manual update, [3] auto-reload; timer 0 in [3:0], timer 3 in [19:16]
constexpr uint32 TCNTB0 = 0x01D5000C;  // timer 0 count buffer
constexpr uint32 TCMPB0 = 0x01D50010;  // timer 0 compare buffer
constexpr uint32 TCNTB1 = 0x01D50018;  // timer 1 count buffer
constexpr uint32 TCMPB1 = 0x01D5001C;  // timer 1 compare buffer
constexpr uint32 TCNTB2 = 0x01D50024;  // timer 2 count buffer
constexpr uint32 TCMPB2 = 0x01D50028;  // timer 2 compare buffer
constexpr uint32 TCNTB3 = 0x01D50030;  // timer 3 count buffer
constexpr uint32 TCMPB3 = 0x01D50034;  // timer 3 compare buffer
constexpr uint32 TCNTO3 = 0x01D50038;  // timer 3 current count (counts down)
constexpr uint32 TCNTB4 = 0x01D5003C;  // timer 4 count buffer
constexpr uint32 TCMPB4 = 0x01D50040;  // timer 4 compare buffer
constexpr uint32 TCNTB5 = 0x01D50048;  // timer 5 count buffer

constexpr uint32 TCFG0_PRESCALER01_SHIFT = 0;
constexpr uint32 TCFG0_PRESCALER23_SHIFT = 8;
constexpr uint32 TCFG0_PRESCALER_MASK    = 0xFFu;
constexpr uint32 TCFG1_MUX0_SHIFT = 0;
constexpr uint32 TCFG1_MUX3_SHIFT = 12;
constexpr uint32 TCFG1_MUX_MASK   = 0xFu;
constexpr uint32 TCFG1_DIV2  = 0;
constexpr uint32 TCFG1_DIV4  = 1;
constexpr uint32 TCFG1_DIV8  = 2;
constexpr uint32 TCFG1_DIV16 = 3;
constexpr uint32 TCFG1_DIV32 = 4;

constexpr uint32 TCON_TIMER0_SHIFT   = 0;
constexpr uint32 TCON_TIMER3_SHIFT   = 16;
constexpr uint32 TCON_TIMER_MASK     = 0xFu;   // one timer's group of control bits
constexpr uint32 TCON_START          = 1u << 0;
constexpr uint32 TCON_MANUAL_UPDATE  = 1u << 1;
constexpr uint32 TCON_AUTO_RELOAD    = 1u << 3;
// The manual-update bit of all six timers (0, 1 … 5 at bits 1, 9, 13, 17, 21, 25).
constexpr uint32 TCON_ALL_MANUAL_UPDATE = 0x2222202u;

// ---------------------------------------------------------------------------
// Real-time clock (calendar registers hold packed BCD in their low byte)
constexpr uint32 RTCCON  = 0x01D70040;  // [0] calendar registers writable while set
constexpr uint32 RTCALM  = 0x01D70050;  // alarm control
constexpr uint32 ALMSEC  = 0x01D70054;  // alarm second
constexpr uint32 ALMMIN  = 0x01D70058;  // alarm minute
constexpr uint32 ALMHOUR = 0x01D7005C;  // alarm hour
constexpr uint32 ALMDAY  = 0x01D70060;  // alarm day
constexpr uint32 ALMMON  = 0x01D70064;  // alarm month
constexpr uint32 ALMYEAR = 0x01D70068;  // alarm year
constexpr uint32 RTCRST  = 0x01D7006C;  // round reset
constexpr uint32 BCDSEC  = 0x01D70070;  // seconds
constexpr uint32 BCDMIN  = 0x01D70074;  // minutes
constexpr uint32 BCDHOUR = 0x01D70078;  // hours
constexpr uint32 BCDDAY  = 0x01D7007C;  // day of the month
constexpr uint32 BCDDATE = 0x01D70080;  // day of the week
constexpr uint32 BCDMON  = 0x01D70084;  // month
constexpr uint32 BCDYEAR = 0x01D70088;  // two-digit year
constexpr uint32 TICNT   = 0x01D7008C;  // [7] tick interrupt enable, [6:0] tick count

// ---------------------------------------------------------------------------
// Clock and power management
constexpr uint32 PLLCON   = 0x01D80000;  // [19:12] main divider, [9:4] pre-divider, [1:0] post-divider
constexpr uint32 CLKCON   = 0x01D80004;  // [14:3] peripheral clock enables (bit = power device number), [2] idle, [1:0] sleep and stop
constexpr uint32 CLKSLOW  = 0x01D80008;  // slow-mode clock control
constexpr uint32 LOCKTIME = 0x01D8000C;  // [11:0] PLL lock time count

constexpr uint32 CLKCON_IDLE = 1u << 2;

// ---------------------------------------------------------------------------
// Interrupt controller
constexpr uint32 INTCON = 0x01E00000;  // mode and lines: 1 = vectored IRQ, IRQ line on, FIQ line off ([0]); 0x7 after reset
constexpr uint32 INTPND = 0x01E00004;  // pending sources, one bit per source
constexpr uint32 INTMOD = 0x01E00008;  // 1 = source is a FIQ, 0 = IRQ
constexpr uint32 INTMSK = 0x01E0000C;  // 1 = source masked; [26] masks every source
constexpr uint32 I_PSLV = 0x01E00010;  // IRQ priority of the slave units
constexpr uint32 I_PMST = 0x01E00014;  // IRQ priority of the master unit
constexpr uint32 I_ISPC = 0x01E00024;  // writing a source's bit clears its pending IRQ

// Interrupt sources: bit numbers in INTPND, INTMOD, INTMSK and I_ISPC.
constexpr uint32 BIT_ADC    = 1u << 0;
constexpr uint32 BIT_RTC    = 1u << 1;
constexpr uint32 BIT_UTXD1  = 1u << 2;
constexpr uint32 BIT_UTXD0  = 1u << 3;
constexpr uint32 BIT_SIO    = 1u << 4;
constexpr uint32 BIT_IIC    = 1u << 5;
constexpr uint32 BIT_URXD1  = 1u << 6;
constexpr uint32 BIT_URXD0  = 1u << 7;
constexpr uint32 BIT_TIMER5 = 1u << 8;
constexpr uint32 BIT_TIMER4 = 1u << 9;
constexpr uint32 BIT_TIMER3 = 1u << 10;
constexpr uint32 BIT_TIMER2 = 1u << 11;
constexpr uint32 BIT_TIMER1 = 1u << 12;
constexpr uint32 BIT_TIMER0 = 1u << 13;
constexpr uint32 BIT_UERR01 = 1u << 14;
constexpr uint32 BIT_WDT    = 1u << 15;
constexpr uint32 BIT_BDMA1  = 1u << 16;
constexpr uint32 BIT_BDMA0  = 1u << 17;
constexpr uint32 BIT_ZDMA1  = 1u << 18;
constexpr uint32 BIT_ZDMA0  = 1u << 19;
constexpr uint32 BIT_TICK   = 1u << 20;
constexpr uint32 BIT_GLOBAL = 1u << 26;

// ---------------------------------------------------------------------------
// LCD controller
constexpr uint32 LCDCON1   = 0x01F00000;  // [21:12] CLKVAL, [11:10] WLH, [9:8] WDLY, [7] MMODE, [6:5] DISMODE, [4:1] inversions, [0] ENVID
constexpr uint32 LCDCON2   = 0x01F00004;  // [31:21] LINEBLANK, [20:10] HOZVAL, [9:0] LINEVAL
constexpr uint32 LCDSADDR1 = 0x01F00008;  // [28:27] MODESEL, [26:21] LCDBANK, [20:0] LCDBASEU
constexpr uint32 LCDSADDR2 = 0x01F0000C;  // [29] BSWP, [28:21] MVAL, [20:0] LCDBASEL
constexpr uint32 LCDSADDR3 = 0x01F00010;  // [19:9] OFFSIZE, [8:0] PAGEWIDTH
constexpr uint32 REDLUT    = 0x01F00014;  // red look-up table (colour mode only)
constexpr uint32 GREENLUT  = 0x01F00018;  // green look-up table (colour mode only)
constexpr uint32 BLUELUT   = 0x01F0001C;  // blue look-up table (colour mode only)
constexpr uint32 DP1_2     = 0x01F00020;  // dithering duty pattern 1/2
constexpr uint32 DP4_7     = 0x01F00024;  // dithering duty pattern 4/7
constexpr uint32 DP3_5     = 0x01F00028;  // dithering duty pattern 3/5
constexpr uint32 DP2_3     = 0x01F0002C;  // dithering duty pattern 2/3
constexpr uint32 DP5_7     = 0x01F00030;  // dithering duty pattern 5/7
constexpr uint32 DP3_4     = 0x01F00034;  // dithering duty pattern 3/4
constexpr uint32 DP4_5     = 0x01F00038;  // dithering duty pattern 4/5
constexpr uint32 DP6_7     = 0x01F0003C;  // dithering duty pattern 6/7
constexpr uint32 LCDCON3   = 0x01F00040;  // self-refresh control
constexpr uint32 DITHMODE  = 0x01F00044;  // dithering mode

static_assert(I_ISPC == INTCON + 0x24 && INTMSK == INTCON + 0x0C, "interrupt controller map");
static_assert(TCNTO3 == TCFG0 + 0x38 && TCNTB5 == TCFG0 + 0x48, "timer map");
static_assert(UBRDIV0 == ULCON0 + 0x28, "UART0 map");
static_assert(EXTINTPND == PCONA + 0x54, "port map");
static_assert(TICNT == RTCCON + 0x4C, "RTC map");
static_assert(DITHMODE == LCDCON1 + 0x44, "LCD map");
