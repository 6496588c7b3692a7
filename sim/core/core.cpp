#include "core.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "unicorn_fixes.h"

namespace sim {

namespace {

constexpr uint32_t kUnicornStopAddress = 0xFFFFFFFF;  // never reached in ARM state
// Unicorn protects whole pages of this size.
constexpr uint32_t kProtectPage = 1024;

void check(uc_err err, const char *what)
{
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
}

bool in_range(uint32_t addr, size_t len, uint32_t base, uint32_t size)
{
    return len <= size && addr - base <= size - len;
}

}  // namespace

const char *to_string(StopReason r)
{
    switch (r) {
    case StopReason::Deadline: return "deadline";
    case StopReason::Breakpoint: return "breakpoint";
    case StopReason::Returned: return "returned";
    case StopReason::Fault: return "fault";
    case StopReason::Halted: return "halted";
    case StopReason::Stepped: return "stepped";
    case StopReason::Counted: return "counted";
    case StopReason::Watchpoint: return "watchpoint";
    }
    return "?";
}

Core::Core(CoreLinks &links, Scheduler &scheduler, Bus &bus,
           std::function<void(const std::string &)> log)
    : links_(links), scheduler_(scheduler), bus_(bus), log_(std::move(log))
{
    // Keeps the Unicorn store-path fix linked in (and decides it once).
    (void)unicorn_fixes_active();
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "open");
    try {
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T), "cpu model");
        uc_hook h;
        check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(&Core::hook_block), this,
                          1, 0),
              "block hook");
        check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void *>(&Core::hook_intr), this,
                          1, 0),
              "interrupt hook");
        check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED,
                          reinterpret_cast<void *>(&Core::hook_unmapped), this, 1, 0),
              "unmapped hook");
        check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE_PROT,
                          reinterpret_cast<void *>(&Core::hook_prot), this, 1, 0),
              "protection hook");
    } catch (...) {
        uc_close(uc_);
        throw;
    }
}

Core::~Core()
{
    saved_.reset();  // frees its Unicorn context first
    if (uc_) uc_close(uc_);
}

void Core::set_symbols(Symbols s) { symbols_ = std::move(s); }

std::string Core::where(uint32_t addr) const
{
    if (symbols_.where) return symbols_.where(addr);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", addr);
    return hex;
}

// ---------------------------------------------------------------------------
// Memory regions

uint8_t *Core::map_memory(uint32_t base, uint32_t size, bool writable, MemoryArea area, uint8_t fill)
{
    auto r = std::make_unique<Region>();
    r->base = base;
    r->size = size;
    r->writable = writable;
    r->area = area;
    r->bytes.assign(size, fill);
    check(uc_mem_map_ptr(uc_, base, size, writable ? UC_PROT_ALL : UC_PROT_READ | UC_PROT_EXEC,
                         r->bytes.data()),
          "map memory");
    regions_.push_back(std::move(r));
    return regions_.back()->bytes.data();
}

void Core::map_registers(uint32_t base, uint32_t size, int device)
{
    io_.push_back(std::make_unique<IoWindow>(IoWindow{this, base, device}));
    IoWindow *w = io_.back().get();
    check(uc_mmio_map(uc_, base, size, &Core::io_read, w, &Core::io_write, w), "map registers");
}

void Core::protect(uint32_t begin, uint32_t end)
{
    if (protect_end_ != 0)
        uc_mem_protect(uc_, protect_begin_, protect_end_ - protect_begin_, UC_PROT_ALL);
    protect_begin_ = protect_end_ = 0;
    if (begin >= end) return;
    const uint32_t b = begin & ~(kProtectPage - 1);
    const uint32_t e = static_cast<uint32_t>((uint64_t{end} + kProtectPage - 1) & ~uint64_t{kProtectPage - 1});
    check(uc_mem_protect(uc_, b, e - b, UC_PROT_READ | UC_PROT_EXEC), "protect image");
    protect_begin_ = b;
    protect_end_ = e;
}

// Unicorn's flush walks every page of the range it is given: the whole
// 4 GB is a million page lookups, the board's memory a few thousand. Code
// runs only from memory regions, never from register space.
void Core::remove_all_translations()
{
    for (const auto &r : regions_) uc_ctl_remove_cache(uc_, r->base, uint64_t{r->base} + r->size);
}

void Core::flush_translations()
{
    remove_all_translations();
    code_changed();
}

const Core::Region *Core::region_of(uint32_t addr, size_t len) const
{
    for (const auto &r : regions_)
        if (in_range(addr, len, r->base, r->size)) return r.get();
    return nullptr;
}

const uint8_t *Core::code_at(uint32_t addr, uint32_t size) const
{
    const Region *r = region_of(addr, size);
    return r ? r->bytes.data() + (addr - r->base) : nullptr;
}

