#include "system.h"

#include "s3c44b0x.h"
#include "s3cev40.h"
#include "segs.h"
#include "uart.h"

// Link symbols: each one's address is its value.
extern "C" {
extern char _code_start[];
extern char _code_end[];
extern char _code_size[];
extern char _data_start[];
extern char _data_end[];
extern char _data_size[];
extern char _total_size[];
extern char _image_end[];
}

namespace {

inline uint32 link_value(const char* sym)
{
    return reinterpret_cast<uint32>(sym);
}

// PLL: Fout = (MDIV + 8) * Fin / ((PDIV + 2) * 2^SDIV).
constexpr uint32 PLL_MDIV = 0x38;
constexpr uint32 PLL_PDIV = 2;
constexpr uint32 PLL_SDIV = 1;
constexpr uint32 PLLCON_64MHZ = (PLL_MDIV << 12) | (PLL_PDIV << 4) | PLL_SDIV;
constexpr uint32 CLK_64MHZ = (PLL_MDIV + 8) * CLKIN / ((PLL_PDIV + 2) << PLL_SDIV);
static_assert(PLLCON_64MHZ == 0x38021 && CLK_64MHZ == 64000000, "PLL at 64 MHz");

constexpr uint32 LOCKTIME_MAX = 0xFFF;  // longest PLL lock wait

// Slow mode: CLKIN / (2 * divider).
constexpr uint32 CLKSLOW_DIV = 8;
constexpr uint32 CLK_SLOW = CLKIN / (2 * CLKSLOW_DIV);
static_assert(CLK_SLOW == 500000, "slow clock");

constexpr uint32 CLKCON_ALL_ON = 0x7FF8;  // every peripheral clock; idle, sleep and stop clear

constexpr uint32 SBUSCON_BOARD = 0x8000001B;  // bus-master priorities of the board
constexpr uint32 SYSCFG_CACHE_OFF = 0;
constexpr uint32 I_PMST_BOARD = 0x1F1B;       // interrupt priorities: fixed order by source number
constexpr uint32 I_PSLV_BOARD = 0x1B1B1B1B;
constexpr uint32 INTMOD_ALL_IRQ = 0;
constexpr uint32 ALL_BITS = 0xFFFFFFFF;
constexpr uint32 INTCON_VECTORED_IRQ = 0x1;   // vectored IRQ, IRQ line on, FIQ line off

// I/O ports, written twice: a neutral configuration, then the board's.
struct Port_write {
    uint32 reg;
    uint32 value;
};

constexpr Port_write ports_neutral[] = {
    {PDATA, 0xFFFFFFFF}, {PCONA, 0xFE},
    {PDATB, 0xFFFFFFFF}, {PCONB, 0x14F},
    {PDATC, 0xFFFFFFFF}, {PCONC, 0x55555555}, {PUPC, 0xFFFFFFFF},
    {PDATD, 0xFFFFFFFF}, {PCOND, 0x5555}, {PUPD, 0xFFFFFFFF},
    {PDATE, 0xFFFFFFFF}, {PCONE, 0x15555}, {PUPE, 0xFFFFFFFF},
    {PDATF, 0xFFFFFFFF}, {PCONF, 0x2555}, {PUPF, 0xFFFFFFFF},
    {PDATG, 0xFFFFFFFF}, {PCONG, 0x5555}, {PUPG, 0xFFFFFFFF},
    {SPUCR, 7},
    {EXTINT, 0x22222222},
};

// Final: PB9/PB10 outputs (the LEDs), PE1/PE2 on UART0, port D on the LCD.
constexpr Port_write ports_board[] = {
    {PDATA, 0xFFFFFFFF}, {PCONA, 0xFE},
    {PDATB, 0xFFFFFFFF}, {PCONB, 0x14F},
    {PDATC, 0xFFFFFFFF}, {PCONC, 0x5FF555FF}, {PUPC, 0x94FB},
    {PDATD, 0xFFFFFFFF}, {PCOND, 0xAAAA}, {PUPD, 0xFF},
    {PDATE, 0xFFFFFFFF}, {PCONE, 0x255A9}, {PUPE, 0xFB},
    {PDATF, 0xFFFFFFFF}, {PCONF, 0x251A}, {PUPF, 0x74},
    {PDATG, 0xFFFFFFFF}, {PCONG, 0xF5FF}, {PUPG, 0x30},
    {SPUCR, 7},
    {EXTINT, 0x22000220},
};

static_assert((ports_board[3].value & 0x600) == 0, "LED pins are outputs");
static_assert((ports_board[11].value & 0x3C) == 0x28, "PE1 and PE2 on UART0");

// The fault report's blink: the LED pins as outputs, both lit or both dark.
constexpr uint32 PCONB_FAULT = 0x14F;
constexpr uint32 PDATB_LEDS_ON = 0;
constexpr uint32 PDATB_LEDS_OFF = 0x600;
constexpr uint8 SEGS_BLANK = 0xFF;
// Passes of the blink's half period. Not the calibrated delay: a fault can
// come before the delay has been calibrated.
constexpr uint32 BLINK_PASSES = 100000;

void blink_wait()
{
    for (volatile uint32 i = 0; i < BLINK_PASSES; i = i + 1)
        ;
}

void put_kb_and_bytes(uint32 bytes)
{
    uart0_putint(static_cast<int32>(bytes / 1024));
    uart0_puts("KB (");
    uart0_putint(static_cast<int32>(bytes));
}

}  // namespace

