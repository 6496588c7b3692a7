// The board's wiring between device models: what each model sees of the
// others. Kept apart so that the board's layout reads in one place.
#include "adc.h"
#include "intc.h"
#include "keypad.h"
#include "leds.h"
#include "evaluation_board.h"
#include "ports.h"
#include "rtc.h"
#include "timers.h"
#include "ts.h"
#include "uart.h"
#include "watchdog.h"

namespace sim {

void Board::connect_devices()
{
    // Driven pins: the LEDs hang on PB9 and PB10, the touch panel's drive
    // lines on PE4-PE7.
    ports_->on_output.subscribe([this](int port, uint32_t levels, uint32_t outputs) {
        if (port == Ports::B) leds_->port_b(levels, outputs);
        if (port == Ports::E) touch_->port_e(levels, outputs);
    });
    // Inputs of port G: the keypad's any-key line on PG1 (EINT1), the touch
    // panel's detection line on PG2 (EINT2).
    keypad_->on_any_key.subscribe([this](bool level) { ports_->set_input_pin(Ports::G, 1, level); });
    touch_->on_detect.subscribe([this](bool level) { ports_->set_input_pin(Ports::G, 2, level); });
    // The panel's two sense lines on ADC inputs 0 (y) and 1 (x); the other
    // inputs read what the host set.
    adc_->input = [this](unsigned ch) -> uint16_t {
        if (ch == TouchPanel::kXInput || ch == TouchPanel::kYInput) return touch_->adc_input(ch);
        return adc_->fixed_input(ch);
    };
}

// Every interrupt output of the chip's blocks, to its source of the
// interrupt controller. Requests come through irq_pulse() and irq_level(),
// which note that the lines to the core may have changed.
void Board::connect_interrupts()
{
    using S = IntController::Source;
    adc_->irq.connect(*this, S::BIT_ADC);
    rtc_->alarm_irq.connect(*this, S::BIT_RTC);
    rtc_->tick_irq.connect(*this, S::BIT_TICK);
    uart0_->tx_irq.connect(*this, S::BIT_UTXD0);
    uart0_->rx_irq.connect(*this, S::BIT_URXD0);
    static const S kTimer[Timers::kCount] = {S::BIT_TIMER0, S::BIT_TIMER1, S::BIT_TIMER2,
                                             S::BIT_TIMER3, S::BIT_TIMER4, S::BIT_TIMER5};
    for (int n = 0; n < Timers::kCount; ++n) timers_->timer_irq[n].connect(*this, kTimer[n]);
    watchdog_->irq.connect(*this, S::BIT_WDT);
    // The external interrupts; the keypad is on EINT1 (BIT_KEYPAD), the
    // touch panel on EINT2 (BIT_TS).
    static const S kEint[4] = {S::BIT_EINT0, S::BIT_EINT1, S::BIT_EINT2, S::BIT_EINT3};
    for (int n = 0; n < 4; ++n) ports_->eint_irq[n].connect(*this, kEint[n]);
    ports_->eint4567_irq.connect(*this, S::BIT_EINT4567);
}

}  // namespace sim