const uint8_t *Core::region(uint32_t base) const
{
    for (const auto &r : regions_)
        if (r->base == base) return r->bytes.data();
    return nullptr;
}

uint8_t *Core::region(uint32_t base)
{
    for (auto &r : regions_)
        if (r->base == base) return r->bytes.data();
    return nullptr;
}

std::vector<std::pair<uint32_t, uint32_t>> Core::writable_regions() const
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto &r : regions_)
        if (r->writable) out.emplace_back(r->base, r->base + r->size);
    return out;
}

bool Core::read_mem(uint32_t addr, void *dst, size_t len) const
{
    if (len == 0) return true;
    const Region *r = region_of(addr, len);
    if (!r) return false;
    std::memcpy(dst, r->bytes.data() + (addr - r->base), len);
    return true;
}

bool Core::write_mem(uint32_t addr, const void *src, size_t len)
{
    if (len == 0) return true;
    const Region *c = region_of(addr, len);
    if (!c || !c->writable) return false;
    auto *r = const_cast<Region *>(c);
    std::memcpy(r->bytes.data() + (addr - r->base), src, len);
    mark_dirty(addr, len);
    if (addr < protect_end_ && addr + len > protect_begin_) {
        uc_ctl_remove_cache(uc_, addr, addr + len);
        code_changed();
    }
    return true;
}

uint32_t Core::read32(uint32_t addr) const
{
    uint32_t v = 0;
    if (!read_mem(addr, &v, 4)) throw std::out_of_range("read32 outside memory");
    return v;
}

uint8_t Core::read8(uint32_t addr) const
{
    uint8_t v = 0;
    if (!read_mem(addr, &v, 1)) throw std::out_of_range("read8 outside memory");
    return v;
}

void Core::write32(uint32_t addr, uint32_t v)
{
    if (!write_mem(addr, &v, 4)) throw std::out_of_range("write32 outside writable memory");
}

std::string Core::read_cstring(uint32_t addr, size_t max) const
{
    std::string s;
    for (size_t i = 0; i < max; ++i) {
        uint8_t c = 0;
        if (!read_mem(addr + static_cast<uint32_t>(i), &c, 1) || c == 0) break;
        s.push_back(static_cast<char>(c));
    }
    return s;
}

// ---------------------------------------------------------------------------
// Registers

uint32_t Core::reg(int r) const
{
    uint32_t v = 0;
    uc_reg_read(uc_, r, &v);
    return v;
}

void Core::set_reg(int r, uint32_t v)
{
    uc_reg_write(uc_, r, &v);
    // The run goes on elsewhere than where it stopped.
    if (r == UC_ARM_REG_PC) state_.mid_block = false;
}
uint32_t Core::pc() const { return reg(UC_ARM_REG_PC); }
uint32_t Core::cpsr() const { return reg(UC_ARM_REG_CPSR); }

uint32_t Core::banked_sp(uint32_t mode)
{
    uint32_t cur = cpsr();
    if ((cur & arm::kModeMask) == mode) return reg(UC_ARM_REG_SP);
    uint32_t other = (cur & ~arm::kModeMask) | mode;
    uc_reg_write(uc_, UC_ARM_REG_CPSR, &other);
    uint32_t sp = reg(UC_ARM_REG_SP);
    uc_reg_write(uc_, UC_ARM_REG_CPSR, &cur);
    return sp;
}

void Core::reset_registers()
{
    spin_.abandon();
    state_.idle_latched = state_.idling = false;
    state_.mid_block = false;
    attention_ = true;
    uint32_t cpsr = arm::kModeSvc | arm::kCpsrI | arm::kCpsrF;
    uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr);
    uint32_t zero = 0;
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) uc_reg_write(uc_, r, &zero);
    uc_reg_write(uc_, UC_ARM_REG_SP, &zero);
    uc_reg_write(uc_, UC_ARM_REG_LR, &zero);
    uc_reg_write(uc_, UC_ARM_REG_PC, &zero);
}

void Core::restart()
{
    state_.now = 0;
    state_.instructions = 0;
    state_.resets = 0;
    state_.fault.clear();
}

// ---------------------------------------------------------------------------
// Register accesses

uint64_t Core::io_read(uc_engine *, uint64_t offset, unsigned size, void *window)
{
    auto *w = static_cast<IoWindow *>(window);
    Core &c = *w->core;
    const uint32_t addr = w->base + static_cast<uint32_t>(offset);
    const int d = w->device >= 0 ? w->device : c.bus_.route(addr);
    if (d >= 0) return c.register_read(d, addr, size);
    c.spin_.abandon();
    c.bus_.unclaimed(addr, 0, false);
    c.record(addr, 0, false, size);
    return 0;
}

