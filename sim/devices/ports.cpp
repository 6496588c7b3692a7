/*
 * Decodes port registers into pin directions and levels, and turns changes on port G's pins into
 * interrupt requests. Guest writes are stored under each port's mask, control writes refresh the
 * cached directions, and notify_outputs() then tells the board what differs from its last report.
 * Board levels enter through set_input_pin(), which runs edge detection and then the level
 * triggers. Requests leave on individual lines for EINT0-3 and through pending bits and one shared
 * line for EINT4-7.
 */
#include "ports.h"

#include <cstdio>

namespace sim {

namespace {

// Pins per port, A to G; the register masks, the decoding loop and the bounds check on
// board-driven pins all depend on it.
constexpr unsigned kPins[Ports::kPorts] = {10, 11, 16, 8, 9, 9, 8};

// What a register offset is: the port and which register of it.
enum Kind { CON, DAT, PUP, OTHER };
struct PortSlot {
    int port;
    Kind kind;
};
PortSlot port_slot_of(uint32_t offset)
{
    switch (offset) {
    case Ports::PCONA: return {Ports::A, CON};
    case Ports::PDATA: return {Ports::A, DAT};
    case Ports::PCONB: return {Ports::B, CON};
    case Ports::PDATB: return {Ports::B, DAT};
    default: break;
    }
    // From PCONC on, each port has three consecutive words in the order of Kind, so that order
    // must not change. PDATE at 0x2C gives i = 7: 7 / 3 = 2 steps past C is E, and 7 % 3 = 1 is
    // DAT.
    if (offset >= Ports::PCONC && offset <= Ports::PUPG && (offset & 3) == 0) {
        uint32_t i = (offset - Ports::PCONC) / 4;
        return {static_cast<int>(Ports::C + i / 3), static_cast<Kind>(i % 3)};
    }
    return {-1, OTHER};
}
}  // namespace

Ports::Ports(DeviceHost &host) : Device(host, "ports", kBase, kSize) { reset(); }

// The port is not checked here, so callers must pass a valid one. Port A's 10 pins give 0x3FF.
uint32_t Ports::pin_mask(int port) { return (1u << kPins[port]) - 1; }

uint32_t Ports::output_mask(int port) const
{
    if (port < 0 || port >= kPorts) return 0;
    return outputs_[port];
}

// Every read of a data register asks for its port's outputs: they are
// decoded from PCONn once, when it changes.
void Ports::refresh_outputs()
{
    for (int p = 0; p < kPorts; ++p) outputs_[p] = outputs_of(p);
}

uint32_t Ports::outputs_of(int port) const
{
    uint32_t con = pcon_[port];
    // Ports A and B: one bit per pin, 0 = output, 1 = function.
    if (port == A || port == B) return ~con & pin_mask(port);
    uint32_t out = 0;
    for (unsigned pin = 0; pin < kPins[port]; ++pin) {
        // PF5 and up have three-bit fields, so PF6 is read from bits 15-13. Only the exact value 1
        // makes an output; function codes do not.
        uint32_t field = port == F && pin >= PCONF_FIRST_WIDE_PIN ? PCONF_PIN_HIGH(pin).get(con)
                                                                   : PCON_PIN(pin).get(con);
        if (field == PCON_OUTPUT) out |= 1u << pin;
    }
    return out;
}

uint32_t Ports::pin_levels(int port) const
{
    if (port < 0 || port >= kPorts) return 0;
    uint32_t out = output_mask(port);
    // Each bit comes from one source: latch 0x5, outputs 0x3 and inputs 0xC read as 0x1 | 0xC =
    // 0xD.
    return ((latch_[port] & out) | (inputs_[port] & ~out)) & pin_mask(port);
}

void Ports::set_input_pin(int port, unsigned pin, bool level)
{
    if (port < 0 || port >= kPorts || pin >= kPins[port]) {
        guest_error("board drives a pin that does not exist");
        return;
    }
    // The old level is taken before the update because edge detection compares the two. The input
    // is stored even while the pin is an output, and shows once the pin stops driving.
    bool was = (inputs_[port] >> pin) & 1;
    if (level) inputs_[port] |= 1u << pin;
    else inputs_[port] &= ~(1u << pin);
    if (port == G && was != level) {
        eint_edge(static_cast<int>(pin), was, level);
        update_eint_levels();
    }
}

// ---- interrupt line -------------------------------------------------------

void Ports::update_irq()
{
    bool level = EXTINTPND_BITS.get(extintpnd_) != 0;
    if (level == irq_level_) return;
    irq_level_ = level;
    eint4567_irq.set(level);
}

// A pin on its EINT function is no output: the detector sees the level the
// board drives.
void Ports::eint_edge(int n, bool was, bool now)
{
    if (!eint_pin(n)) return;
    uint32_t mode = eint_mode(n);
    bool fire = false;
    // The thresholds run from high to low because the lowest bit of an edge mode does not matter:
    // 6 and 7 are both edges, 4 and 5 rising, 2 and 3 falling. Modes 0 and 1 fire nothing here;
    // update_eint_levels() handles them.
    if (mode >= EXTINT_BOTH) fire = true;
    else if (mode >= EXTINT_RISING) fire = !was && now;
    else if (mode >= EXTINT_FALLING) fire = was && !now;
    if (fire) eint_request(n);
}

void Ports::eint_request(int n)
{
    if (n < 4) {
        eint_irq[n].pulse();
        return;
    }
    // EINT6 sets bit 2. The bit stays set after the cause has gone, until the guest clears it or a
    // reset.
    extintpnd_ |= 1u << (n - 4);
    update_irq();
}

void Ports::update_eint_levels()
{
    for (int n = 0; n < kEintLines; ++n) {
        bool pin = (inputs_[G] >> n) & 1;
        uint32_t mode = eint_mode(n);
        bool request =
            eint_pin(n) && ((mode == EXTINT_LOW_LEVEL && !pin) || (mode == EXTINT_HIGH_LEVEL && pin));
        if (n >= 4) {
            // A level that has gone away does not clear the pending bit; it only stops setting it
            // again.
            if (request) eint_request(n);
            continue;
        }
        uint32_t bit = 1u << n;
        // eint_levels_ remembers what is raised, so set() is called only when a line's request
        // changes.
        if (request == ((eint_levels_ & bit) != 0)) continue;
        eint_levels_ = request ? eint_levels_ | bit : eint_levels_ & ~bit;
        eint_irq[n].set(request);
    }
}

void Ports::notify_outputs(bool all)
{
    for (int p = 0; p < kPorts; ++p) {
        uint32_t out = output_mask(p);
        // Latch bits of undriven pins are masked out, so writing data to an input pin causes no
        // report until the pin becomes an output.
        uint32_t levels = latch_[p] & out;
        if (!all && out == shown_outputs_[p] && levels == shown_levels_[p]) continue;
        // Recorded before the call, so a handler that leads back here does not get the same report
        // again.
        shown_outputs_[p] = out;
        shown_levels_[p] = levels;
        on_output(p, levels, out);
    }
}

// ---- read -----------------------------------------------------------------

uint32_t Ports::reg(uint32_t offset) const
{
    switch (offset) {
    case SPUCR: return spucr_;
    case EXTINT: return extint_;
    case EXTINTPND: return extintpnd_;
    default: break;
    }
    PortSlot s = port_slot_of(offset);
    if (s.port < 0) return 0;
    switch (s.kind) {
    case CON: return pcon_[s.port];
    // This is the raw latch, whereas read() returns pin levels for a data register.
    case DAT: return latch_[s.port];
    default: return pup_[s.port];
    }
}

uint32_t Ports::read(uint32_t offset, unsigned width)
{
    if (!host().clock_on(kClockBit)) {
        guest_error("access while the GPIO clock is off");
        return 0;
    }
    if (!word_access(offset, width, false)) return 0;
    if (offset == SPUCR || offset == EXTINT || offset == EXTINTPND) return reg(offset);
    PortSlot s = port_slot_of(offset);
    if (s.port < 0) {
        guest_error("read of unknown offset " + hex(offset));
        return 0;
    }
    if (s.kind == DAT) return pin_levels(s.port);
    return reg(offset);
}

// ---- write ----------------------------------------------------------------

void Ports::write(uint32_t offset, uint32_t value, unsigned width)
{
    if (!host().clock_on(kClockBit)) {
        guest_error("write while the GPIO clock is off: ignored");
        return;
    }
    if (!word_access(offset, width, true)) return;
    switch (offset) {
    case SPUCR: spucr_ = value & SPUCR_BITS.mask(); return;
    case EXTINT:
        extint_ = value & EXTINT_BITS;
        // The present level may already satisfy the new trigger, with no pin change to come.
        update_eint_levels();
        return;
    case EXTINTPND:
        // Writing 1 clears a bit: pending 0x5 written with 0x1 leaves 0x4.
        extintpnd_ &= ~(value & EXTINTPND_BITS.mask());
        update_eint_levels();  // a level request still held sets its bit again
        // Comes after the re-evaluation, so the shared line does not drop and rise again while a
        // held level keeps its bit set.
        update_irq();
        return;
    default: break;
    }
    PortSlot s = port_slot_of(offset);
    if (s.port < 0) {
        guest_error("write of unknown offset " + hex(offset));
        return;
    }
    switch (s.kind) {
    case CON:
        // Port C has 16 two-bit fields, so its mask needs a shift by 32; the 64-bit constant in
        // the last branch keeps that shift defined.
        if (s.port == A || s.port == B) pcon_[s.port] = value & pin_mask(s.port);
        else if (s.port == F) pcon_[s.port] = value & PCONF_BITS.mask();
        else pcon_[s.port] = value & ((1ull << (2 * kPins[s.port])) - 1);
        break;
    case DAT: latch_[s.port] = value & pin_mask(s.port); break;
    default: pup_[s.port] = value & pin_mask(s.port); break;
    }
    // Must precede notify_outputs(), which reads the cached directions and would otherwise report
    // the old ones.
    if (s.kind == CON) refresh_outputs();
    if (s.port == G && s.kind == CON) update_eint_levels();
    notify_outputs();
}

// ---- reset ----------------------------------------------------------------

void Ports::reset()
{
    pcon_.fill(0);
    pcon_[A] = 0x3FF;
    pcon_[B] = 0x7FF;
    refresh_outputs();
    latch_.fill(0);
    pup_.fill(0);
    for (int p = 0; p < kPorts; ++p) inputs_[p] = pin_mask(p);
    spucr_ = 0;
    extint_ = 0;
    extintpnd_ = 0;
    eint_levels_ = 0;  // the interrupt controller drops its level requests too
    update_irq();
    // PCONG is now 0, so no pin is on its EINT function and this raises nothing.
    update_eint_levels();
    notify_outputs(true);
}

// ---- saved state ----------------------------------------------------------

template <class V> void Ports::visit_state(V &v)
{
    // outputs_ is left out because it follows entirely from pcon_.
    v("pcon", pcon_);
    v("latch", latch_);
    v("pup", pup_);
    v("inputs", inputs_);
    v("spucr", spucr_);
    v("extint", extint_);
    v("extintpnd", extintpnd_);
    v("irq_level", irq_level_);
    v("eint_levels", eint_levels_);
    v("shown_levels", shown_levels_);
    v("shown_outputs", shown_outputs_);
}

void Ports::save(StateWriter &out) const { save_state(*this, out); }

bool Ports::load(StateReader &in)
{
    if (!load_state(*this, in)) return in.ok = false;
    // Rebuilds the cached directions from the loaded registers. Nothing is sent to on_output here;
    // the last reported values are restored with the rest.
    refresh_outputs();
    return true;
}

}  // namespace sim
