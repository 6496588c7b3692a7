/*
 * Builds the routing tables that route() searches and performs the accesses. The window must be
 * set before attach(), which otherwise lists chip models as outside. The tables hold scheduler
 * indexes, so device order must not change afterwards.
 */
#include "bus.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace sim {

Bus::Bus(Scheduler &scheduler, std::function<void(const std::string &)> log_once)
    : scheduler_(scheduler), log_once_(std::move(log_once))
{
}

void Bus::set_register_window(uint32_t base, uint32_t size)
{
    window_base_ = base;
    window_size_ = size;
    std::array<int8_t, kModelsPerPage> none;
    none.fill(-1);
    pages_.assign(size >> kPageShift, none);
}

void Bus::attach(size_t device)
{
    const Device *d = scheduler_.devices().at(device);
    if (d->size() == 0) return;  // board-level, seen only through other models
    // Unsigned subtraction wraps for a base below the window, so one comparison rejects both
    // sides.
    if (d->base() - window_base_ >= window_size_) {
        outside_.push_back(device);
        return;
    }
    const uint32_t first = (d->base() - window_base_) >> kPageShift;
    // Offset 0x1F000 with size 0x2000 ends at 0x20FFF, so pages 1 and 2 both list the model.
    const uint32_t last = (d->base() + d->size() - 1 - window_base_) >> kPageShift;
    for (uint32_t p = first; p <= last && p < pages_.size(); ++p) {
        // Slots fill from the front, since route() stops at the first -1.
        auto free = std::find(pages_[p].begin(), pages_[p].end(), int8_t{-1});
        if (free == pages_[p].end())
            throw std::logic_error("more models in one 64 KB page than the bus routes");
        *free = static_cast<int8_t>(device);
    }
}

uint32_t Bus::read(size_t device, uint32_t addr, unsigned width)
{
    Device *d = scheduler_.devices()[device];
    d->advance();
    const uint32_t v = d->read(addr - d->base(), width);
    scheduler_.reschedule_after_read(device);
    return v;
}

void Bus::write(size_t device, uint32_t addr, uint32_t value, unsigned width)
{
    Device *d = scheduler_.devices()[device];
    d->advance();
    d->write(addr - d->base(), value, width);
    scheduler_.reschedule();
}

void Bus::unclaimed(uint32_t addr, uint32_t value, bool write)
{
    // Reads and writes share the set, so a write after a reported read stays silent.
    if (!reported_.insert(addr).second) return;
    char buf[96];
    if (write)
        std::snprintf(buf, sizeof buf, "unmodelled register 0x%08x written (0x%x ignored)", addr, value);
    else
        std::snprintf(buf, sizeof buf, "unmodelled register 0x%08x read (reads 0)", addr);
    log_once_(buf);
}

}  // namespace sim
