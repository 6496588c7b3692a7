// I/O ports A to G of the S3C44B0X, with the external interrupt controls.
//
// Modelled: every control, data and pull-up register, read back as stored,
// with PDATn reads that return the output latch on output pins and the pin
// level elsewhere. Pin levels come from the board through set_input_pin()
// and default to high (the board's inputs are active low and pulled up).
// Outputs are reported to the board through on_output whenever the level or
// direction of a driven pin changes. EXTINTPND bits clear when written with 1;
// the shared request of EINT4-7 (source PB, bit 21) follows them as a level.
//
// Not modelled: pull-up resistors acting on the levels (PUPn and SPUCR are
// stored only), edge and level detection of the external interrupt pins
// (EXTINT is stored; nothing sets EXTINTPND yet), and the alternate functions
// of the pins, whose levels read as the board drives them (high unless set).
//
// Reset values chosen as on the chip: port A on its address functions
// (PCONA 0x3FF), port B on its bus functions (PCONB 0x7FF; port B has no
// input mode, and all-outputs would light the board's active-low LEDs),
// ports C to G all inputs (PCON 0), data latches 0, pull-ups enabled (PUP 0),
// SPUCR 0, EXTINT 0, EXTINTPND 0.
#pragma once
#include <array>
#include <functional>

#include "device.h"

namespace sim {

class Ports : public Device {
public:
    enum Reg : uint32_t {
        PCONA = 0x00,
        PDATA = 0x04,
        PCONB = 0x08,
        PDATB = 0x0C,
        PCONC = 0x10,
        PDATC = 0x14,
        PUPC = 0x18,
        PCOND = 0x1C,
        PDATD = 0x20,
        PUPD = 0x24,
        PCONE = 0x28,
        PDATE = 0x2C,
        PUPE = 0x30,
        PCONF = 0x34,
        PDATF = 0x38,
        PUPF = 0x3C,
        PCONG = 0x40,
        PDATG = 0x44,
        PUPG = 0x48,
        SPUCR = 0x4C,
        EXTINT = 0x50,
        EXTINTPND = 0x54,
    };
    static constexpr uint32_t kBase = 0x01D20000;
    static constexpr uint32_t kSize = 0x58;
    static constexpr unsigned kClockBit = 10;
    static constexpr unsigned kEint4567Bit = 21;
    enum Port { A, B, C, D, E, F, G, kPorts };

    explicit Ports(DeviceHost &host);

    uint32_t reg(uint32_t offset) const;
    // Level the board drives onto an input pin.
    void set_input_pin(int port, unsigned pin, bool level);
    // Levels seen on the port's pins (outputs driven by the latch).
    uint32_t pin_levels(int port) const;
    // Pins of the port configured as outputs.
    uint32_t output_mask(int port) const;
    // The driven pins of `port` changed: their levels and which pins drive.
    std::function<void(int port, uint32_t levels, uint32_t outputs)> on_output;

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, uint32_t value, unsigned width) override;
    void reset() override;
    void save(StateWriter &out) const override;
    bool load(StateReader &in) override;

private:
    void update_irq();
    void notify_outputs();
    static uint32_t pin_mask(int port);

    std::array<uint32_t, kPorts> pcon_{};
    std::array<uint32_t, kPorts> latch_{};
    std::array<uint32_t, kPorts> pup_{};   // ports C..G only
    std::array<uint32_t, kPorts> inputs_{};
    uint32_t spucr_ = 0;
    uint32_t extint_ = 0;
    uint32_t extintpnd_ = 0;
    bool irq_level_ = false;
    std::array<uint32_t, kPorts> shown_levels_{};   // last reported to on_output
    std::array<uint32_t, kPorts> shown_outputs_{};
};

}  // namespace sim