extern "C" {

uint32 mclk = CLKIN;
uint32 clk_normal = CLKIN;
uint32 clk_slow = CLKIN;

// Next free address of getmem's heap; it only grows.
void* heap_base = _image_end;

// Built without a frame pointer: sys_recovery moves this frame (and main's)
// to the SVC stack, and only sp-relative frames survive the move unchanged.
__attribute__((optimize("omit-frame-pointer"))) void sys_init(void)
{

    reg32(WTCON) = 0;
    reg32(INTMSK) = ALL_BITS;
    if (GET_OPMODE() != SVCMODE)
        sys_recovery();

    reg32(LOCKTIME) = LOCKTIME_MAX;
    reg32(PLLCON) = PLLCON_64MHZ;
    clk_normal = CLK_64MHZ;
    reg32(CLKSLOW) = CLKSLOW_DIV;
    clk_slow = CLK_SLOW;
    reg32(CLKCON) = CLKCON_ALL_ON;
    mclk = clk_normal;

    reg32(SBUSCON) = SBUSCON_BOARD;
    reg32(SYSCFG) = SYSCFG_CACHE_OFF;

    reg32(I_PMST) = I_PMST_BOARD;
    reg32(I_PSLV) = I_PSLV_BOARD;
    reg32(INTMOD) = INTMOD_ALL_IRQ;
    install_dummy_isr();
    reg32(EXTINTPND) = ALL_BITS;
    reg32(I_ISPC) = ALL_BITS;
    reg32(INTCON) = INTCON_VECTORED_IRQ;
    SET_IRQFLAG(0);
    SET_FIQFLAG(1);

    port_init();
    segs_init();
    uart0_init();
    show_sys_info();
}

__attribute__((noinline)) void port_init(void)
{
    for (const Port_write& w : ports_neutral)
        reg32(w.reg) = w.value;
    for (const Port_write& w : ports_board)
        reg32(w.reg) = w.value;
}

// The core stops while the idle bit is set and resumes at the next interrupt.
void sleep(void)
{
    reg32(CLKCON) = reg32(CLKCON) | CLKCON_IDLE;
    reg32(CLKCON) = reg32(CLKCON) & ~CLKCON_IDLE;
}

// No free and no limit check: the caller must stay below the stacks.
void* getmem(uint32 nbytes)
{
    uint32 p = (reinterpret_cast<uint32>(heap_base) + 3) & ~3u;
    heap_base = reinterpret_cast<void*>(p + nbytes);
    return reinterpret_cast<void*>(p);
}

[[noreturn]] void fatalerror(uint8 code, const char* msg, uint32 addr)
{
    uart0_puts("\n\n*** ERROR FATAL: ");
    uart0_puts(msg);
    uart0_puts("\n*** DIRECCION: 0x");
    uart0_puthex(addr);

    reg32(PCONB) = PCONB_FAULT;
    for (;;) {
        segs_putchar(code);
        reg32(PDATB) = PDATB_LEDS_ON;
        blink_wait();
        reg8(SEGS) = SEGS_BLANK;
        reg32(PDATB) = PDATB_LEDS_OFF;
        blink_wait();
    }
}

}  // extern "C"

