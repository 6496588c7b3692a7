// Snapshot and restore of the whole board.
//
// Restoring is meant to be cheap enough to be done thousands of times (a
// fuzzer restores once per input): SDRAM is 8 MB, but a run from a snapshot
// writes only a few pages of it (stacks, the image's data, the frame
// buffer). A write hook on SDRAM marks 4 KB pages dirty, write_mem() and a
// reset mark theirs, and restore() copies back only those pages.
//
// Flash is not saved: the core cannot write it, and only a power-on or a
// reset rewrites it, with the same bytes.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "machine.h"

namespace sim {

namespace {
constexpr uint32_t kPageShift = 12;
constexpr size_t kPages = kSdramSize >> kPageShift;
}  // namespace

struct Machine::Snapshot {
    uc_context *cpu = nullptr;
    std::vector<uint8_t> sdram;
    std::vector<uint8_t> devices;
    std::vector<uint8_t> dirty = std::vector<uint8_t>(kPages, 0);
    std::vector<uint32_t> dirty_list;  // the pages marked in `dirty`, in marking order
    uc_hook hook = 0;

    vtime now = 0, ps_per_cycle = 0, next_event = 0;
    uint64_t instructions = 0;
    bool attention = true, idle_latched = false, idling = false;
    uint32_t bp_hit = 0, resume_pc = 0, last_abort_addr = 0, block = 0, block_size = 0;
    bool resume_pinned = false;
    unsigned resets = 0;
    std::string fault, reset_why;
    size_t trace_size = 0;
    std::set<std::string> logged;
    std::set<uint32_t> unmodelled;

    ~Snapshot()
    {
        if (cpu) uc_context_free(cpu);
    }
};

void Machine::mark_dirty(uint32_t addr, size_t len)
{
    Snapshot *s = snap_.get();
    if (!s || len == 0) return;
    uint32_t lo = std::max(addr, kSdramBase) - kSdramBase;
    uint64_t end = std::min<uint64_t>(uint64_t(addr) + len, uint64_t(kSdramBase) + kSdramSize);
    if (end <= kSdramBase + uint64_t(lo)) return;
    uint32_t hi = static_cast<uint32_t>(end - kSdramBase - 1);
    for (uint32_t p = lo >> kPageShift; p <= hi >> kPageShift; ++p) {
        if (!s->dirty[p]) {
            s->dirty[p] = 1;
            s->dirty_list.push_back(p);
        }
    }
}

void Machine::hook_sdram_write(uc_engine *, int, uint64_t addr, int size, int64_t, void *self)
{
    static_cast<Machine *>(self)->mark_dirty(static_cast<uint32_t>(addr),
                                             static_cast<size_t>(size));
}

void Machine::snapshot()
{
    if (calls_ != 0) throw std::logic_error("snapshot during a harness call");
    if (!snap_) {
        auto s = std::make_shared<Snapshot>();
        if (uc_context_alloc(uc_, &s->cpu) != UC_ERR_OK)
            throw std::runtime_error("unicorn: context alloc");
        if (uc_hook_add(uc_, &s->hook, UC_HOOK_MEM_WRITE,
                        reinterpret_cast<void *>(&Machine::hook_sdram_write), this, kSdramBase,
                        kSdramBase + kSdramSize - 1) != UC_ERR_OK)
            throw std::runtime_error("unicorn: SDRAM write hook");
        // Translated blocks of before the hook would not call it.
        uc_ctl_remove_cache(uc_, 0, UINT64_MAX);
        snap_ = s;
    }
    Snapshot &s = *snap_;
    if (uc_context_save(uc_, s.cpu) != UC_ERR_OK) throw std::runtime_error("unicorn: context save");
    s.sdram = sdram_;
    s.devices = save_devices();
    std::fill(s.dirty.begin(), s.dirty.end(), 0);
    s.dirty_list.clear();

    s.now = now_;
    s.ps_per_cycle = ps_per_cycle_;
    s.next_event = next_event_;
    s.instructions = instructions_;
    s.attention = attention_;
    s.idle_latched = idle_latched_;
    s.idling = idling_;
    s.bp_hit = bp_hit_;
    s.resume_pc = resume_pc_;
    s.resume_pinned = resume_pinned_;
    s.last_abort_addr = last_abort_addr_;
    s.block = block_;
    s.block_size = block_size_;
    s.resets = resets_;
    s.fault = fault_;
    s.reset_why = reset_why_;
    s.trace_size = trace_.size();
    s.logged = logged_;
    s.unmodelled = unmodelled_;
}

bool Machine::restore()
{
    if (!snap_) return false;
    if (calls_ != 0) throw std::logic_error("restore during a harness call");
    Snapshot &s = *snap_;
    bool code_touched = false;
    for (uint32_t p : s.dirty_list) {
        size_t off = size_t(p) << kPageShift;
        std::memcpy(sdram_.data() + off, s.sdram.data() + off, size_t(1) << kPageShift);
        s.dirty[p] = 0;
        uint32_t a = kSdramBase + static_cast<uint32_t>(off);
        if (a < protect_end_ && a + (1u << kPageShift) > protect_begin_) code_touched = true;
    }
    s.dirty_list.clear();
    // Only the host can have written the image's code (the core faults);
    // the translator must not keep what it made of those bytes.
    if (code_touched) uc_ctl_remove_cache(uc_, protect_begin_, protect_end_);

    if (uc_context_restore(uc_, s.cpu) != UC_ERR_OK) return false;
    if (!load_devices(s.devices)) return false;

    now_ = s.now;
    ps_per_cycle_ = s.ps_per_cycle;
    instructions_ = s.instructions;
    idle_latched_ = s.idle_latched;
    idling_ = s.idling;
    bp_hit_ = s.bp_hit;
    resume_pc_ = s.resume_pc;
    resume_pinned_ = s.resume_pinned;
    last_abort_addr_ = s.last_abort_addr;
    block_ = s.block;
    block_size_ = s.block_size;
    resets_ = s.resets;
    fault_ = s.fault;
    reset_why_ = s.reset_why;
    if (trace_.size() > s.trace_size) trace_.resize(s.trace_size);
    logged_ = s.logged;
    unmodelled_ = s.unmodelled;
    pending_ = Pending::None;
    run_deadline_ = kNever;
    // load_devices() rescheduled from the models; keep the saved view too.
    next_event_ = s.next_event;
    attention_ = true;
    return true;
}

size_t Machine::dirty_pages() const { return snap_ ? snap_->dirty_list.size() : 0; }

}  // namespace sim
