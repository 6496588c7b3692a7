// The board's wiring between device models: what each model sees of the
// others. Kept apart so that the board's layout reads in one place.
#include "adc.h"
#include "keypad.h"
#include "leds.h"
#include "evaluation_board.h"
#include "ports.h"
#include "ts.h"

namespace sim {

void Board::connect_devices()
{
    // Driven pins: the LEDs hang on PB9 and PB10, the touch panel's drive
    // lines on PE4-PE7.
    ports_->on_output = [this](int port, uint32_t levels, uint32_t outputs) {
        if (port == Ports::B) leds_->port_b(levels, outputs);
        if (port == Ports::E) touch_->port_e(levels, outputs);
    };
    // Inputs of port G: the keypad's any-key line on PG1 (EINT1), the touch
    // panel's detection line on PG2 (EINT2).
    keypad_->on_any_key = [this](bool level) { ports_->set_input_pin(Ports::G, 1, level); };
    touch_->on_detect = [this](bool level) { ports_->set_input_pin(Ports::G, 2, level); };
    // The panel's two sense lines on ADC inputs 0 (y) and 1 (x); the other
    // inputs read what the host set.
    adc_->input = [this](unsigned ch) -> uint16_t {
        if (ch == TouchPanel::kXInput || ch == TouchPanel::kYInput) return touch_->adc_input(ch);
        return adc_->fixed_input(ch);
    };
}

}  // namespace sim
