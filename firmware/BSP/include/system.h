// System start-up, processor status, idling and fault reporting.
#pragma once

#include "common_types.h"

// Processor modes: the mode field (bits 4-0) of the status register.
constexpr uint8 USRMODE = 0x10;
constexpr uint8 FIQMODE = 0x11;
constexpr uint8 IRQMODE = 0x12;
constexpr uint8 SVCMODE = 0x13;
constexpr uint8 ABTMODE = 0x17;
constexpr uint8 UNDMODE = 0x1B;
constexpr uint8 SYSMODE = 0x1F;

constexpr uint32 PSR_MODE_MASK = 0x1Fu;
constexpr uint32 PSR_T_BIT     = 1u << 5;  // Thumb state
constexpr uint32 PSR_F_BIT     = 1u << 6;  // FIQ masked
constexpr uint32 PSR_I_BIT     = 1u << 7;  // IRQ masked

// Status-register access. These must be inlined into their caller: changing
// the mode swaps sp and lr, so an out-of-line helper could not return.
__attribute__((always_inline)) inline uint32 get_cpsr()
{
    uint32 psr;
    asm volatile("mrs %0, cpsr" : "=r"(psr));
    return psr;
}

__attribute__((always_inline)) inline void set_cpsr_c(uint32 psr)
{
    asm volatile("msr cpsr_c, %0" : : "r"(psr) : "memory", "cc");
}

__attribute__((always_inline)) inline uint8 GET_OPMODE()
{
    return static_cast<uint8>(get_cpsr() & PSR_MODE_MASK);
}

__attribute__((always_inline)) inline void SET_OPMODE(uint8 mode)
{
    set_cpsr_c((get_cpsr() & ~PSR_MODE_MASK) | (mode & PSR_MODE_MASK));
}

// 1 masks the IRQ line at the core, 0 unmasks it.
__attribute__((always_inline)) inline void SET_IRQFLAG(uint8 masked)
{
    uint32 psr = get_cpsr() & ~PSR_I_BIT;
    set_cpsr_c(masked ? psr | PSR_I_BIT : psr);
}

// 1 masks the FIQ line at the core, 0 unmasks it.
__attribute__((always_inline)) inline void SET_FIQFLAG(uint8 masked)
{
    uint32 psr = get_cpsr() & ~PSR_F_BIT;
    set_cpsr_c(masked ? psr | PSR_F_BIT : psr);
}

extern "C" {

// Clock frequencies, Hz: CLKIN until sys_init has set the PLL.
extern uint32 mclk;
extern uint32 clk_normal;
extern uint32 clk_slow;

void sys_init(void);
void sleep(void);
void* getmem(uint32 nbytes);

// Start-up steps, kept separate so that each can be exercised on its own.
void sys_recovery(void);
void port_init(void);
void install_dummy_isr(void);
void show_sys_info(void);

// Reports the fault on the console, then blinks `code` on the display and
// both LEDs until reset.
[[noreturn]] void fatalerror(uint8 code, const char* msg, uint32 addr);

// The default handlers that sys_init puts in every slot of the handler
// table; a driver releasing its interrupt puts its own back.
void isr_SWI_dummy(void);
void isr_UNDEF_dummy(void);
void isr_IRQ_dummy(void);
void isr_FIQ_dummy(void);
void isr_PABORT_dummy(void);
void isr_DABORT_dummy(void);
void isr_ADC_dummy(void);
void isr_RTC_dummy(void);
void isr_UTXD1_dummy(void);
void isr_UTXD0_dummy(void);
void isr_SIO_dummy(void);
void isr_IIC_dummy(void);
void isr_URXD1_dummy(void);
void isr_URXD0_dummy(void);
void isr_TIMER5_dummy(void);
void isr_TIMER4_dummy(void);
void isr_TIMER3_dummy(void);
void isr_TIMER2_dummy(void);
void isr_TIMER1_dummy(void);
void isr_TIMER0_dummy(void);
void isr_UERR01_dummy(void);
void isr_WDT_dummy(void);
void isr_BDMA1_dummy(void);
void isr_BDMA0_dummy(void);
void isr_ZDMA1_dummy(void);
void isr_ZDMA0_dummy(void);
void isr_TICK_dummy(void);
void isr_PB_dummy(void);
void isr_ETHERNET_dummy(void);
void isr_TS_dummy(void);
void isr_KEYPAD_dummy(void);
void isr_USB_dummy(void);

}  // extern "C"
