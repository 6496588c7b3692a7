// The interface between the emulated board and the models of its devices.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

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
    // Edge-triggered request of interrupt source `bit` (0..25): sets its INTPND bit.
    virtual void irq_pulse(unsigned bit) = 0;
    // Level of a level-sensitive request line `bit`: pending while high.
    virtual void irq_level(unsigned bit, bool high) = 0;
    // A device's next_event() moved; the board recomputes its next deadline.
    virtual void reschedule() = 0;
    // A guest mistake or an unmodelled feature; printed once per distinct text.
    virtual void log_once(const std::string &text) = 0;
    // The device wants the whole board reset (watchdog time-out).
    virtual void request_reset(const std::string &why) = 0;
};

// Byte buffer for the models' saved state.
class StateWriter {
public:
    template <typename T> void put(const T &v)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        const auto *p = reinterpret_cast<const uint8_t *>(&v);
        bytes.insert(bytes.end(), p, p + sizeof(T));
    }
    std::vector<uint8_t> bytes;
};

class StateReader {
public:
    StateReader(const std::vector<uint8_t> &b) : bytes(b) {}
    template <typename T> void get(T &v)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        if (pos + sizeof(T) > bytes.size()) { ok = false; return; }
        std::memcpy(&v, bytes.data() + pos, sizeof(T));
        pos += sizeof(T);
    }
    const std::vector<uint8_t> &bytes;
    size_t pos = 0;
    bool ok = true;
};

// One memory-mapped device. The board routes every access inside
// [base, base + size) to it with the offset from base. Accesses arrive with
// their width (1, 2 or 4 bytes); a model of 32-bit registers treats narrower
// accesses as the chip does or logs them.
//
// Every model keeps the same order: register map, interrupt-line update,
// read, write, time step, reset, saved state.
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
    // True where a read of `offset` changes nothing in the model and its value
    // cannot change before the board's next scheduled event, other than by a
    // register write or by the host between runs. The board then may skip
    // polling loops that read it: only say so where it holds by construction.
    virtual bool read_is_stable(uint32_t offset) const
    {
        (void)offset;
        return false;
    }

    virtual void reset() = 0;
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

}  // namespace sim