void Core::io_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *window)
{
    auto *w = static_cast<IoWindow *>(window);
    Core &c = *w->core;
    const uint32_t addr = w->base + static_cast<uint32_t>(offset);
    const int d = w->device >= 0 ? w->device : c.bus_.route(addr);
    if (d >= 0) {
        c.register_write(d, addr, static_cast<uint32_t>(value), size);
        return;
    }
    c.bus_.unclaimed(addr, static_cast<uint32_t>(value), true);
    c.record(addr, static_cast<uint32_t>(value), true, size);
}

uint32_t Core::register_read(int device, uint32_t addr, unsigned width)
{
    const auto i = static_cast<size_t>(device);
    const uint32_t v = bus_.read(i, addr, width);
    if (!watches_.empty()) watch_register(addr, width, v, false);
    if (skip_spins_) {
        const Device *d = scheduler_.devices()[i];
        const uint32_t offset = addr - d->base();
        spin_.read(d->read_stable_until(offset), !(bus_.tracing() || observer_ || code_hooks_),
                   static_cast<uint32_t>(i), offset, width, v);
    }
    record(addr, v, false, width);
    return v;
}

void Core::register_write(int device, uint32_t addr, uint32_t value, unsigned width)
{
    bus_.write(static_cast<size_t>(device), addr, value, width);
    if (!watches_.empty()) watch_register(addr, width, value, true);
    if (links_.idle_requested()) state_.idle_latched = true;
    attention_ = true;
    record(addr, value, true, width);
}

void Core::record(uint32_t addr, uint32_t value, bool write, unsigned width)
{
    if (!bus_.tracing()) return;
    bus_.record({state_.now, addr, value, pc(), write, width});
}

// ---------------------------------------------------------------------------
// Devices and time

void Core::advance_devices()
{
    scheduler_.advance_due(state_.now);
    attention_ = true;
}

void Core::request_reset(const std::string &why)
{
    state_.reset_why = why;
    pending_ = Pending::Reset;
    attention_ = true;
}

// ---------------------------------------------------------------------------
// The run loop

void Core::stop(Pending why)
{
    if (pending_ == Pending::None || why == Pending::Fault) pending_ = why;
    uc_emu_stop(uc_);
}

// With a code hook installed (or once installed), Unicorn does not bring PC up to date at a
// block's start: after a stop from the block hook PC holds whatever it was
// last synchronised to, and the run would resume there, skipping or
// repeating instructions. (Writing PC inside the hook restarts the block
// instead of stopping.) run_until() puts it right once Unicorn has returned.
void Core::stop_at(uint32_t addr, Pending why)
{
    // Blocks translated while a code hook was installed keep that behaviour
    // after it is gone (a count's or a step's hook), so PC is always pinned.
    state_.resume_pc = addr;
    state_.resume_pinned = true;
    stop(why);
}

void Core::fault(const std::string &what)
{
    if (state_.fault.empty()) state_.fault = what;
    stop(Pending::Fault);
}

// Almost every block only adds its cost: nothing is due, nobody watches, no
// address is special. That path is kept here, small enough to need no saved
// registers; anything else takes it back and goes the whole way (on_block).
void Core::hook_block(uc_engine *, uint64_t addr64, uint32_t size, void *self)
{
    Core &c = *static_cast<Core *>(self);
    const auto addr = static_cast<uint32_t>(addr64);
    if (!c.spin_.watching() && !c.observing_) {
        RunState &s = c.state_;
        const uint32_t n = size >> 2;
        const vtime cost = n * s.ps_per_cycle;
        s.now += cost;
        if (!c.attention_ && s.now < c.scheduler_.next() && s.now < c.run_deadline_ &&
            addr != c.return_trap_ && addr != c.probe_addr_ && c.breakpoints_.empty() &&
            s.instructions + n <= c.count_target_) {
            s.block = addr;
            s.block_size = size;
            s.instructions += n;
            c.note_ran(addr, size);
            return;
        }
        s.now -= cost;
    }
    c.on_block(addr, size);
}

bool Core::spin_registers(SpinSkipper::Registers &out) const
{
    static int ids[17] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                          UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                          UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                          UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,  UC_ARM_REG_CPSR,
                          UC_ARM_REG_SPSR};
    void *vals[17];
    for (size_t i = 0; i < 17; ++i) vals[i] = &out[i];
    if (uc_reg_read_batch(uc_, ids, vals, 17) != UC_ERR_OK) return false;
    return (out[15] & arm::kCpsrT) == 0;  // the block decoding is ARM's
}

