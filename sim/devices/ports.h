// I/O ports A to G of the S3C44B0X, with the external interrupt controls.
//
// Modelled: every control, data and pull-up register, read back as stored,
// with PDATn reads that return the output latch on output pins and the pin
// level elsewhere. Pin levels come from the board through set_input_pin()
// and default to high (the board's inputs are active low and pulled up).
// Outputs are reported to the board through on_output whenever the level or
// direction of a driven pin changes. The external interrupt lines EINT0-7 on
// PG0-PG7: while a pin's PCONG field is 11, its EXTINT field (bits 4n+2..4n)
// decides what requests an interrupt: 000 a low level, 001 a high level, 01x
// a falling edge, 10x a rising edge, 11x both edges. EINT0-3 have an
// interrupt line each (eint_irq[n], wired to the controller's EINTn; on the
// board EINT1 is the keypad and EINT2 the touch panel): an edge as a pulse,
// a level as a level request. EINT4-7 set their EXTINTPND bits 0-3 instead,
// which clear when written with 1 (and set again at once while a level
// request holds); their shared line (eint4567_irq) follows those bits as a
// level.
//
// Not modelled: pull-up resistors acting on the levels (PUPn and SPUCR are
// stored only), the filtering of the external interrupt pins (every change
// of level the board reports is an edge, however short), and the other
// alternate functions of the pins, whose levels read as the board drives
// them (high unless set).
//
// Readings chosen:
// - Edges are detected on the levels the board reports, while the pin is on
//   its EINT function; changing PCONG or EXTINT makes no edge, but a level
//   trigger is re-evaluated at once. Detection does not depend on the GPIO
//   clock (the chip wakes from STOP on these lines).
// - Reset values as on the chip: port A on its address functions (PCONA
//   0x3FF), port B on its bus functions (PCONB 0x7FF; port B has no input
//   mode, and all-outputs would light the board's active-low LEDs), ports C
//   to G all inputs (PCON 0), data latches 0, pull-ups enabled (PUP 0),
//   SPUCR 0, EXTINT 0, EXTINTPND 0. A reset reports every port's outputs to
//   on_output afresh, whether or not they changed.
#pragma once
#include <array>

#include "device.h"
#include "hooks.h"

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
    static constexpr int kEintLines = 8;
    enum Port { A, B, C, D, E, F, G, kPorts };

    // PCONA, PCONB: one bit per pin, 0 output, 1 the pin's function.
    // PCONC-PCONE, PCONG, and PCONF for PF0-PF4: two bits per pin (pin n at
    // [2n+1:2n]), 00 input, 01 output, 10 and 11 functions (PCONG 11 is
    // EINTn). PCONF for PF5-PF8: three bits per pin from bit 10, 001 output.
    static constexpr RegField PCON_PIN(unsigned pin) { return {2 * pin, 2}; }
    static constexpr RegField PCONF_PIN_HIGH(unsigned pin) { return {10 + 3 * (pin - 5), 3}; }
    static constexpr unsigned PCONF_FIRST_WIDE_PIN = 5;
    static constexpr RegField PCONF_BITS{0, 22};
    static constexpr uint32_t PCON_OUTPUT = 1;
    static constexpr uint32_t PCONG_EINT = 3;
    // SPUCR: [2] HZ@STOP, [1] SPUCR1 and [0] SPUCR0, the data bus pull-ups
    // (stored only).
    static constexpr RegField SPUCR_BITS{0, 3};
    // EXTINT: EINTn's trigger in [4n+2:4n]: 000 low level, 001 high level,
    // 01x falling edge, 10x rising edge, 11x both edges.
    static constexpr RegField EXTINT_EINT(int n) { return {4u * static_cast<unsigned>(n), 3}; }
    static constexpr uint32_t EXTINT_LOW_LEVEL = 0, EXTINT_HIGH_LEVEL = 1, EXTINT_FALLING = 2,
                              EXTINT_RISING = 4, EXTINT_BOTH = 6;
    static constexpr uint32_t EXTINT_BITS = 0x77777777;  // every trigger field
    // EXTINTPND: [3:0] EINT7-EINT4 pending (bit n - 4 for EINTn).
    static constexpr RegField EXTINTPND_BITS{0, 4};

    // EINT0-EINT3: one line each; a pulse for an edge, a level request for
    // a level trigger.
    IrqLine eint_irq[4];
    // EINT4-EINT7, shared: high while an EXTINTPND bit is set.
    IrqLine eint4567_irq;

    explicit Ports(DeviceHost &host);

    uint32_t reg(uint32_t offset) const;
    // Level the board drives onto an input pin.
    void set_input_pin(int port, unsigned pin, bool level);
    // Levels seen on the port's pins (outputs driven by the latch).
    uint32_t pin_levels(int port) const;
    // Pins of the port configured as outputs.
    uint32_t output_mask(int port) const;
    // The driven pins of `port` changed: their levels and which pins drive.
    Signal<int /*port*/, uint32_t /*levels*/, uint32_t /*outputs*/> on_output;

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, uint32_t value, unsigned width) override;
    // Every register: pins move only when the board drives them (at a
    // model's event or from the host), everything else only on writes.
    vtime read_stable_until(uint32_t) const override { return kNever; }
    void reset() override;
    void save(StateWriter &out) const override;
    bool load(StateReader &in) override;
    template <class V> void visit_state(V &v);

private:
    void update_irq();
    void notify_outputs(bool all = false);
    // EINTn: whether its pin is on the EINT function, and its trigger field.
    bool eint_pin(int n) const { return PCON_PIN(static_cast<unsigned>(n)).get(pcon_[G]) == PCONG_EINT; }
    uint32_t eint_mode(int n) const { return EXTINT_EINT(n).get(extint_); }
    void eint_edge(int n, bool was, bool now);
    void eint_request(int n);
    void update_eint_levels();
    static uint32_t pin_mask(int port);
    uint32_t outputs_of(int port) const;  // from PCONn
    void refresh_outputs();

    std::array<uint32_t, kPorts> pcon_{};
    std::array<uint32_t, kPorts> latch_{};
    std::array<uint32_t, kPorts> pup_{};   // ports C..G only
    std::array<uint32_t, kPorts> inputs_{};
    uint32_t spucr_ = 0;
    uint32_t extint_ = 0;
    uint32_t extintpnd_ = 0;
    bool irq_level_ = false;
    uint32_t eint_levels_ = 0;  // EINT0-3 level requests now raised
    std::array<uint32_t, kPorts> shown_levels_{};   // last reported to on_output
    std::array<uint32_t, kPorts> shown_outputs_{};
    std::array<uint32_t, kPorts> outputs_{};  // output_mask() of each port, kept with PCONn
};

}  // namespace sim