// The default handlers. Each one is entered as if the processor had vectored
// to it, so lr is still the exception's return address and must be read
// before anything can change it; hence a naked routine written out in full
// (a compiled interrupt handler already adjusts lr in its prologue). It
// saves the registers it uses, then reports the faulting address: lr minus
// what the processor added for that kind of entry. fatalerror never returns.
#define DUMMY_ISR(src, code, back)                                                 \
    extern "C" __attribute__((naked)) void isr_##src##_dummy(void)           \
    {                                                                              \
        asm(".pushsection .rodata.isr_" #src "_dummy, \"a\", %progbits\n"           \
            "1:     .asciz  \"ejecutando isr_" #src "_dummy\"\n"                    \
            "       .popsection\n"                                                 \
            "       stmfd   sp!, {r0-r3, r12, lr}\n"                               \
            "       mov     r0, #" #code "\n"                                      \
            "       ldr     r1, =1b\n"                                             \
            "       sub     r2, lr, #" #back "\n"                                  \
            "       bl      fatalerror\n"                                          \
            "       .ltorg\n");                                                    \
    }

// Codes: 0-5 processor exceptions, 6 push buttons, 7 keypad, 8 UART0
// receive, 9 UART0 transmit, A clock, B converter or touch screen, C UART1,
// IIC or UART errors, D DMA, E timers and watchdog, F serial I/O, Ethernet
// or USB.
DUMMY_ISR(SWI, 0, 0)
DUMMY_ISR(UNDEF, 1, 0)
DUMMY_ISR(IRQ, 2, 4)
DUMMY_ISR(FIQ, 3, 4)
DUMMY_ISR(PABORT, 4, 4)
DUMMY_ISR(DABORT, 5, 8)
DUMMY_ISR(ADC, 11, 4)
DUMMY_ISR(RTC, 10, 4)
DUMMY_ISR(UTXD1, 12, 4)
DUMMY_ISR(UTXD0, 9, 4)
DUMMY_ISR(SIO, 15, 4)
DUMMY_ISR(IIC, 12, 4)
DUMMY_ISR(URXD1, 12, 4)
DUMMY_ISR(URXD0, 8, 4)
DUMMY_ISR(TIMER5, 14, 4)
DUMMY_ISR(TIMER4, 14, 4)
DUMMY_ISR(TIMER3, 14, 4)
DUMMY_ISR(TIMER2, 14, 4)
DUMMY_ISR(TIMER1, 14, 4)
DUMMY_ISR(TIMER0, 14, 4)
DUMMY_ISR(UERR01, 12, 4)
DUMMY_ISR(WDT, 14, 4)
DUMMY_ISR(BDMA1, 13, 4)
DUMMY_ISR(BDMA0, 13, 4)
DUMMY_ISR(ZDMA1, 13, 4)
DUMMY_ISR(ZDMA0, 13, 4)
DUMMY_ISR(TICK, 10, 4)
DUMMY_ISR(PB, 6, 4)
DUMMY_ISR(ETHERNET, 15, 4)
DUMMY_ISR(TS, 11, 4)
DUMMY_ISR(KEYPAD, 7, 4)
DUMMY_ISR(USB, 15, 4)