void Core::on_block(uint32_t addr, uint32_t size)
{
    if (spin_.watching()) {
        const bool quiet = !attention_ && !state_.idle_latched && pending_ == Pending::None;
        vtime end = std::min(scheduler_.next(), run_deadline_);
        if (count_target_ != kNoCount) {
            // A jump ends before a count run_to_instruction() waits for.
            const uint64_t left = count_target_ > state_.instructions ? count_target_ - state_.instructions : 0;
            if (left < (kNever - state_.now) / state_.ps_per_cycle)
                end = std::min(end, state_.now + left * state_.ps_per_cycle);
        }
        spin_.block(addr, size, code_at(addr, size),
                    [this](SpinSkipper::Registers &r) { return spin_registers(r); }, quiet, end,
                    {state_.now, state_.instructions, state_.estimated_cycles});
    }
    // The image runs in ARM state; a block's cost is its instruction count.
    const uint32_t n = size >> 2;
    const vtime cost = n * state_.ps_per_cycle;
    state_.block = addr;
    state_.block_size = size;
    state_.now += cost;
    state_.instructions += n;
    if (state_.mid_block) {
        // The rest of the block a stop was made in: as if it had not stopped.
        state_.mid_block = false;
        if (state_.instructions > count_target_ && count_stop(addr, n)) return;
        if (observing_) observe_block(addr, size);
        return;
    }
    if (state_.instructions > count_target_ ||
        attention_ || state_.now >= scheduler_.next() || state_.now >= run_deadline_ ||
        addr == return_trap_ || (!breakpoints_.empty() && breakpoints_.count(addr))) {
        const uint64_t charged = state_.instructions;
        spin_.abandon();
        service(addr, cost);
        // service() takes the cost back from a block that does not run now.
        if (state_.instructions == charged) {
            note_ran(addr, size);
            if (observing_) observe_block(addr, size);
            if (addr == probe_addr_) probe_(state_.now - cost);
        }
        return;
    }
    note_ran(addr, size);
    if (observing_) observe_block(addr, size);
    if (addr == probe_addr_) probe_(state_.now - cost);
}

void Core::set_entry_probe(uint32_t addr, std::function<void(vtime)> probe)
{
    probe_ = std::move(probe);
    probe_addr_ = probe_ ? addr : kNoProbe;
}

void Core::observe_block(uint32_t addr, uint32_t size)
{
    uint32_t cycles = 0;
    if (estimator_) {
        if (const Region *r = region_of(addr, size)) {
            cycles = estimator_->block(addr, size, r->bytes.data() + (addr - r->base), r->area);
            state_.estimated_cycles += cycles;
        }
    }
    if (observer_) {
        const uint32_t n = size >> 2;
        observer_->on_block(addr, n, cycles, state_.now - n * state_.ps_per_cycle,
                            state_.ps_per_cycle, cpsr() & arm::kModeMask);
    }
}

void Core::enable_cycle_estimate(bool on)
{
    if (on && !estimator_) estimator_ = std::make_unique<CycleEstimator>();
    if (!on && !observer_) estimator_.reset();
    observing_ = estimator_ || observer_;
}

void Core::set_block_observer(BlockObserver *o)
{
    observer_ = o;
    if (o) enable_cycle_estimate(true);
    observing_ = estimator_ || observer_;
}

// The translated code was thrown away or replaced: so is its classification.
void Core::code_changed()
{
    if (estimator_) estimator_->flush();
}

// Everything that can happen at a block boundary. Any path that keeps the
// block from running takes its cost back.
void Core::service(uint32_t addr, vtime cost)
{
    const uint32_t n = static_cast<uint32_t>(cost / state_.ps_per_cycle);
    auto unrun = [&] {
        state_.now -= cost;
        state_.instructions -= n;
    };
    attention_ = false;
    if (state_.now >= scheduler_.next()) advance_devices();

    if (pending_ == Pending::Reset || pending_ == Pending::Fault) {
        unrun();
        uc_emu_stop(uc_);
        return;
    }
    // Where a breakpoint stops (a breakpoint due here stops first), before
    // the wait at the return trap, the idle state and any interrupt.
    if (count_before_interrupts_ && state_.instructions - n == count_target_ &&
        !(state_.bp_hit != addr && !breakpoints_.empty() && breakpoints_.count(addr))) {
        count_stop(addr, n);
        return;
    }
    if (addr == return_trap_) {
        unrun();
        if (calls_ > 0) {
            stop_at(addr, Pending::Stop);
            stop_reason_ = StopReason::Returned;
        } else {
            park(addr);
        }
        return;
    }
    if (!breakpoints_.empty() && breakpoints_.count(addr) && state_.bp_hit != addr) {
        unrun();
        state_.bp_hit = addr;
        stop_at(addr, Pending::Stop);
        stop_reason_ = StopReason::Breakpoint;
        return;
    }
    state_.bp_hit = 0;
    if (state_.idle_latched || state_.idling) {
        if (!idle_until_wake(addr, cost)) return;
    }
    if (state_.now >= run_deadline_) {
        unrun();
        stop_at(addr, Pending::Stop);
        stop_reason_ = StopReason::Deadline;
        return;
    }
    if (take_interrupt(addr)) {
        unrun();
        // The interrupt lines may still be up (another source, or masked at
        // the core): look again at the next block.
        attention_ = true;
        return;
    }
    if (links_.irq_requested() || links_.fiq_requested()) attention_ = true;
    if (state_.instructions > count_target_ && count_stop(addr, n)) attention_ = true;
}

