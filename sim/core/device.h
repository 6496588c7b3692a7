// The interface between the emulated board and the models of its devices.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "state.h"
#include "vtime.h"

namespace sim {

// "0x1f": register offsets and values in the models' messages.
inline std::string hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

// What a device model may ask of the board it sits on.
class DeviceHost {
public:
    virtual ~DeviceHost() = default;
    virtual vtime now() const = 0;
    // Master clock (Hz) as the clock model derives it from PLLCON.
    virtual uint32_t mclk() const = 0;
    // True while CLKCON enables clock `bit` (3 timers, 8 UART0, 10 GPIO, 11 RTC, 12 ADC, ...).
    virtual bool clock_on(unsigned bit) const = 0;
    // A device's next_event() moved; the board recomputes its next deadline.
    virtual void reschedule() = 0;
    // A guest mistake or an unmodelled feature; printed once per distinct text.
    virtual void log_once(const std::string &text) = 0;
    // The device wants the whole board reset (watchdog time-out).
    virtual void request_reset(const std::string &why) = 0;
};

// Where the interrupt lines of the models end: the board, which hands each
// request to the interrupt controller's source and notes that the lines to
// the core may have changed.
class IrqSink {
public:
    virtual ~IrqSink() = default;
    // Edge-triggered request of interrupt source `source` (0..25): sets its INTPND bit.
    virtual void irq_pulse(unsigned source) = 0;
    // Level of a level-sensitive request of `source`: pending while high.
    virtual void irq_level(unsigned source, bool high) = 0;
};

// One interrupt output of a model. The model only raises it; the board
// connects it to a source of the interrupt controller, so that no model but
// the controller knows source numbers. A line left unconnected goes nowhere,
// like an output the board does not wire. A model uses each line one way,
// as the chip does: pulse() for an edge request, set() for a level.
class IrqLine {
public:
    void connect(IrqSink &sink, unsigned source)
    {
        sink_ = &sink;
        source_ = source;
    }
    void pulse() const
    {
        if (sink_) sink_->irq_pulse(source_);
    }
    void set(bool high) const
    {
        if (sink_) sink_->irq_level(source_, high);
    }
    bool connected() const { return sink_ != nullptr; }
    unsigned source() const { return source_; }

private:
    IrqSink *sink_ = nullptr;
    unsigned source_ = 0;
};

// A field of a register, bits [shift + width - 1 : shift], as QEMU's FIELD()
// declares one: a model reads ULCON0_WORD_LENGTH.get(ulcon_), never
// (ulcon_ & 3). Single-bit fields are plain masks (1u << n).
struct RegField {
    unsigned shift;
    unsigned width;
    constexpr uint32_t mask() const { return (width >= 32 ? ~0u : (1u << width) - 1) << shift; }
    constexpr uint32_t get(uint32_t reg) const { return (reg & mask()) >> shift; }
    // `value` in the field's place (bits beyond its width dropped).
    constexpr uint32_t make(uint32_t value) const { return (value << shift) & mask(); }
};

// One memory-mapped device. The board routes every access inside
// [base, base + size) to it with the offset from base. Accesses arrive with
// their width (1, 2 or 4 bytes); a model of 32-bit registers treats narrower
// accesses as the chip does or logs them.
//
// Every model keeps the same order: register map (with the fields it
// decodes, named as the chip documents them), interrupt lines, read, write,
// time step, reset, saved state.
class Device {
public:
    Device(DeviceHost &host, std::string name, uint32_t base, uint32_t size)
        : host_(host), name_(std::move(name)), base_(base), size_(size) {}
    virtual ~Device() = default;

    virtual uint32_t read(uint32_t offset, unsigned width) = 0;
    virtual void write(uint32_t offset, uint32_t value, unsigned width) = 0;

    // Bring the model's state up to host().now(). Called before every access,
    // at every deadline that next_event() announced, and before the clocks change.
    virtual void advance() {}
    // Absolute virtual time of the next change the model must make by itself
    // (an interrupt, a byte leaving the UART), or kNever.
    virtual vtime next_event() const { return kNever; }
    // PLLCON or CLKCON changed: re-base any count that runs on mclk.
    virtual void clocks_changed() {}
    // Where a read of `offset` changes nothing in the model: until when its
    // value stays the same, other than by a register write or by the host
    // between runs. kNever: until the board's next scheduled event; an earlier
    // time: a value that moves by itself before then (a running count); 0: it
    // may change at any read, or the read changes the model. The board then
    // may skip polling loops that read it up to that time: only say so where
    // it holds by construction.
    virtual vtime read_stable_until(uint32_t offset) const
    {
        (void)offset;
        return 0;
    }

    virtual void reset() = 0;
    // Saved state, for snapshots of the board. Each model implements both
    // with save_state() and load_state() over its one visit_state() list
    // (state.h); load() adds the checks that the list cannot make (a
    // terminal rate of 0, events out of order) and rebuilds what is derived
    // from the state. load() is false, and the model unusable until the next
    // load or reset, if the bytes are not a state of this model.
    virtual void save(StateWriter &out) const = 0;
    virtual bool load(StateReader &in) = 0;

    const std::string &name() const { return name_; }
    uint32_t base() const { return base_; }
    uint32_t size() const { return size_; }

protected:
    DeviceHost &host() const { return host_; }
    void guest_error(const std::string &what) const { host_.log_once(name_ + ": " + what); }
    // Registers of 32 bits take aligned word accesses only; anything else is
    // a guest mistake, logged and ignored.
    bool word_access(uint32_t offset, unsigned width, bool write) const
    {
        if (width == 4 && (offset & 3) == 0) return true;
        guest_error(std::string("narrow or unaligned ") + (write ? "write" : "read") + " at " +
                    hex(offset));
        return false;
    }

private:
    DeviceHost &host_;
    std::string name_;
    uint32_t base_;
    uint32_t size_;
};

// The first saved value in which two models' states differ, by name
// ("tx_log[2].at, byte 70"), or "" when they save the same bytes.
inline std::string first_difference(const Device &a, const Device &b)
{
    std::vector<std::pair<size_t, std::string>> names_a, names_b;
    StateWriter wa, wb;
    wa.names = &names_a;
    wb.names = &names_b;
    a.save(wa);
    b.save(wb);
    if (wa.bytes == wb.bytes) return "";
    size_t at = 0;
    while (at < wa.bytes.size() && at < wb.bytes.size() && wa.bytes[at] == wb.bytes[at]) ++at;
    const auto &names = at < wa.bytes.size() ? names_a : names_b;
    std::string name = "(unnamed)";
    for (const auto &n : names) {
        if (n.first > at) break;
        name = n.second;
    }
    return name + ", byte " + std::to_string(at);
}

}  // namespace sim
