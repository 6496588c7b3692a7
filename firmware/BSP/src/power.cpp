#include "power.h"

#include "s3c44b0x.h"

namespace {

constexpr uint32 bit(uint8 device) { return 1u << device; }

// Peripherals whose clock also needs the I/O ports and the BDMA block.
constexpr uint32 NEEDS_GPIO_AND_BDMA = bit(TIMER) | bit(SIO) | bit(LCD) | bit(UART0) | bit(UART1) |
                                       bit(ADC) | bit(IIC) | bit(IIS);
// GPIO and RTC need only the BDMA block.
constexpr uint32 NEEDS_BDMA = bit(GPIO) | bit(RTC);
// While any of these runs, the BDMA clock must stay on.
constexpr uint32 BDMA_USERS = NEEDS_GPIO_AND_BDMA | NEEDS_BDMA;

static_assert(BDMA_USERS == 0x7F68, "devices 3, 5, 6, 8 ... 14");

// Bits 0-2 of CLKCON are the chip's stop, sleep and idle controls, not devices.
constexpr bool is_device(uint8 device) { return device >= TIMER && device <= IIS; }

}  // namespace

extern "C" {

void power_on(uint8 device)
{
    if (!is_device(device))
        return;
    uint32 on = bit(device);
    if (NEEDS_GPIO_AND_BDMA & on)
        on |= bit(GPIO) | bit(BDMA);
    else if (NEEDS_BDMA & on)
        on |= bit(BDMA);
    reg32(CLKCON) = reg32(CLKCON) | on;
}

// GPIO is never switched off as a side effect. Switching BDMA off by its own
// number ignores the devices that still need it.
void power_off(uint8 device)
{
    if (!is_device(device))
        return;
    reg32(CLKCON) = reg32(CLKCON) & ~bit(device);
    if ((BDMA_USERS & bit(device)) && (reg32(CLKCON) & BDMA_USERS) == 0)
        reg32(CLKCON) = reg32(CLKCON) & ~bit(BDMA);
}

uint8 power_status(uint8 device)
{
    return static_cast<uint8>((reg32(CLKCON) >> device) & 1u);
}

}  // extern "C"
