// The board's interrupt wiring: every interrupt output of the chip's blocks
// reaches the controller's source that the chip documents for it, through
// the board (which notes that the lines to the core may have changed).
#include "adc.h"
#include "board.h"
#include "intc.h"
#include "ports.h"
#include "rtc.h"
#include "timers.h"
#include "uart.h"
#include "watchdog.h"

namespace kiosk_test {
namespace {

TEST(InterruptWiring, every_line_reaches_its_documented_source)
{
    Board b;
    sim::Board &m = b.m();
    // INTMSK bit numbers: BIT_ADC 0 ... BIT_TICK 20, then the board's BIT_PB
    // (EINT4-7) 21, BIT_ETHERNET (EINT3) 22, BIT_TS (EINT2) 23, BIT_KEYPAD
    // (EINT1) 24, BIT_USB (EINT0) 25.
    struct Case {
        const char *line;
        const sim::IrqLine &irq;
        unsigned source;
        bool level;
    } cases[] = {
        {"ADC", m.adc().irq, 0, false},
        {"RTC alarm", m.rtc().alarm_irq, 1, false},
        {"UART0 transmit", m.uart0().tx_irq, 3, false},
        {"UART0 receive", m.uart0().rx_irq, 7, false},
        {"timer 5", m.timers().timer_irq[5], 8, false},
        {"timer 4", m.timers().timer_irq[4], 9, false},
        {"timer 3", m.timers().timer_irq[3], 10, false},
        {"timer 2", m.timers().timer_irq[2], 11, false},
        {"timer 1", m.timers().timer_irq[1], 12, false},
        {"timer 0", m.timers().timer_irq[0], 13, false},
        {"watchdog", m.watchdog().irq, 15, false},
        {"RTC tick", m.rtc().tick_irq, 20, false},
        {"EINT4-7", m.ports().eint4567_irq, 21, true},
        {"EINT3", m.ports().eint_irq[3], 22, false},
        {"EINT2, the touch panel", m.ports().eint_irq[2], 23, false},
        {"EINT1, the keypad", m.ports().eint_irq[1], 24, false},
        {"EINT0", m.ports().eint_irq[0], 25, false},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(c.irq.connected()) << c.line;
        EXPECT_EQ(c.irq.source(), c.source) << c.line;
        // A request reaches its bit of INTPND, and only that bit.
        m.intc().write(sim::IntController::I_ISPC, 0xFFFFFFFF, 4);
        if (c.level) c.irq.set(true);
        else c.irq.pulse();
        EXPECT_EQ(m.intc().pending(), 1u << c.source) << c.line;
        if (c.level) c.irq.set(false);
    }
}

}  // namespace
}  // namespace kiosk_test
