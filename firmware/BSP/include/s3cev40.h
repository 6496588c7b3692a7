// The Embest S3CEV40 board: memory map, devices on the external bus, the
// stacks the boot code sets up, the RAM handler table it dispatches through,
// and the debounce times of the board's inputs.
#pragma once

#include "common_types.h"
#include "s3c44b0x.h"

inline constexpr char CPU[] = "S3C44B0X";

constexpr uint32 CLKIN = 8000000;  // crystal, Hz

constexpr uint32 ROM_START_ADDRESS = 0x00000000;
constexpr uint32 ROM_END_ADDRESS   = 0x001FFFFF;
constexpr uint32 ROM_SIZE          = ROM_END_ADDRESS - ROM_START_ADDRESS + 1;  // 2 MB flash
constexpr uint32 RAM_START_ADDRESS = 0x0C000000;
constexpr uint32 RAM_END_ADDRESS   = 0x0C7FFFFF;
constexpr uint32 RAM_SIZE          = RAM_END_ADDRESS - RAM_START_ADDRESS + 1;  // 8 MB SDRAM

constexpr uint32 DEVICES_START = 0x01C00000;
constexpr uint32 DEVICES_END   = 0x0BFFFFFF;

// Devices on the external bus.
constexpr uint32 SEGS        = 0x02140000;  // 8-bit write-only seven-segment latch, 0 = segment lit
constexpr uint32 KEYPAD_ADDR = 0x06000000;  // keypad matrix, 8-bit reads

// Stack tops of the processor modes (each grows downward).
constexpr uint32 USRSTACK = 0x0C7FF000;
constexpr uint32 SVCSTACK = 0x0C7FF100;
constexpr uint32 UNDSTACK = 0x0C7FF200;
constexpr uint32 ABTSTACK = 0x0C7FF300;
constexpr uint32 IRQSTACK = 0x0C7FF400;
constexpr uint32 FIQSTACK = 0x0C7FF500;

// The RAM table through which the boot code in flash forwards every
// exception and, in vectored mode, every interrupt source.
constexpr uint32 ISR_TABLE = 0x0C7FFF00;
constexpr uint32 pISR_RESET    = ISR_TABLE + 0x00;
constexpr uint32 pISR_UNDEF    = ISR_TABLE + 0x04;
constexpr uint32 pISR_SWI      = ISR_TABLE + 0x08;
constexpr uint32 pISR_PABORT   = ISR_TABLE + 0x0C;
constexpr uint32 pISR_DABORT   = ISR_TABLE + 0x10;
// +0x14: reserved vector, no slot name.
constexpr uint32 pISR_IRQ      = ISR_TABLE + 0x18;
constexpr uint32 pISR_FIQ      = ISR_TABLE + 0x1C;
constexpr uint32 pISR_ADC      = ISR_TABLE + 0x20;
constexpr uint32 pISR_RTC      = ISR_TABLE + 0x24;
constexpr uint32 pISR_UTXD1    = ISR_TABLE + 0x28;
constexpr uint32 pISR_UTXD0    = ISR_TABLE + 0x2C;
constexpr uint32 pISR_SIO      = ISR_TABLE + 0x30;
constexpr uint32 pISR_IIC      = ISR_TABLE + 0x34;
constexpr uint32 pISR_URXD1    = ISR_TABLE + 0x38;
constexpr uint32 pISR_URXD0    = ISR_TABLE + 0x3C;
constexpr uint32 pISR_TIMER5   = ISR_TABLE + 0x40;
constexpr uint32 pISR_TIMER4   = ISR_TABLE + 0x44;
constexpr uint32 pISR_TIMER3   = ISR_TABLE + 0x48;
constexpr uint32 pISR_TIMER2   = ISR_TABLE + 0x4C;
constexpr uint32 pISR_TIMER1   = ISR_TABLE + 0x50;
constexpr uint32 pISR_TIMER0   = ISR_TABLE + 0x54;
constexpr uint32 pISR_UERR01   = ISR_TABLE + 0x58;
constexpr uint32 pISR_WDT      = ISR_TABLE + 0x5C;
constexpr uint32 pISR_BDMA1    = ISR_TABLE + 0x60;
constexpr uint32 pISR_BDMA0    = ISR_TABLE + 0x64;
constexpr uint32 pISR_ZDMA1    = ISR_TABLE + 0x68;
constexpr uint32 pISR_ZDMA0    = ISR_TABLE + 0x6C;
constexpr uint32 pISR_TICK     = ISR_TABLE + 0x70;
constexpr uint32 pISR_PB       = ISR_TABLE + 0x74;
constexpr uint32 pISR_ETHERNET = ISR_TABLE + 0x78;
constexpr uint32 pISR_TS       = ISR_TABLE + 0x7C;
constexpr uint32 pISR_KEYPAD   = ISR_TABLE + 0x80;
constexpr uint32 pISR_USB      = ISR_TABLE + 0x84;

// Slot n of the interrupt sources serves the source of bit n.
static_assert(pISR_TIMER0 == pISR_ADC + 4 * 13 && pISR_TICK == pISR_ADC + 4 * 20, "handler table");
static_assert(pISR_USB == pISR_ADC + 4 * 25, "handler table");

// A handler-table slot, typed, so that drivers write `isr_slot(pISR_TS) = isr;`.
typedef void (*isr_t)(void);
inline isr_t volatile& isr_slot(uint32 slot)
{
    return *reinterpret_cast<isr_t volatile*>(slot);
}

// The board's external interrupt sources, in the interrupt controller's bits.
constexpr uint32 BIT_PB       = 1u << 21;
constexpr uint32 BIT_ETHERNET = 1u << 22;
constexpr uint32 BIT_TS       = 1u << 23;
constexpr uint32 BIT_KEYPAD   = 1u << 24;
constexpr uint32 BIT_USB      = 1u << 25;

// Debounce times, ms.
constexpr uint16 KEYPAD_KEYDOWN_DELAY = 30;
constexpr uint16 KEYPAD_KEYUP_DELAY   = 100;
constexpr uint16 PB_KEYDOWN_DELAY     = 30;
constexpr uint16 PB_KEYUP_DELAY       = 100;
constexpr uint16 TS_DOWN_DELAY        = 30;
constexpr uint16 TS_UP_DELAY          = 100;
