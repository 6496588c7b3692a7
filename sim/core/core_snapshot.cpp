// The core's part of a board snapshot.
//
// Restoring is meant to be cheap enough to be done thousands of times (a
// fuzzer restores once per input): writable memory is megabytes, but a run
// from a snapshot writes only a few pages of it (stacks, the image's data,
// the frame buffer). A write hook on writable memory marks 4 KB pages dirty,
// write_mem() and the board's reset mark theirs, and restore() copies back
// only those pages. Read-only memory is not saved: the core cannot write it,
// and only the board's reset rewrites it, with the same bytes.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core.h"

namespace sim {

namespace {
constexpr uint32_t kPageShift = 12;
constexpr size_t kPageSize = size_t{1} << kPageShift;
}  // namespace

struct Core::Saved {
    uc_engine *uc = nullptr;
    uc_context *cpu = nullptr;
    struct Memory {
        Region *region;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> dirty;        // one flag a page
        std::vector<uint32_t> dirty_list;  // the pages marked, in marking order
        uc_hook hook = 0;
    };
    std::vector<Memory> memory;
    RunState run;

    ~Saved()
    {
        for (Memory &m : memory)
            if (m.hook) uc_hook_del(uc, m.hook);
        if (cpu) uc_context_free(cpu);
    }
};

void Core::SavedDeleter::operator()(Saved *s) const { delete s; }

void Core::mark_dirty(uint32_t addr, size_t len)
{
    if (!saved_ || len == 0) return;
    for (Saved::Memory &m : saved_->memory) {
        const uint64_t base = m.region->base, end = base + m.region->size;
        const uint64_t lo = std::max<uint64_t>(addr, base), hi = std::min<uint64_t>(uint64_t{addr} + len, end);
        if (lo >= hi) continue;
        for (uint64_t p = (lo - base) >> kPageShift; p <= (hi - 1 - base) >> kPageShift; ++p) {
            if (!m.dirty[p]) {
                m.dirty[p] = 1;
                m.dirty_list.push_back(static_cast<uint32_t>(p));
            }
        }
    }
}

void Core::hook_ram_write(uc_engine *, int, uint64_t addr, int size, int64_t, void *self)
{
    static_cast<Core *>(self)->mark_dirty(static_cast<uint32_t>(addr), static_cast<size_t>(size));
}

void Core::save()
{
    if (calls_ != 0) throw std::logic_error("snapshot during a harness call");
    if (!saved_) {
        std::unique_ptr<Saved, SavedDeleter> s(new Saved);
        s->uc = uc_;
        if (uc_context_alloc(uc_, &s->cpu) != UC_ERR_OK)
            throw std::runtime_error("unicorn: context alloc");
        for (auto &r : regions_) {
            if (!r->writable) continue;
            Saved::Memory m;
            m.region = r.get();
            m.dirty.assign((r->size + kPageSize - 1) >> kPageShift, 0);
            if (uc_hook_add(uc_, &m.hook, UC_HOOK_MEM_WRITE,
                            reinterpret_cast<void *>(&Core::hook_ram_write), this, r->base,
                            uint64_t{r->base} + r->size - 1) != UC_ERR_OK)
                throw std::runtime_error("unicorn: memory write hook");
            s->memory.push_back(std::move(m));
        }
        // Translated blocks of before the hook would not call it.
        uc_ctl_remove_cache(uc_, 0, UINT64_MAX);
        saved_ = std::move(s);
    }
    Saved &s = *saved_;
    if (uc_context_save(uc_, s.cpu) != UC_ERR_OK) throw std::runtime_error("unicorn: context save");
    for (Saved::Memory &m : s.memory) {
        m.bytes = m.region->bytes;
        std::fill(m.dirty.begin(), m.dirty.end(), 0);
        m.dirty_list.clear();
    }
    s.run = state_;
}

bool Core::restore()
{
    if (!saved_) return false;
    if (calls_ != 0) throw std::logic_error("restore during a harness call");
    Saved &s = *saved_;
    bool code_touched = false;
    for (Saved::Memory &m : s.memory) {
        for (uint32_t p : m.dirty_list) {
            const size_t off = size_t{p} << kPageShift;
            const size_t n = std::min(kPageSize, m.bytes.size() - off);
            std::memcpy(m.region->bytes.data() + off, m.bytes.data() + off, n);
            m.dirty[p] = 0;
            const uint32_t a = m.region->base + static_cast<uint32_t>(off);
            if (a < protect_end_ && a + n > protect_begin_) code_touched = true;
        }
        m.dirty_list.clear();
    }
    // Only the host can have written the protected code (the core faults);
    // the translator must not keep what it made of those bytes.
    if (code_touched) {
        uc_ctl_remove_cache(uc_, protect_begin_, protect_end_);
        code_changed();
    }
    if (uc_context_restore(uc_, s.cpu) != UC_ERR_OK) return false;
    state_ = s.run;
    pending_ = Pending::None;
    run_deadline_ = kNever;
    attention_ = true;
    spin_.abandon();
    return true;
}

}  // namespace sim
