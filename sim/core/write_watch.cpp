#include "write_watch.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <stdexcept>

#include "core.h"

namespace sim {

WriteWatch::WriteWatch(Core &core, std::vector<AddrRange> allowed, AddrRange stacks)
    : core_(core), allowed_(std::move(allowed)), stacks_(stacks)
{
    // Hook writable memory less the allowed ranges: one hook per gap between them.
    std::vector<AddrRange> skip = allowed_;
    std::sort(skip.begin(), skip.end(),
              [](const AddrRange &a, const AddrRange &b) { return a.begin < b.begin; });
    std::vector<AddrRange> hooked;
    for (const auto &[base, end] : core_.writable_regions()) {
        uint32_t from = base;
        for (const AddrRange &r : skip) {
            uint32_t b = std::max(r.begin, base), e = std::min(r.end, end);
            if (b >= e) continue;
            if (b > from) hooked.push_back({from, b});
            from = std::max(from, e);
        }
        if (from < end) hooked.push_back({from, end});
    }
    for (const AddrRange &r : hooked) {
        uc_hook h;
        uc_err err = uc_hook_add(core_.engine(), &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&WriteWatch::hook),
                                 this, r.begin, r.end - 1);
        if (err != UC_ERR_OK)
            throw std::runtime_error(std::string("unicorn: write watch: ") + uc_strerror(err));
        hooks_.push_back(h);
    }
    // Stores already translated must look at the new hooks.
    uc_ctl_flush_tlb(core_.engine());
}

WriteWatch::~WriteWatch()
{
    for (size_t h : hooks_) uc_hook_del(core_.engine(), h);
    uc_ctl_flush_tlb(core_.engine());
}

void WriteWatch::hook(void *, int, uint64_t addr, int size, int64_t, void *self)
{
    static_cast<WriteWatch *>(self)->seen(static_cast<uint32_t>(addr), static_cast<uint32_t>(size));
}

void WriteWatch::seen(uint32_t addr, uint32_t size)
{
    for (const AddrRange &r : allowed_)
        if (r.contains(addr, size)) return;
    StoreSeen s;
    s.when = core_.now();
    s.addr = addr;
    s.size = size;
    s.mode = core_.cpsr() & arm::kModeMask;
    // PC and LR are read only for a store that is kept: every function call
    // stores on the stack, and register reads are what the watch costs most.
    auto where = [&] {
        s.pc = core_.reg(UC_ARM_REG_PC);
        s.lr = core_.reg(UC_ARM_REG_LR);
    };
    // A store of the stack itself lies at or above the stack pointer, or just
    // below it for a push (at most sixteen registers) that has not written
    // the pointer back yet. Anything else in the stacks' area is a stray.
    uint32_t sp = core_.reg(UC_ARM_REG_SP);
    if (!stacks_.contains(addr, size) || uint64_t{addr} + 64 < sp) {
        where();
        if (strays_.size() < kKeptStrays) strays_.push_back(s);
        ++stray_count_;
        return;
    }
    StackUse &u = stacks_used_[s.mode];
    ++u.stores;
    u.highest = std::max(u.highest, addr + size);
    if (addr >= u.lowest) return;
    where();
    u.lowest = addr;
    u.deepest = s;
    uint32_t top = std::min<uint64_t>(stacks_.end, uint64_t{addr & ~3u} + 4 * kFrameWords);
    u.frames.resize((top - (addr & ~3u)) / 4);
    core_.read_mem(addr & ~3u, u.frames.data(), u.frames.size() * 4);
}

}  // namespace sim
