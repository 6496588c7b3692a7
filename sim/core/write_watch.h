// A watch on the core's stores into writable memory, for long runs that must
// show the image writing only where it may.
//
// Every store the core makes to writable memory outside the `allowed` ranges is seen
// (address, size, PC, LR and processor mode). Stores into `stacks`, the
// stacks' area, near the current mode's stack pointer (at or above it, or
// within one push below it) are allowed and counted per processor mode: the
// lowest and the highest address each mode has written there, with the
// store that went lowest and a copy of the stack above it at that moment,
// so that the call chain at the deepest point can be read back.
//
// Stores into the allowed ranges (the image's own data and frame buffer) are
// not hooked at all, so drawing costs nothing extra. The host's own writes
// (Core::write_mem) are not seen: only the core's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vtime.h"

namespace sim {

class Core;

struct AddrRange {
    uint32_t begin = 0, end = 0;  // [begin, end)
    bool contains(uint32_t addr, uint32_t size = 1) const
    {
        return addr >= begin && size <= end - begin && addr - begin <= end - begin - size;
    }
};

struct StoreSeen {
    vtime when = 0;
    uint32_t addr = 0;
    uint32_t size = 0;
    uint32_t pc = 0;
    uint32_t lr = 0;
    uint32_t mode = 0;  // CPSR bits 4-0
};

struct StackUse {
    uint32_t lowest = UINT32_MAX;  // lowest address written in the stacks' area
    uint32_t highest = 0;          // first address above the highest store
    uint64_t stores = 0;
    StoreSeen deepest;             // the store that set `lowest`
    // The words from `lowest` upwards (at most kFrameWords, never past the
    // stacks' area), as they were just before that store.
    std::vector<uint32_t> frames;
    bool used() const { return stores != 0; }
};

class WriteWatch {
public:
    static constexpr size_t kKeptStrays = 64;
    static constexpr size_t kFrameWords = 1024;

    WriteWatch(Core &core, std::vector<AddrRange> allowed, AddrRange stacks);
    ~WriteWatch();
    WriteWatch(const WriteWatch &) = delete;
    WriteWatch &operator=(const WriteWatch &) = delete;

    // The first kKeptStrays stores outside every allowed range, and how many
    // there were in all.
    const std::vector<StoreSeen> &strays() const { return strays_; }
    uint64_t stray_count() const { return stray_count_; }
    // Stack use of processor mode `mode` (CPSR bits 4-0).
    const StackUse &stack(uint32_t mode) const { return stacks_used_[mode & 0x1F]; }
    const AddrRange &stacks() const { return stacks_; }

private:
    static void hook(void *uc, int type, uint64_t addr, int size, int64_t value, void *self);
    void seen(uint32_t addr, uint32_t size);

    Core &core_;
    std::vector<AddrRange> allowed_;
    AddrRange stacks_;
    std::vector<size_t> hooks_;
    std::vector<StoreSeen> strays_;
    uint64_t stray_count_ = 0;
    std::array<StackUse, 32> stacks_used_{};
};

}  // namespace sim