// The block at addr (n instructions, already charged) would run past the
// count run_to_instruction() wants. A count at its start stops here; one
// inside it stops here too, once, and run_to_instruction() hooks the block's
// instructions and runs it again. False when the block may run (it is the
// one hooked).
bool Core::count_stop(uint32_t addr, uint32_t n)
{
    const uint64_t before = state_.instructions - n;
    if (before < count_target_ && count_size_ != 0 && addr == count_block_) return false;
    state_.now -= n * state_.ps_per_cycle;
    state_.instructions = before;
    // The block's breakpoint, if it has one, was passed already.
    if (breakpoints_.count(addr)) state_.bp_hit = addr;
    stop_at(addr, Pending::Stop);
    stop_reason_ = StopReason::Counted;
    if (before < count_target_) {
        count_block_ = addr;
        count_size_ = state_.block_size;
    }
    return true;
}

// The core is stopped by the idle state: virtual time jumps from one device
// event to the next until an interrupt request wakes it (whether or not the
// core then takes it). Returns false if the run stopped while idling.
bool Core::idle_until_wake(uint32_t addr, vtime cost)
{
    const uint64_t n = cost / state_.ps_per_cycle;
    // The block after the request has not run yet.
    state_.now -= cost;
    state_.instructions -= n;
    state_.idle_latched = false;
    state_.idling = true;
    while (!links_.irq_requested() && !links_.fiq_requested()) {
        const vtime t = std::min(scheduler_.next(), run_deadline_);
        if (t == kNever) {
            stop_at(addr, Pending::Stop);
            stop_reason_ = StopReason::Halted;
            return false;
        }
        if (t > state_.now) state_.now = t;
        advance_devices();
        if (state_.now >= run_deadline_ && !links_.irq_requested() && !links_.fiq_requested()) {
            stop_at(addr, Pending::Stop);
            stop_reason_ = StopReason::Deadline;
            return false;
        }
    }
    state_.idling = false;
    links_.woke();
    state_.now += cost;
    state_.instructions += n;
    return true;
}

// Between harness calls the core waits at the return trap. Instead of
// executing the trap's branch once per cycle, time jumps from one device event
// to the next until an interrupt the core accepts arrives.
void Core::park(uint32_t addr)
{
    for (;;) {
        if (take_interrupt(addr)) {
            attention_ = true;
            return;
        }
        if (state_.now >= run_deadline_) {
            stop_at(addr, Pending::Stop);
            stop_reason_ = StopReason::Deadline;
            return;
        }
        const vtime t = std::min(scheduler_.next(), run_deadline_);
        if (t == kNever) {
            stop_at(addr, Pending::Stop);
            stop_reason_ = StopReason::Halted;
            return;
        }
        state_.now = std::max(state_.now, t);
        advance_devices();
    }
}

// Unicorn leaves PC at the start of the translated block when an access
// faults, with the registers as they were just before the faulting
// instruction. Find that instruction: the block's first transfer whose
// address, computed from those registers, covers the faulting address.
uint32_t Core::faulting_instruction(uint32_t fault_addr) const
{
    auto r = [this](unsigned n) { return reg(UC_ARM_REG_R0 + static_cast<int>(n)); };
    uint32_t fallback = state_.block;
    bool have_fallback = false;
    for (uint32_t at = state_.block; at < state_.block + state_.block_size; at += 4) {
        uint32_t word = 0;
        if (!read_mem(at, &word, 4)) break;
        arm::Span span;
        if (!arm::transfer_span(arm::decode(word), at, r, span)) continue;
        if (span.covers(fault_addr)) return at;
        if (!have_fallback) {
            fallback = at;
            have_fallback = true;
        }
    }
    return fallback;
}

bool Core::take_interrupt(uint32_t addr)
{
    const bool irq = links_.irq_requested(), fiq = links_.fiq_requested();
    if (!irq && !fiq) return false;
    const uint32_t cpsr = this->cpsr();
    if (fiq && !(cpsr & arm::kCpsrF)) {
        enter_exception(arm::kModeFiq, arm::kVectorFiq, addr + 4, true);
        return true;
    }
    if (irq && !(cpsr & arm::kCpsrI)) {
        enter_exception(arm::kModeIrq, links_.irq_vector(), addr + 4, false);
        return true;
    }
    return false;
}

