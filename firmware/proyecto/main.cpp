// Start-up of the kiosk and its endless sleep-and-dispatch loop.
#include "kernelcoop.h"
#include "keypad.h"
#include "lcd.h"
#include "leds.h"
#include "proyecto.h"
#include "rtc.h"
#include "segs.h"
#include "setup.h"
#include "system.h"
#include "tasks.h"
#include "timers.h"
#include "ts.h"
#include "uart.h"

// Entered from the boot code with no start-up code before it, in any of the
// SVC, FIQ, IRQ, abort or undefined modes (sys_init moves to SVC). It never
// returns. No frame pointer: sys_init may move this frame to the SVC stack,
// and a saved frame pointer would still point into the stack left behind.
__attribute__((optimize("omit-frame-pointer"))) int main(void)
{
    // Nothing here may enable an interrupt before timer0_open_tick: the
    // handler table holds only dummy handlers until then.
    sys_init();
    leds_init();
    segs_init();
    uart0_init();
    rtc_init();
    timers_init();
    keypad_init();
    lcd_init();
    ts_init();  // waits for the operator to calibrate; leaves the LCD off
    lcd_on();
    ts_on();
    setup();  // waits for the operator's time and date on the console

    // Slot order is dispatch order: on every tenth tick the input tasks run
    // before mainTask sees their mailboxes, and the output tasks after it, so
    // a request is served in the same dispatch that raised it.
    scheduler_init();
    create_task(tsScanTask, INPUT_TASK_PERIOD);
    create_task(keypad_task, INPUT_TASK_PERIOD);
    create_task(coinsAcceptorTask, INPUT_TASK_PERIOD);
    create_task(mainTask, MAIN_TASK_PERIOD);
    create_task(coinsMoverTask, OUTPUT_TASK_PERIOD);
    create_task(clockTask, OUTPUT_TASK_PERIOD);
    create_task(ticketPrinterTask, OUTPUT_TASK_PERIOD);
    create_task(deliver_entry_task, DELIVER_TASK_PERIOD);
    // Every task starts with its tick count at 0 here, so all run in phase.
    timer0_open_tick(scheduler, TICKS_PER_SEC);
    for (;;) {
        sleep();
        dispacher();
    }
}