extern "C" {

// pISR_RESET and the reserved slot belong to the boot code.
__attribute__((noinline)) void install_dummy_isr(void)
{
    isr_slot(pISR_SWI) = isr_SWI_dummy;
    isr_slot(pISR_UNDEF) = isr_UNDEF_dummy;
    isr_slot(pISR_IRQ) = isr_IRQ_dummy;
    isr_slot(pISR_FIQ) = isr_FIQ_dummy;
    isr_slot(pISR_PABORT) = isr_PABORT_dummy;
    isr_slot(pISR_DABORT) = isr_DABORT_dummy;
    isr_slot(pISR_ADC) = isr_ADC_dummy;
    isr_slot(pISR_RTC) = isr_RTC_dummy;
    isr_slot(pISR_UTXD1) = isr_UTXD1_dummy;
    isr_slot(pISR_UTXD0) = isr_UTXD0_dummy;
    isr_slot(pISR_SIO) = isr_SIO_dummy;
    isr_slot(pISR_IIC) = isr_IIC_dummy;
    isr_slot(pISR_URXD1) = isr_URXD1_dummy;
    isr_slot(pISR_URXD0) = isr_URXD0_dummy;
    isr_slot(pISR_TIMER5) = isr_TIMER5_dummy;
    isr_slot(pISR_TIMER4) = isr_TIMER4_dummy;
    isr_slot(pISR_TIMER3) = isr_TIMER3_dummy;
    isr_slot(pISR_TIMER2) = isr_TIMER2_dummy;
    isr_slot(pISR_TIMER1) = isr_TIMER1_dummy;
    isr_slot(pISR_TIMER0) = isr_TIMER0_dummy;
    isr_slot(pISR_UERR01) = isr_UERR01_dummy;
    isr_slot(pISR_WDT) = isr_WDT_dummy;
    isr_slot(pISR_BDMA1) = isr_BDMA1_dummy;
    isr_slot(pISR_BDMA0) = isr_BDMA0_dummy;
    isr_slot(pISR_ZDMA1) = isr_ZDMA1_dummy;
    isr_slot(pISR_ZDMA0) = isr_ZDMA0_dummy;
    isr_slot(pISR_TICK) = isr_TICK_dummy;
    isr_slot(pISR_PB) = isr_PB_dummy;
    isr_slot(pISR_ETHERNET) = isr_ETHERNET_dummy;
    isr_slot(pISR_TS) = isr_TS_dummy;
    isr_slot(pISR_KEYPAD) = isr_KEYPAD_dummy;
    isr_slot(pISR_USB) = isr_USB_dummy;
}

__attribute__((noinline)) void show_sys_info(void)
{
    static const char* const mode_names[] = {"USR", "FIQ", "IRQ", "SVC"};
    uint32 psr = get_cpsr();
    uint32 mode = psr & PSR_MODE_MASK;

    uart0_puts("*******************************************\n");
    uart0_puts("\nKivra Firmware 0.01");
    uart0_puts("\nCompilado: ");
    uart0_puts(__DATE__);
    uart0_puts(" (");
    uart0_puts(__TIME__);
    uart0_puts(")");
    uart0_puts("\n- Compilador ......... GCC ");
    uart0_puts(__VERSION__);
    uart0_puts("\n- Plataforma ......... Embest S3CEV40");
    uart0_puts("\n- Procesador ......... ");
    uart0_puts(CPU);
    uart0_puts(" (ARM7TDMI)");
    uart0_puts("\n    Estado ........... ");
    uart0_puts((psr & PSR_T_BIT) ? "Thumb" : "ARM");
    uart0_puts("\n    Modo ............. ");
    if (mode >= USRMODE && mode <= SVCMODE)
        uart0_puts(mode_names[mode - USRMODE]);
    else if (mode == ABTMODE)
        uart0_puts("ABT");
    else if (mode == UNDMODE)
        uart0_puts("UND");
    else if (mode == SYSMODE)
        uart0_puts("SYS");
    uart0_puts("\n    Int. IRQ ......... ");
    uart0_puts((psr & PSR_I_BIT) ? "Deshabilitadas" : "Habilitadas");
    uart0_puts("\n    Int. FIQ ......... ");
    uart0_puts((psr & PSR_F_BIT) ? "Deshabilitadas" : "Habilitadas");
    uart0_puts("\n- Frecuencia ......... ");
    uart0_putint(static_cast<int32>(mclk / 1000000));
    uart0_puts(" MHz");
    uart0_puts("\n- Memoria Cache ...... ");
    switch ((reg32(SYSCFG) & SYSCFG_CACHE_MASK) >> SYSCFG_CACHE_SHIFT) {
    case 0: uart0_puts("Deshabilitada"); break;
    case 1: uart0_puts("4 KB"); break;
    case 3: uart0_puts("8 KB"); break;
    default: break;  // 2: reserved, nothing shown
    }
    uart0_puts("\n- Memoria ROM ........ ");
    uart0_putint(static_cast<int32>(ROM_SIZE / (1024 * 1024)));
    uart0_puts(" MB");
    uart0_puts("\n- Memoria RAM ........ ");
    uart0_putint(static_cast<int32>(RAM_SIZE / (1024 * 1024)));
    uart0_puts(" MB");
    uart0_puts("\n- Consola ............ UART0 (");
    uart0_puts("por pooling)\n");

    uint32 total = link_value(_total_size);
    uart0_puts("\nMemoria total usada: ");
    put_kb_and_bytes(total);
    uart0_puts(" B, ");
    uart0_putint(static_cast<int32>(total * 100 / RAM_SIZE));
    uart0_puts("%)");

    uart0_puts("\n- Programa ........... ");
    put_kb_and_bytes(link_value(_code_size));
    uart0_puts(" B)");
    uart0_puts("\n    Dir. de inicio ... 0x");
    uart0_puthex(link_value(_code_start));
    uart0_puts("\n    Dir. de fin ...... 0x");
    uart0_puthex(link_value(_code_end) - 1);

    uart0_puts("\n- Datos globales ..... ");
    put_kb_and_bytes(link_value(_data_size));
    uart0_puts(" B)");
    uart0_puts("\n    Dir. de inicio ... 0x");
    uart0_puthex(link_value(_data_start));
    uart0_puts("\n    Dir. de fin ...... 0x");
    uart0_puthex(link_value(_image_end) - 1);
    uart0_puts("\n\n*******************************************\n");
}

}  // extern "C"