void Core::enter_exception(uint32_t mode, uint32_t vector, uint32_t lr, bool mask_fiq)
{
    const uint32_t old = cpsr();
    uint32_t cpsr = (old & ~(arm::kModeMask | arm::kCpsrT)) | mode | arm::kCpsrI |
                    (mask_fiq ? arm::kCpsrF : 0);
    // CPSR first so that SPSR and LR land in the new mode's banked registers.
    uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr);
    uc_reg_write(uc_, UC_ARM_REG_SPSR, &old);
    uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
    uc_reg_write(uc_, UC_ARM_REG_PC, &vector);
}

void Core::hook_intr(uc_engine *, uint32_t intno, void *self)
{
    auto *c = static_cast<Core *>(self);
    if (intno == 2) {  // SWI
        c->stop(Pending::Swi);
        return;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "unexpected CPU exception %u", intno);
    c->fault(buf);
}

bool Core::hook_unmapped(uc_engine *, int, uint64_t addr, int, int64_t, void *self)
{
    static_cast<Core *>(self)->state_.last_abort_addr = static_cast<uint32_t>(addr);
    return false;  // Unicorn stops; run_until() turns it into an abort
}

bool Core::hook_prot(uc_engine *, int, uint64_t addr, int size, int64_t value, void *self)
{
    auto *c = static_cast<Core *>(self);
    const auto a = static_cast<uint32_t>(addr);
    const std::string in = c->symbols_.name_of ? c->symbols_.name_of(a) : std::string();
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "write of %d byte(s) 0x%llx to the image's code or constants at 0x%08x%s%s", size,
                  static_cast<unsigned long long>(value), a, in.empty() ? "" : " in ", in.c_str());
    c->fault(buf);
    return false;
}

StopReason Core::run_until(vtime t)
{
    if (!state_.fault.empty()) return StopReason::Fault;
    run_deadline_ = t;
    watch_pending_ = false;
    for (;;) {
        if (state_.now >= run_deadline_ && !state_.idling) {
            state_.now = std::max(state_.now, run_deadline_);
            advance_devices();
            run_deadline_ = kNever;
            return StopReason::Deadline;
        }
        pending_ = Pending::None;
        stop_reason_ = StopReason::Deadline;
        attention_ = true;
        uint32_t pc = this->pc();
        if (cpsr() & arm::kCpsrT) pc |= 1;
        state_.resume_pinned = false;
        spin_.abandon();
        const uc_err err = uc_emu_start(uc_, pc, kUnicornStopAddress, 0, 0);
        if (state_.resume_pinned) uc_reg_write(uc_, UC_ARM_REG_PC, &state_.resume_pc);
        const Pending why = pending_;
        pending_ = Pending::None;

        if (why == Pending::Fault) break;
        if (why == Pending::Reset) {
            ++state_.resets;
            links_.reset();
            continue;
        }
        if (why == Pending::Swi) {
            enter_exception(arm::kModeSvc, arm::kVectorSwi, this->pc(), false);
            continue;
        }
        if (err == UC_ERR_INSN_INVALID) {
            enter_exception(arm::kModeUnd, arm::kVectorUndef, this->pc() + 4, false);
            continue;
        }
        if (err == UC_ERR_READ_UNMAPPED || err == UC_ERR_WRITE_UNMAPPED) {
            enter_exception(arm::kModeAbt, arm::kVectorDabort,
                            faulting_instruction(state_.last_abort_addr) + 8, false);
            continue;
        }
        if (err == UC_ERR_FETCH_UNMAPPED) {
            enter_exception(arm::kModeAbt, arm::kVectorPabort, this->pc() + 4, false);
            continue;
        }
        if (err != UC_ERR_OK) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "CPU stopped: %s at pc 0x%08x", uc_strerror(err),
                          this->pc());
            fault(buf);
            break;
        }
        if (why == Pending::Stop) {
            if (stop_reason_ == StopReason::Deadline) {
                if (state_.now < run_deadline_ && time_jump_)
                    time_jump_(state_.instructions, state_.now, run_deadline_);
                state_.now = std::max(state_.now, run_deadline_);
                advance_devices();
                // The access was the last instruction before the deadline.
                if (watch_pending_) stop_reason_ = StopReason::Watchpoint;
            }
            run_deadline_ = kNever;
            return stop_reason_;
        }
    }
    run_deadline_ = kNever;
    if (!state_.fault.empty()) {
        state_.fault += " (pc " + where(this->pc()) + ")";
        log_("fault: " + state_.fault);
    }
    return StopReason::Fault;
}

