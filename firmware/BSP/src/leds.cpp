#include "leds.h"

#include "power.h"
#include "s3c44b0x.h"

namespace {

// LEFT_LED on PB9, RIGHT_LED on PB10; a pin at 0 lights its LED. The LEDs
// keep no state of their own: PDATB is read back.
constexpr uint32 LED_PIN_SHIFT = 9;
constexpr uint32 LED_PINS = static_cast<uint32>(LEFT_LED | RIGHT_LED) << LED_PIN_SHIFT;

constexpr uint32 pins(uint8 led) { return static_cast<uint32>(led) << LED_PIN_SHIFT; }

static_assert(LED_PINS == 0x600, "PB9 and PB10");

}  // namespace

extern "C" {

void leds_init(void)
{

    power_on(GPIO);
    reg32(PCONB) = reg32(PCONB) & ~LED_PINS;  // outputs
    led_off(RIGHT_LED);
    led_off(LEFT_LED);
}

void led_on(uint8 led)
{
    reg32(PDATB) = reg32(PDATB) & ~pins(led);
}

void led_off(uint8 led)
{
    reg32(PDATB) = reg32(PDATB) | pins(led);
}

void led_toggle(uint8 led)
{
    reg32(PDATB) = reg32(PDATB) ^ pins(led);
}

uint8 led_status(uint8 led)
{
    return (reg32(PDATB) & pins(led)) == 0 ? 1 : 0;
}

}  // extern "C"
