/*
 * Describes the firmware's dispatcher and task table to the profiler: a code range taken from the
 * symbols, and a function that fetches the slots' step functions from board memory each time it is
 * called.
 */
#include "tasks.h"

#include <algorithm>
#include <stdexcept>

#include "debug_info.h"

namespace sim::kiosk {

TaskMap task_map(const Board &m)
{
    TaskMap map;
    map.dispatcher_name = kDispatcher;
    if (const ElfSymbol *d = m.image().containing(m.symbol(kDispatcher))) {
        map.dispatcher_begin = d->addr;
        // A symbol of size 0 still gets a four-byte range, never an empty one.
        map.dispatcher_end = d->addr + std::max<uint32_t>(d->size, 4);
    }
    const ElfSymbol *table = m.image().find_symbol(kTaskTable);
    if (!table) throw std::out_of_range(std::string("the image has no symbol ") + kTaskTable);
    auto dbg = DebugInfo::cached(m.image().path());
    std::optional<uint32_t> stride = dbg->type_size("task_t");
    std::optional<uint32_t> entry = dbg->member_offset("task_t", "pfunction");
    if (!stride || !entry || *stride == 0)
        throw std::runtime_error(m.image().path() + ": no layout of task_t in the debug information");
    // Counts whole slots only and stops at the length of the array that read_slots fills.
    unsigned slots = std::min<unsigned>(table->size / *stride, kMaxProfiledTasks);
    uint32_t base = table->addr, step = *stride, at = *entry;
    // The board is captured by reference and must outlive the map; the locals are copied.
    map.read_slots = [&m, base, step, at, slots](std::array<uint32_t, kMaxProfiledTasks> &out) {
        for (unsigned i = 0; i < slots; ++i) m.core().read_mem(base + i * step + at, &out[i], 4);
        return slots;
    };
    return map;
}

}  // namespace sim::kiosk
