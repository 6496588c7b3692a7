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
#include <array>
#include <cstring>
#include <iterator>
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

// A run put back: its state, and nothing of the run that was going on
// (no stop pending, no deadline, no polling loop being watched).
void Core::take_run_state(const RunState &run)
{
    state_ = run;
    pending_ = Pending::None;
    run_deadline_ = kNever;
    attention_ = true;
    spin_.abandon();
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
        remove_all_translations();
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
    take_run_state(s.run);
    return true;
}

}  // namespace sim

// ---------------------------------------------------------------------------
// The state as bytes

namespace sim {

namespace {

// The register banks of ARMv4T: System mode stands for User mode (they share
// every register). r8-r12 are banked in FIQ mode alone, but saving them for
// every mode keeps the format one table.
constexpr uint32_t kBankModes[] = {arm::kModeSys, arm::kModeFiq, arm::kModeIrq,
                                   arm::kModeSvc, arm::kModeAbt, arm::kModeUnd};
constexpr int kBanked[] = {UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                           UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};
constexpr uint32_t kStateVersion = 1;

struct Registers {
    uint32_t cpsr = 0, pc = 0;
    std::array<uint32_t, 8> low{};  // r0-r7, never banked
    // Per mode of kBankModes: r8-r12, SP, LR and (but System's) SPSR.
    std::array<std::array<uint32_t, 8>, std::size(kBankModes)> bank{};

    template <class V> void visit_state(V &v)
    {
        v("cpsr", cpsr);
        v("pc", pc);
        v("low", low);
        v("bank", bank);
    }
};

}  // namespace

void Core::save_state(StateWriter &out, bool memory)
{
    if (calls_ != 0) throw std::logic_error("state saved during a harness call");
    Registers regs;
    regs.cpsr = cpsr();
    regs.pc = pc();
    for (size_t i = 0; i < regs.low.size(); ++i) regs.low[i] = reg(UC_ARM_REG_R0 + static_cast<int>(i));
    // Switching the mode through CPSR swaps Unicorn's banks, as banked_sp() does.
    for (size_t m = 0; m < std::size(kBankModes); ++m) {
        const uint32_t other = (regs.cpsr & ~arm::kModeMask) | kBankModes[m];
        uc_reg_write(uc_, UC_ARM_REG_CPSR, &other);
        for (size_t r = 0; r < std::size(kBanked); ++r) regs.bank[m][r] = reg(kBanked[r]);
        regs.bank[m][7] = kBankModes[m] == arm::kModeSys ? 0 : reg(UC_ARM_REG_SPSR);
    }
    uc_reg_write(uc_, UC_ARM_REG_CPSR, &regs.cpsr);

    StateSaver v(out);
    uint32_t version = kStateVersion;
    v("version", version);
    v("registers", regs);
    v("run", state_);
    for (const auto &r : regions_) {
        if (!r->writable || !memory) continue;
        v("base", r->base);
        v("size", r->size);
        // Most of SDRAM holds what it held at power-on: a zero page is one
        // byte, a page of one word over and over (a pattern fill) five.
        for (size_t off = 0; off < r->bytes.size(); off += kPageSize) {
            const size_t n = std::min(kPageSize, r->bytes.size() - off);
            const uint8_t *p = r->bytes.data() + off;
            const bool zero = p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0;
            const bool one_word = !zero && n % 4 == 0 && std::memcmp(p, p + 4, n - 4) == 0;
            out.put(static_cast<uint8_t>(zero ? 0 : one_word ? 2 : 1));
            if (one_word) out.put(p, 4);
            else if (!zero) out.put(p, n);
        }
    }
}

bool Core::load_state(StateReader &in, std::string *why, bool memory)
{
    auto fail = [&](const std::string &what) {
        if (why) *why = what;
        return false;
    };
    if (calls_ != 0) throw std::logic_error("state loaded during a harness call");
    StateLoader v(in);
    uint32_t version = 0;
    v("version", version);
    if (!in.ok) return fail("the core's state is cut short");
    if (version != kStateVersion)
        return fail("the core's state is of version " + std::to_string(version) + ", not " +
                    std::to_string(kStateVersion));
    Registers regs;
    RunState run;
    v("registers", regs);
    v("run", run);
    if (!in.ok) return fail("the core's state is cut short");
    if (run.ps_per_cycle == 0) return fail("the core's state has a clock of 0 Hz");
    for (auto &r : regions_) {
        if (!r->writable || !memory) continue;
        uint32_t base = 0, size = 0;
        v("base", base);
        v("size", size);
        if (!in.ok) return fail("the core's state is cut short");
        if (base != r->base || size != r->size)
            return fail("the core's state has memory at " + hex(base) + " of " + hex(size) +
                        " bytes where this board has " + hex(r->base) + " of " + hex(r->size));
        for (size_t off = 0; off < r->bytes.size(); off += kPageSize) {
            const size_t n = std::min(kPageSize, r->bytes.size() - off);
            uint8_t kind = 0xFF;
            in.get(kind);
            uint8_t *p = r->bytes.data() + off;
            if (kind == 0) {
                std::memset(p, 0, n);
            } else if (kind == 1) {
                in.get(p, n);
            } else if (kind == 2 && n % 4 == 0) {
                in.get(p, 4);
                for (size_t i = 4; in.ok && i < n; i += 4) std::memcpy(p + i, p, 4);
            } else {
                in.ok = false;
            }
            if (!in.ok) return fail("the core's memory at " + hex(base + static_cast<uint32_t>(off)) +
                                    " is cut short or malformed");
        }
        mark_dirty(r->base, r->size);
    }
    for (size_t m = 0; m < std::size(kBankModes); ++m) {
        const uint32_t other = (regs.cpsr & ~arm::kModeMask) | kBankModes[m];
        uc_reg_write(uc_, UC_ARM_REG_CPSR, &other);
        for (size_t r = 0; r < std::size(kBanked); ++r) set_reg(kBanked[r], regs.bank[m][r]);
        if (kBankModes[m] != arm::kModeSys) set_reg(UC_ARM_REG_SPSR, regs.bank[m][7]);
    }
    // The current mode's bank is in place once CPSR names it again.
    uc_reg_write(uc_, UC_ARM_REG_CPSR, &regs.cpsr);
    for (size_t i = 0; i < regs.low.size(); ++i) set_reg(UC_ARM_REG_R0 + static_cast<int>(i), regs.low[i]);
    set_reg(UC_ARM_REG_PC, regs.pc);
    // All of memory may have changed under the translator.
    remove_all_translations();
    code_changed();
    take_run_state(run);
    return true;
}

}  // namespace sim