StopReason Core::run_to(uint32_t addr, vtime timeout)
{
    add_breakpoint(addr);
    const vtime until = state_.now + timeout;
    StopReason r;
    do {
        r = run_until(until);
    } while (r == StopReason::Breakpoint && pc() != addr);
    remove_breakpoint(addr);
    return r;
}

// Unicorn stops before the hooked instruction runs, but the block it belongs
// to was charged in full on entry: give back what will not have run. The
// run resumes at `addr` with a block of its own, charged again from there.
// (An observer and the cycle estimate saw the whole block: under a debugger's
// mid-block stops they count the unrun rest once more.)
void Core::stop_before(uint32_t addr, StopReason why)
{
    if (addr >= state_.block && addr < state_.block + state_.block_size) {
        const uint32_t n = (state_.block + state_.block_size - addr) >> 2;
        state_.now -= n * state_.ps_per_cycle;
        state_.instructions -= n;
        state_.mid_block = addr != state_.block;
    }
    stop(Pending::Stop);
    stop_reason_ = why;
}

void Core::hook_code_breakpoint(uc_engine *, uint64_t addr, uint32_t, void *self)
{
    auto *c = static_cast<Core *>(self);
    const auto a = static_cast<uint32_t>(addr);
    // At the start of a block service() has already decided (and lets the
    // core go on once after a stop there).
    if (a == c->state_.block || c->pending_ != Pending::None) return;
    c->state_.bp_hit = a;
    c->stop_before(a, StopReason::Breakpoint);
}

void Core::add_code_breakpoint(uint32_t addr)
{
    if (code_breakpoints_.count(addr)) return;
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(&Core::hook_code_breakpoint),
                      this, addr, addr),
          "breakpoint hook");
    // Blocks translated before the hook existed would not call it.
    uc_ctl_remove_cache(uc_, addr, addr + 4);
    code_changed();
    code_breakpoints_[addr] = h;
    ++code_hooks_;
    add_breakpoint(addr);
}

void Core::remove_code_breakpoint(uint32_t addr)
{
    auto it = code_breakpoints_.find(addr);
    if (it == code_breakpoints_.end()) return;
    uc_hook_del(uc_, it->second);
    uc_ctl_remove_cache(uc_, addr, addr + 4);
    code_changed();
    code_breakpoints_.erase(it);
    --code_hooks_;
    remove_breakpoint(addr);
}

void Core::hook_step(uc_engine *, uint64_t addr, uint32_t, void *self)
{
    auto *c = static_cast<Core *>(self);
    if (++c->step_seen_ == 2 && c->pending_ == Pending::None)
        c->stop_before(static_cast<uint32_t>(addr), StopReason::Stepped);
}

void Core::hook_count(uc_engine *, uint64_t addr, uint32_t, void *self)
{
    auto *c = static_cast<Core *>(self);
    const auto a = static_cast<uint32_t>(addr);
    if (a == c->state_.block || c->pending_ != Pending::None) return;
    // Instructions are charged a block at a time, at its start.
    const uint64_t done = c->state_.instructions - ((c->state_.block + c->state_.block_size - a) >> 2);
    if (done == c->count_target_) c->stop_before(a, StopReason::Counted);
}

StopReason Core::run_to_instruction(uint64_t n, vtime timeout, bool before_interrupts)
{
    if (state_.instructions >= n) return StopReason::Counted;
    const vtime until = timeout >= kNever - state_.now ? kNever : state_.now + timeout;
    count_target_ = n;
    count_before_interrupts_ = before_interrupts;
    count_block_ = count_size_ = 0;
    StopReason r = StopReason::Counted;
    while (state_.instructions < n) {
        r = run_until(until);
        if (r != StopReason::Counted || count_size_ == 0 || state_.instructions >= n) break;
        // The count lies inside the block the core stands at: hook its
        // instructions (only this block pays for it) and run it again.
        uc_hook h;
        check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(&Core::hook_count), this,
                          count_block_, uint64_t{count_block_} + count_size_ - 1),
              "count hook");
        uc_ctl_remove_cache(uc_, count_block_, uint64_t{count_block_} + count_size_);
        code_changed();
        ++code_hooks_;
        r = run_until(until);
        --code_hooks_;
        uc_hook_del(uc_, h);
        uc_ctl_remove_cache(uc_, count_block_, uint64_t{count_block_} + count_size_);
        code_changed();
        count_block_ = count_size_ = 0;
        if (r != StopReason::Counted) break;
    }
    count_target_ = kNoCount;
    count_before_interrupts_ = false;
    count_block_ = count_size_ = 0;
    return state_.instructions == n && r == StopReason::Counted ? StopReason::Counted : r;
}

