// The register bus: which model answers an access to a device register, the
// access itself (the model brought up to date first, its deadline asked
// again after), and the trace of every register access.
//
// Registers of the chip lie in one window, routed by a fixed table of 64 KB
// pages (the chip has one block of registers per page, never more than two
// models share one). Devices outside the window have a page of their own.
// An access that no model claims reads 0, is ignored when written, and is
// reported once per address.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "device.h"
#include "scheduler.h"
#include "vtime.h"

namespace sim {

struct RegisterAccess {
    vtime when;
    uint32_t addr;
    uint32_t value;
    uint32_t pc;  // start of the translated block that made the access
    bool write;
    unsigned width;
};

class Bus {
public:
    static constexpr uint32_t kPageShift = 16;
    static constexpr size_t kModelsPerPage = 2;

    // `log_once`: where an access to an address no model claims is reported.
    Bus(Scheduler &scheduler, std::function<void(const std::string &)> log_once);

    // The window of the chip's registers: the models of the scheduler whose
    // base lies in it are routed by page.
    void set_register_window(uint32_t base, uint32_t size);
    // A model of the scheduler (by index) placed on the bus at its base.
    void attach(size_t device);

    // The model claiming `addr`, or -1.
    int route(uint32_t addr) const
    {
        if (addr - window_base_ < window_size_) {
            for (int8_t i : pages_[(addr - window_base_) >> kPageShift]) {
                if (i < 0) break;
                if (claims(static_cast<size_t>(i), addr)) return i;
            }
            return -1;
        }
        for (size_t i : outside_)
            if (claims(i, addr)) return static_cast<int>(i);
        return -1;
    }

    uint32_t read(size_t device, uint32_t addr, unsigned width);
    void write(size_t device, uint32_t addr, uint32_t value, unsigned width);
    // An access to an address no model claims.
    void unclaimed(uint32_t addr, uint32_t value, bool write);

    // The trace of register accesses (off unless set).
    bool tracing() const { return trace_on_; }
    void set_trace(bool on) { trace_on_ = on; }
    void record(const RegisterAccess &a)
    {
        if (trace_on_) trace_.push_back(a);
    }
    const std::vector<RegisterAccess> &trace() const { return trace_; }
    void clear_trace() { trace_.clear(); }

    // What a snapshot keeps: how long the trace was, and which unclaimed
    // addresses were already reported.
    struct State {
        size_t trace_size = 0;
        std::set<uint32_t> reported;
    };
    State state() const { return {trace_.size(), reported_}; }
    void set_state(const State &s)
    {
        if (trace_.size() > s.trace_size) trace_.resize(s.trace_size);
        reported_ = s.reported;
    }

private:
    bool claims(size_t i, uint32_t addr) const
    {
        const Device *d = scheduler_.devices()[i];
        return addr - d->base() < d->size();
    }

    Scheduler &scheduler_;
    std::function<void(const std::string &)> log_once_;
    uint32_t window_base_ = 0, window_size_ = 0;
    std::vector<std::array<int8_t, kModelsPerPage>> pages_;
    std::vector<size_t> outside_;
    bool trace_on_ = false;
    std::vector<RegisterAccess> trace_;
    std::set<uint32_t> reported_;
};

}  // namespace sim
