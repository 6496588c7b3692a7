// Start-up of the kiosk and its endless sleep-and-dispatch loop.
#include "kernelcoop.h"
#include "leds.h"
#include "proyecto.h"
#include "segs.h"
#include "system.h"
#include "timers.h"
#include "uart.h"

// Entered from the boot code with no start-up code before it, in any of the
// SVC, FIQ, IRQ, abort or undefined modes (sys_init moves to SVC). It never
// returns. No frame pointer: sys_init may move this frame to the SVC stack,
// and a saved frame pointer would still point into the stack left behind.
__attribute__((optimize("omit-frame-pointer"))) int main(void)
{
    // The shared records, even those no task of this build touches yet.

    sys_init();
    leds_init();
    segs_init();
    uart0_init();
    // rtc_init() comes here, before the timers.
    timers_init();
    // keypad_init(), lcd_init(), ts_init() (the operator's touch calibration),
    // lcd_on(), ts_on() and setup() (the console dialog and the initial
    // values of the shared records) come here, in that order.
    scheduler_init();
    // The eight create_task calls come here: tsScanTask, keypad_task and
    // coinsAcceptorTask every 5 ticks; mainTask, coinsMoverTask, clockTask
    // and ticketPrinterTask every 10; deliver_entry_task every 200.
    timer0_open_tick(scheduler, TICKS_PER_SEC);
    for (;;) {
        sleep();
        dispacher();
    }
}