// ---------------------------------------------------------------------------
// Watchpoints

void Core::watch_access(uint32_t addr, unsigned size, bool write)
{
    if (watch_pending_) return;  // the first access of the instruction tells
    for (const Watch &w : watches_) {
        if (w.kind == WatchKind::Write && !write) continue;
        if (w.kind == WatchKind::Read && write) continue;
        const uint64_t lo = std::max<uint64_t>(addr, w.addr);
        const uint64_t hi = std::min<uint64_t>(uint64_t{addr} + size, uint64_t{w.addr} + w.len);
        if (lo >= hi) continue;
        watch_hit_ = {static_cast<uint32_t>(lo), w.kind, write};
        watch_pending_ = true;
        return;
    }
}

void Core::watch_register(uint32_t addr, unsigned size, uint32_t value, bool write)
{
    for (unsigned i = 0; i < size; ++i) {
        const uint32_t a = addr + i;
        for (const Watch &w : watches_) {
            if (a - w.addr < w.len) {
                // Bounded: a watch over a wide range keeps the first bytes seen.
                if (register_seen_.size() < kRegisterSeenMax || register_seen_.count(a))
                    register_seen_[a] = static_cast<uint8_t>(value >> (8 * i));
                break;
            }
        }
    }
    watch_access(addr, size, write);
}

bool Core::watched_register_byte(uint32_t addr, uint8_t &out) const
{
    auto it = register_seen_.find(addr);
    if (it == register_seen_.end()) return false;
    out = it->second;
    return true;
}

void Core::hook_watch_mem(uc_engine *, int type, uint64_t addr, int size, int64_t, void *self)
{
    static_cast<Core *>(self)->watch_access(static_cast<uint32_t>(addr), static_cast<unsigned>(size),
                                            type == UC_MEM_WRITE);
}

// After the access: the instruction that made it has run, the next one has
// not.
void Core::hook_watch_code(uc_engine *, uint64_t addr, uint32_t, void *self)
{
    auto *c = static_cast<Core *>(self);
    if (c->watch_pending_ && c->pending_ == Pending::None)
        c->stop_before(static_cast<uint32_t>(addr), StopReason::Watchpoint);
}

bool Core::add_watchpoint(uint32_t addr, uint32_t len, WatchKind kind)
{
    if (len == 0 || uint64_t{addr} + len > uint64_t{1} << 32) return false;
    for (const Watch &w : watches_)
        if (w.addr == addr && w.len == len && w.kind == kind) return true;
    if (watches_.empty()) {
        // A debugger takes its watchpoints out at every stop and puts them
        // back to go on: the values seen are kept until then.
        register_seen_.clear();
        uc_hook h;
        check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(&Core::hook_watch_code), this,
                          1, 0),
              "watchpoint code hook");
        watch_code_hook_ = h;
        ++code_hooks_;
    }
    // Unicorn looks only at where an access begins: a word store that
    // begins up to 3 bytes below the range still reaches into it.
    const int type = kind == WatchKind::Write ? UC_HOOK_MEM_WRITE
                     : kind == WatchKind::Read ? UC_HOOK_MEM_READ
                                               : UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
    uc_hook h;
    check(uc_hook_add(uc_, &h, type, reinterpret_cast<void *>(&Core::hook_watch_mem), this,
                      addr < 3 ? 0 : addr - 3, uint64_t{addr} + len - 1),
          "watchpoint hook");
    watches_.push_back({addr, len, kind, h});
    // Blocks translated before the hooks would not call them.
    remove_all_translations();
    code_changed();
    return true;
}

bool Core::remove_watchpoint(uint32_t addr, uint32_t len, WatchKind kind)
{
    auto it = std::find_if(watches_.begin(), watches_.end(), [&](const Watch &w) {
        return w.addr == addr && w.len == len && w.kind == kind;
    });
    if (it == watches_.end()) return false;
    uc_hook_del(uc_, it->hook);
    watches_.erase(it);
    if (watches_.empty()) {
        uc_hook_del(uc_, watch_code_hook_);
        --code_hooks_;
        watch_pending_ = false;
    }
    remove_all_translations();
    code_changed();
    return true;
}

StopReason Core::step(vtime timeout)
{
    step_seen_ = 0;
    watch_pending_ = false;
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(&Core::hook_step), this, 1, 0),
          "step hook");
    // Every translated block must call the hook: flushing the TLB alone
    // leaves blocks that a branch reaches without looking them up again.
    flush_translations();
    ++code_hooks_;
    const StopReason r = run_until(state_.now + timeout);
    --code_hooks_;
    uc_hook_del(uc_, h);
    flush_translations();
    return r;
}

}  // namespace sim
