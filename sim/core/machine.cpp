#include "machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "cycles.h"
#include "profile.h"
#include "unicorn_fixes.h"
#include "intc.h"
#include "adc.h"
#include "keypad.h"
#include "lcd.h"
#include "leds.h"
#include "rtc.h"
#include "ts.h"
#include "ports.h"
#include "power.h"
#include "segs.h"
#include "sysctrl.h"
#include "timers.h"
#include "uart.h"
#include "watchdog.h"

namespace sim {

namespace {

constexpr uint32_t kVectorUndef = 0x04, kVectorSwi = 0x08, kVectorPabort = 0x0C,
                   kVectorDabort = 0x10, kVectorIrq = 0x18, kVectorFiq = 0x1C;
// The boot code's per-source entries for vectored interrupts.
constexpr uint32_t kVectoredBase = 0x20;
// Stack the harness gives a call made before the firmware set one up.
constexpr uint32_t kSvcStack = 0x0C7FF100;
constexpr uint32_t kUnicornStopAddress = 0xFFFFFFFF;  // never reached in ARM state

void check(uc_err err, const char *what)
{
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
}

bool in_range(uint32_t addr, size_t len, uint32_t base, uint32_t size)
{
    return addr >= base && len <= size && addr - base <= size - len;
}

// Whether a block of ARM code may write memory or leave the plain flow of
// instructions: any store, swap, coprocessor operation, SWI or encoding the
// ARMv4T core does not define. Decided from the encoding alone, so a store
// whose condition fails still counts.
bool may_store(const uint8_t *code, uint32_t size)
{
    for (uint32_t i = 0; i + 4 <= size; i += 4) {
        uint32_t insn;
        std::memcpy(&insn, code + i, 4);
        if ((insn >> 28) == 0xF) return true;
        bool load = insn & (1u << 20);
        switch ((insn >> 25) & 7) {
        case 0:
            if ((insn & 0x90) != 0x90) break;  // data processing, MRS/MSR, BX
            if ((insn & 0x60) == 0) {
                // multiplies; SWP and the rest of this space write or are undefined
                if ((insn & 0x0F000000) != 0) return true;
                break;
            }
            if (!load) return true;  // STRH (and encodings this core lacks)
            break;
        case 1: break;
        case 3:
            if (insn & 0x10) return true;  // undefined
            [[fallthrough]];
        case 2:
        case 4:
            if (!load) return true;  // STR, STRB, STM
            break;
        case 5: break;  // B, BL
        default: return true;  // coprocessor, SWI
        }
    }
    return false;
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
    }
    return "?";
}

Machine::Machine(const MachineOptions &opts)
    : opts_(opts), flash_(kFlashSize, 0xFF), sdram_(kSdramSize, 0)
{
    if (!opts_.log)
        opts_.log = [](const std::string &t) { std::fprintf(stderr, "[board] %s\n", t.c_str()); };
    const char *no_skip = std::getenv("KIOSK_NO_SKIP");
    skip_spins_ = opts_.skip_spins && !(no_skip && std::strcmp(no_skip, "1") == 0);
    image_ = ElfImage::cached(opts_.firmware);
    boot_ = ElfImage::cached(opts_.boot);
    if (image_->machine() != 40 /* EM_ARM */)
        throw std::runtime_error(opts_.firmware + ": not an ARM executable");
    auto ret = boot_->symbol("boot_call_return");
    if (!ret) throw std::runtime_error(opts_.boot + ": no boot_call_return symbol");
    call_return_ = *ret;

    // Keeps the Unicorn store-path fix linked in (and decides it once).
    (void)unicorn_fixes_active();
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "open");
    // A bad image is found only while the board powers on below; the engine
    // must not outlive a constructor that throws (the destructor never runs).
    struct CloseOnThrow {
        uc_engine *&uc;
        bool armed = true;
        ~CloseOnThrow()
        {
            if (armed && uc) uc_close(uc);
            if (armed) uc = nullptr;
        }
    } close_on_throw{uc_};
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T), "cpu model");
    check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()),
          "map flash");
    check(uc_mem_map_ptr(uc_, kSdramBase, kSdramSize, UC_PROT_ALL, sdram_.data()), "map sdram");
    check(uc_mmio_map(uc_, kSfrBase, kSfrSize, &Machine::mmio_read, this, &Machine::mmio_write,
                      this),
          "map special registers");

    intc_ = std::make_unique<IntController>(*this);
    clock_ = std::make_unique<ClockPower>(*this);
    watchdog_ = std::make_unique<Watchdog>(*this);
    timers_ = std::make_unique<Timers>(*this);
    uart0_ = std::make_unique<Uart>(*this);
    ports_ = std::make_unique<Ports>(*this);
    syscfg_ = std::make_unique<SysConfig>(*this);
    sbus_ = std::make_unique<BusControl>(*this);
    segs_ = std::make_unique<SevenSegment>(*this);
    keypad_ = std::make_unique<KeypadMatrix>(*this);
    rtc_ = std::make_unique<Rtc>(*this);
    adc_ = std::make_unique<Adc>(*this);
    lcd_ = std::make_unique<LcdController>(*this);
    lcd_->read_memory = [this](uint32_t a, void *dst, size_t n) { return read_mem(a, dst, n); };  // its DMA
    touch_ = std::make_unique<TouchPanel>(*this);
    leds_ = std::make_unique<Leds>(*this);
    devices_ = {intc_.get(),   clock_.get(), watchdog_.get(), timers_.get(), uart0_.get(),
                ports_.get(),  syscfg_.get(), sbus_.get(),    segs_.get(),   keypad_.get(),
                rtc_.get(),    adc_.get(),   lcd_.get(),      touch_.get(),  leds_.get()};
    device_next_.assign(devices_.size(), kNever);
    for (auto &page : sfr_pages_) page.fill(-1);
    for (size_t i = 0; i < devices_.size(); ++i) {
        const Device *d = devices_[i];
        if (d->size() == 0) continue;  // board-level, seen only through other devices
        if (d->base() >= kSfrBase && d->base() < kSfrBase + kSfrSize) {
            for (uint32_t p = (d->base() - kSfrBase) >> 16;
                 p <= (d->base() + d->size() - 1 - kSfrBase) >> 16; ++p) {
                auto free = std::find(sfr_pages_[p].begin(), sfr_pages_[p].end(), int8_t{-1});
                if (free == sfr_pages_[p].end())
                    throw std::logic_error("more devices in one 64 KB page than the router holds");
                *free = static_cast<int8_t>(i);
            }
        }
        if (d == segs_.get()) ext_[0] = {this, i};
        if (d == keypad_.get()) ext_[1] = {this, i};
    }
    for (ExtMap &e : ext_)
        check(uc_mmio_map(uc_, devices_[e.index]->base(), kExtPage, &Machine::ext_read, &e,
                          &Machine::ext_write, &e),
              "map board device");

    connect_devices();
    connect_interrupts();
    clock_->before_change.subscribe([this] { clocks_about_to_change(); });
    clock_->on_change.subscribe([this] { clocks_changed(); });

    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(&Machine::hook_block), this,
                      1, 0),
          "block hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void *>(&Machine::hook_intr), this,
                      1, 0),
          "interrupt hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED,
                      reinterpret_cast<void *>(&Machine::hook_unmapped), this, 1, 0),
          "unmapped hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE_PROT,
                      reinterpret_cast<void *>(&Machine::hook_prot), this, 1, 0),
          "protection hook");

    power_on();
    close_on_throw.armed = false;
}

Machine::~Machine()
{
    if (uc_) uc_close(uc_);
}

// ---------------------------------------------------------------------------
// Reset and loading

void Machine::load_image()
{
    for (const auto &seg : image_->segments()) {
        if (!in_range(seg.vaddr, seg.memsz, kSdramBase, kSdramSize))
            throw std::runtime_error(opts_.firmware + ": a segment lies outside SDRAM");
        uint8_t *dst = sdram_.data() + (seg.vaddr - kSdramBase);
        std::memcpy(dst, seg.bytes.data(), seg.bytes.size());
        std::memset(dst + seg.bytes.size(), 0, seg.memsz - seg.bytes.size());
    }
}

void Machine::protect_image()
{
    // Code and constants: every allocated, non-writable section of the image.
    uint32_t lo = UINT32_MAX, hi = 0;
    for (const auto &s : image_->sections()) {
        if (!s.alloc || s.write || s.size == 0) continue;
        lo = std::min(lo, s.addr);
        hi = std::max(hi, s.addr + s.size);
    }
    if (lo >= hi) return;
    // Unicorn protects whole 1 KB pages; the link script starts the writable
    // data on a page boundary, so the rounding never covers writable data.
    constexpr uint32_t kPage = 1024;
    uint32_t begin = lo & ~(kPage - 1), end = (hi + kPage - 1) & ~(kPage - 1);
    if (protect_end_ != 0)
        uc_mem_protect(uc_, protect_begin_, protect_end_ - protect_begin_, UC_PROT_ALL);
    check(uc_mem_protect(uc_, begin, end - begin, UC_PROT_READ | UC_PROT_EXEC), "protect image");
    protect_begin_ = begin;
    protect_end_ = end;
}

void Machine::reset_core(bool clear_ram)
{
    if (clear_ram) std::fill(sdram_.begin(), sdram_.end(), 0);
    mark_dirty(kSdramBase, kSdramSize);  // cleared or reloaded behind the write hook
    std::fill(flash_.begin(), flash_.end(), 0xFF);
    for (const auto &seg : boot_->segments()) {
        if (!in_range(seg.vaddr, seg.memsz, kFlashBase, kFlashSize))
            throw std::runtime_error(opts_.boot + ": a segment lies outside flash");
        std::memcpy(flash_.data() + seg.vaddr, seg.bytes.data(), seg.bytes.size());
        std::memset(flash_.data() + seg.vaddr + seg.bytes.size(), 0, seg.memsz - seg.bytes.size());
    }
    // Tell the boot code where to enter the image and in which mode.
    auto patch = [&](const char *name, uint32_t value) {
        auto a = boot_->symbol(name);
        if (!a) throw std::runtime_error(opts_.boot + ": no " + name + " symbol");
        std::memcpy(flash_.data() + *a, &value, 4);
    };
    patch("boot_main", image_->entry());
    patch("boot_mode", opts_.entry_mode);
    load_image();
    protect_image();
    uc_ctl_remove_cache(uc_, 0, UINT64_MAX);  // the code under the translator changed
    code_changed();

    for (Device *d : devices_) d->reset();
    spin_abandon();
    ps_per_cycle_ = kPsPerSec / clock_->mclk();
    idle_latched_ = idling_ = false;
    attention_ = true;
    // Reset: SVC mode, IRQ and FIQ masked, ARM state, at the reset vector.
    uint32_t cpsr = kModeSvc | kCpsrI | kCpsrF;
    uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr);
    uint32_t zero = 0;
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) uc_reg_write(uc_, r, &zero);
    uc_reg_write(uc_, UC_ARM_REG_SP, &zero);
    uc_reg_write(uc_, UC_ARM_REG_LR, &zero);
    uc_reg_write(uc_, UC_ARM_REG_PC, &zero);
    reschedule();
}

void Machine::power_on()
{
    now_ = 0;
    instructions_ = 0;
    resets_ = 0;
    fault_.clear();
    trace_.clear();
    reset_core(true);
}

// ---------------------------------------------------------------------------
// DeviceHost

uint32_t Machine::mclk() const { return clock_->mclk(); }
bool Machine::clock_on(unsigned bit) const { return clock_->clock_on(bit); }

void Machine::irq_pulse(unsigned bit)
{
    intc_->pulse(bit);
    attention_ = true;
}

void Machine::irq_level(unsigned bit, bool high)
{
    intc_->set_level(bit, high);
    attention_ = true;
}

void Machine::reschedule()
{
    vtime next = kNever;
    for (size_t i = 0; i < devices_.size(); ++i) {
        device_next_[i] = devices_[i]->next_event();
        next = std::min(next, device_next_[i]);
    }
    next_event_ = next;
    attention_ = true;
}

// After a register read only the device read can have moved its deadline
// later or earlier by itself; another model it consulted (the ADC asks the
// touch panel) can at most have passed events of its own, which leaves its
// remembered deadline early, never late, and an early one only costs one
// more look at the block boundary. Writes reach other models through the
// board's wiring, so they take the full recomputation.
void Machine::reschedule_after_read(size_t index)
{
    vtime was = device_next_[index];
    vtime now = devices_[index]->next_event();
    device_next_[index] = now;
    if (now <= next_event_) {
        next_event_ = now;
    } else if (was <= next_event_) {
        vtime next = kNever;
        for (size_t i = 0; i < devices_.size(); ++i) next = std::min(next, device_next_[i]);
        next_event_ = next;
    }
    // No attention_ here: a read that changes an interrupt line says so
    // through irq_pulse()/irq_level(), and a deadline that is now due is
    // seen by on_block() against next_event_.
}

void Machine::log_once(const std::string &text)
{
    if (logged_.insert(text).second) opts_.log(text);
}

void Machine::request_reset(const std::string &why)
{
    reset_why_ = why;
    pending_ = Pending::Reset;
    attention_ = true;
}

// ---------------------------------------------------------------------------
// Devices and time

void Machine::advance_devices()
{
    for (Device *d : devices_)
        if (d->next_event() <= now_) d->advance();
    reschedule();
}

void Machine::clocks_about_to_change()
{
    for (Device *d : devices_) d->advance();
}

void Machine::clocks_changed()
{
    ps_per_cycle_ = kPsPerSec / std::max<uint32_t>(clock_->mclk(), 1);
    for (Device *d : devices_) d->clocks_changed();
    reschedule();
}

int Machine::route(uint32_t addr) const
{
    for (int8_t i : sfr_pages_[(addr - kSfrBase) >> 16]) {
        if (i < 0) break;
        const Device *d = devices_[static_cast<size_t>(i)];
        if (addr >= d->base() && addr - d->base() < d->size()) return i;
    }
    return -1;
}

void Machine::record(uint32_t addr, uint32_t value, bool write, unsigned width)
{
    if (!trace_on_) return;
    uint32_t pc = 0;
    uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
    trace_.push_back({now_, addr, value, pc, write, width});
}

uint32_t Machine::device_read(size_t index, uint32_t addr, unsigned width)
{
    Device *d = devices_[index];
    d->advance();
    uint32_t v = d->read(addr - d->base(), width);
    if (skip_spins_) spin_read(index, addr - d->base(), width, v);
    reschedule_after_read(index);
    record(addr, v, false, width);
    return v;
}

void Machine::device_write(size_t index, uint32_t addr, uint32_t value, unsigned width)
{
    Device *d = devices_[index];
    d->advance();
    d->write(addr - d->base(), value, width);
    if (d == clock_.get() && clock_->idle_requested()) idle_latched_ = true;
    reschedule();
    record(addr, value, true, width);
}

uint64_t Machine::mmio_read(uc_engine *, uint64_t offset, unsigned size, void *self)
{
    auto *m = static_cast<Machine *>(self);
    uint32_t addr = kSfrBase + static_cast<uint32_t>(offset);
    int d = m->route(addr);
    if (d >= 0) return m->device_read(static_cast<size_t>(d), addr, size);
    m->spin_abandon();
    if (m->unmodelled_.insert(addr).second) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "unmodelled register 0x%08x read (reads 0)", addr);
        m->log_once(buf);
    }
    m->record(addr, 0, false, size);
    return 0;
}

void Machine::mmio_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *self)
{
    auto *m = static_cast<Machine *>(self);
    uint32_t addr = kSfrBase + static_cast<uint32_t>(offset);
    int d = m->route(addr);
    if (d >= 0) {
        m->device_write(static_cast<size_t>(d), addr, static_cast<uint32_t>(value), size);
        return;
    }
    if (m->unmodelled_.insert(addr).second) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "unmodelled register 0x%08x written (0x%x ignored)", addr,
                      static_cast<uint32_t>(value));
        m->log_once(buf);
    }
    m->record(addr, static_cast<uint32_t>(value), true, size);
}

uint64_t Machine::ext_read(uc_engine *, uint64_t offset, unsigned size, void *ext)
{
    auto *e = static_cast<ExtMap *>(ext);
    const Device *d = e->m->devices_[e->index];
    return e->m->device_read(e->index, d->base() + static_cast<uint32_t>(offset), size);
}

void Machine::ext_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *ext)
{
    auto *e = static_cast<ExtMap *>(ext);
    const Device *d = e->m->devices_[e->index];
    e->m->device_write(e->index, d->base() + static_cast<uint32_t>(offset),
                       static_cast<uint32_t>(value), size);
}

// ---------------------------------------------------------------------------
// Polling loops
//
// A loop that polls a device register and finds it unchanged goes round in
// exactly the same state until something outside it moves: a device event,
// the end of the run, or the host. Once two passes in a row begin with the
// same registers and read the same stable values, with no store, no look at
// the block boundary and no exception in between, every further pass up to
// the next event is the same again, and the board counts them in one step.
// The jump stops one whole pass short of the first block entry that would be
// at or past the event, so that entry is reached just as without it.

void Machine::spin_read(size_t index, uint32_t offset, unsigned width, uint32_t value)
{
    Spin &s = spin_;
    if (!devices_[index]->read_is_stable(offset)) {
        s.watching = false;
        return;
    }
    if (!s.watching) {
        if (s.cooldown) {
            --s.cooldown;
            return;
        }
        // Each of these would see the passes that the jump leaves out.
        if (trace_on_ || profiler_ || code_hooks_) return;
        s.watching = true;
        s.have_head = false;
        return;
    }
    if (!s.have_head) return;  // read before the head: no pass yet
    if (s.reads == kSpinReads) {
        s.watching = false;
        return;
    }
    s.read[s.reads++] = {static_cast<uint32_t>(index), offset, width, value};
}

bool Machine::spin_regs(std::array<uint32_t, 17> &out) const
{
    static int ids[17] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                          UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                          UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                          UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,  UC_ARM_REG_CPSR,
                          UC_ARM_REG_SPSR};
    void *vals[17];
    for (size_t i = 0; i < 17; ++i) vals[i] = &out[i];
    if (uc_reg_read_batch(uc_, ids, vals, 17) != UC_ERR_OK) return false;
    return (out[15] & kCpsrT) == 0;  // the block decoding is ARM's
}

void Machine::spin_block(uint32_t addr, uint32_t size)
{
    Spin &s = spin_;
    const uint8_t *code = nullptr;
    if (in_range(addr, size, kSdramBase, kSdramSize)) code = sdram_.data() + (addr - kSdramBase);
    else if (in_range(addr, size, kFlashBase, kFlashSize)) code = flash_.data() + addr;
    if (!code || may_store(code, size)) {
        s.watching = false;
        return;
    }
    if (!s.have_head) {
        s.have_head = true;
        s.head = addr;
        s.head_size = size;
        s.laps = s.blocks = s.reads = s.prev_reads = 0;
        return;
    }
    if (addr != s.head) {
        if (++s.blocks > kSpinBlocks) s.watching = false;
        return;
    }
    std::array<uint32_t, 17> regs;
    if (size != s.head_size || !spin_regs(regs)) {
        s.watching = false;
        return;
    }
    s.blocks = 0;
    ++s.laps;
    bool same = s.laps > 1 && regs == s.regs && s.reads == s.prev_reads &&
                std::equal(s.read.begin(), s.read.begin() + s.reads, s.prev_read.begin());
    if (same && !attention_ && !idle_latched_ && pending_ == Pending::None) {
        vtime lap = now_ - s.lap_time;
        vtime end = std::min(next_event_, run_deadline_);
        if (lap > 0 && end != kNever && end > now_) {
            uint64_t k = (end - now_ - 1) / lap;
            if (k > 0) {
                uint64_t insns = instructions_ - s.lap_instructions;
                uint64_t cycles = estimated_cycles_ - s.lap_cycles;
                now_ += k * lap;
                instructions_ += k * insns;
                estimated_cycles_ += k * cycles;
                ++spin_jumps_;
                spin_iterations_ += k;
                spin_instructions_ += k * insns;
            }
        }
    } else if (!same && s.laps > kSpinLaps) {
        // A loop that changes its registers on every pass (a count, a
        // pointer) never settles: leave the next few polls alone.
        s.watching = false;
        s.cooldown = kSpinCooldown;
        return;
    }
    s.regs = regs;
    s.lap_time = now_;
    s.lap_instructions = instructions_;
    s.lap_cycles = estimated_cycles_;
    s.prev_read = s.read;
    s.prev_reads = s.reads;
    s.reads = 0;
}

// ---------------------------------------------------------------------------
// The core

void Machine::stop(Pending why)
{
    if (pending_ == Pending::None || why == Pending::Fault) pending_ = why;
    uc_emu_stop(uc_);
}

// With a code hook installed, Unicorn does not bring PC up to date at a
// block's start: after a stop from the block hook PC holds whatever it was
// last synchronised to, and the run would resume there, skipping or
// repeating instructions. (Writing PC inside the hook restarts the block
// instead of stopping.) run_until() puts it right once Unicorn has returned.
void Machine::stop_at(uint32_t addr, Pending why)
{
    if (code_hooks_) {
        resume_pc_ = addr;
        resume_pinned_ = true;
    }
    stop(why);
}

void Machine::fault(const std::string &what)
{
    if (fault_.empty()) fault_ = what;
    stop(Pending::Fault);
}

void Machine::hook_block(uc_engine *, uint64_t addr, uint32_t size, void *self)
{
    static_cast<Machine *>(self)->on_block(static_cast<uint32_t>(addr), size);
}

void Machine::on_block(uint32_t addr, uint32_t size)
{
    if (spin_.watching) spin_block(addr, size);
    // The image runs in ARM state; a block's cost is its instruction count.
    uint32_t n = size >> 2;
    vtime cost = n * ps_per_cycle_;
    block_ = addr;
    block_size_ = size;
    now_ += cost;
    instructions_ += n;
    if (attention_ || now_ >= next_event_ || now_ >= run_deadline_ || addr == call_return_ ||
        (!breakpoints_.empty() && breakpoints_.count(addr))) {
        uint64_t charged = instructions_;
        spin_abandon();
        service(addr, cost);
        // service() takes the cost back from a block that does not run now.
        if (instructions_ == charged) {
            if (observing_) observe_block(addr, size);
            if (addr == probe_addr_) probe_(now_ - cost);
        }
        return;
    }
    if (observing_) observe_block(addr, size);
    if (addr == probe_addr_) probe_(now_ - cost);
}

void Machine::set_entry_probe(uint32_t addr, std::function<void(vtime)> probe)
{
    probe_ = std::move(probe);
    probe_addr_ = probe_ ? addr : kNoProbe;
}

void Machine::observe_block(uint32_t addr, uint32_t size)
{
    uint32_t cycles = 0;
    if (estimator_) {
        const uint8_t *code = nullptr;
        if (in_range(addr, size, kSdramBase, kSdramSize)) code = sdram_.data() + (addr - kSdramBase);
        else if (in_range(addr, size, kFlashBase, kFlashSize)) code = flash_.data() + addr;
        if (code) cycles = estimator_->block(addr, size, code);
        estimated_cycles_ += cycles;
    }
    if (profiler_) {
        uint32_t n = size >> 2;
        profiler_->on_block(addr, n, cycles, now_ - n * ps_per_cycle_, ps_per_cycle_, cpsr() & 0x1F);
    }
}

void Machine::enable_cycle_estimate(bool on)
{
    if (on && !estimator_) estimator_ = std::make_unique<CycleEstimator>();
    if (!on && !profiler_) estimator_.reset();
    observing_ = estimator_ || profiler_;
}

void Machine::set_profiler(Profiler *p)
{
    profiler_ = p;
    if (p) enable_cycle_estimate(true);
    observing_ = estimator_ || profiler_;
}

// The translated code was thrown away or replaced: so is its classification.
void Machine::code_changed()
{
    if (estimator_) estimator_->flush();
}

// Everything that can happen at a block boundary. Any path that keeps the
// block from running takes its cost back.
void Machine::service(uint32_t addr, vtime cost)
{
    uint32_t n = static_cast<uint32_t>(cost / ps_per_cycle_);
    auto unrun = [&] {
        now_ -= cost;
        instructions_ -= n;
    };
    attention_ = false;
    if (now_ >= next_event_) advance_devices();

    if (pending_ == Pending::Reset || pending_ == Pending::Fault) {
        unrun();
        uc_emu_stop(uc_);
        return;
    }
    if (addr == call_return_) {
        unrun();
        if (calls_ > 0) {
            stop_at(addr, Pending::Stop);
            stop_reason_ = StopReason::Returned;
        } else {
            park(addr);
        }
        return;
    }
    if (!breakpoints_.empty() && breakpoints_.count(addr) && bp_hit_ != addr) {
        unrun();
        bp_hit_ = addr;
        stop_at(addr, Pending::Stop);
        stop_reason_ = StopReason::Breakpoint;
        return;
    }
    bp_hit_ = 0;
    if (idle_latched_ || idling_) {
        if (!idle_until_wake(addr, cost)) return;
    }
    if (now_ >= run_deadline_) {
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
    if (intc_->irq_asserted() || intc_->fiq_asserted()) attention_ = true;
}

// The core is stopped by CLKCON's idle bit: virtual time jumps from one device
// event to the next until an interrupt request wakes it (whether or not the
// core then takes it). Returns false if the run stopped while idling.
bool Machine::idle_until_wake(uint32_t addr, vtime cost)
{
    if (!idling_) {
        // The block after the write to CLKCON has not run yet.
        now_ -= cost;
        instructions_ -= cost / ps_per_cycle_;
        idle_latched_ = false;
        idling_ = true;
    } else {
        now_ -= cost;
        instructions_ -= cost / ps_per_cycle_;
    }
    while (!intc_->irq_asserted() && !intc_->fiq_asserted()) {
        vtime t = std::min(next_event_, run_deadline_);
        if (t == kNever) {
            stop_at(addr, Pending::Stop);
            stop_reason_ = StopReason::Halted;
            return false;
        }
        if (t > now_) now_ = t;
        advance_devices();
        if (now_ >= run_deadline_ && !intc_->irq_asserted() && !intc_->fiq_asserted()) {
            stop_at(addr, Pending::Stop);
            stop_reason_ = StopReason::Deadline;
            return false;
        }
    }
    idling_ = false;
    clock_->wake();
    now_ += cost;
    instructions_ += cost / ps_per_cycle_;
    return true;
}

// Between harness calls the core waits at the return trap. Instead of
// executing the trap's branch once per cycle, time jumps from one device event
// to the next until an interrupt the core accepts arrives.
void Machine::park(uint32_t addr)
{
    for (;;) {
        if (take_interrupt(addr)) {
            attention_ = true;
            return;
        }
        if (now_ >= run_deadline_) {
            stop_at(addr, Pending::Stop);
            stop_reason_ = StopReason::Deadline;
            return;
        }
        vtime t = std::min(next_event_, run_deadline_);
        if (t == kNever) {
            stop_at(addr, Pending::Stop);
            stop_reason_ = StopReason::Halted;
            return;
        }
        now_ = std::max(now_, t);
        advance_devices();
    }
}

// Unicorn leaves PC at the start of the translated block when an access
// faults, with the registers as they were just before the faulting
// instruction. Find that instruction: the block's first load or store whose
// address, computed from those registers, covers the faulting address.
uint32_t Machine::faulting_instruction(uint32_t fault_addr) const
{
    auto r = [this](uint32_t n, uint32_t at) {
        return n == 15 ? at + 8 : reg(UC_ARM_REG_R0 + static_cast<int>(n));
    };
    uint32_t fallback = block_;
    bool have_fallback = false;
    for (uint32_t at = block_; at < block_ + block_size_; at += 4) {
        uint32_t insn = 0;
        if (!read_mem(at, &insn, 4)) break;
        uint32_t rn = (insn >> 16) & 0xF;
        bool up = insn & (1u << 23), pre = insn & (1u << 24);
        uint32_t lo = 0, len = 0;
        if ((insn & 0x0C000000) == 0x04000000 && !((insn & 0x02000010) == 0x02000010)) {
            // LDR/STR/LDRB/STRB
            uint32_t off = insn & 0xFFF;
            if (insn & (1u << 25)) {
                uint32_t rm = r(insn & 0xF, at), amount = (insn >> 7) & 0x1F;
                switch ((insn >> 5) & 3) {
                case 0: off = rm << amount; break;
                case 1: off = amount ? rm >> amount : 0; break;
                case 2: off = static_cast<uint32_t>(static_cast<int32_t>(rm) >> (amount ? amount : 31)); break;
                default: off = amount ? (rm >> amount) | (rm << (32 - amount)) : rm; break;
                }
            }
            uint32_t base = r(rn, at);
            lo = pre ? (up ? base + off : base - off) : base;
            len = (insn & (1u << 22)) ? 1 : 4;
        } else if ((insn & 0x0E000090) == 0x00000090 && (insn & 0x60) != 0) {
            // LDRH/STRH/LDRSB/LDRSH
            uint32_t off = (insn & (1u << 22)) ? ((insn >> 4) & 0xF0) | (insn & 0xF) : r(insn & 0xF, at);
            uint32_t base = r(rn, at);
            lo = pre ? (up ? base + off : base - off) : base;
            len = ((insn >> 5) & 3) == 2 ? 1 : 2;
        } else if ((insn & 0x0FB00FF0) == 0x01000090) {
            lo = r(rn, at);  // SWP/SWPB
            len = 4;
        } else if ((insn & 0x0E000000) == 0x08000000) {
            // LDM/STM: anywhere in the span the register list can cover
            uint32_t n = static_cast<uint32_t>(__builtin_popcount(insn & 0xFFFF));
            uint32_t base = r(rn, at);
            lo = up ? base : base - 4 * n;
            len = 4 * n + 4;
        } else {
            continue;
        }
        if (fault_addr - lo < len) return at;
        if (!have_fallback) {
            fallback = at;
            have_fallback = true;
        }
    }
    return fallback;
}

bool Machine::take_interrupt(uint32_t addr)
{
    bool irq = intc_->irq_asserted(), fiq = intc_->fiq_asserted();
    if (!irq && !fiq) return false;
    uint32_t cpsr = this->cpsr();
    if (fiq && !(cpsr & kCpsrF)) {
        enter_exception(kModeFiq, kVectorFiq, addr + 4, true);
        return true;
    }
    if (irq && !(cpsr & kCpsrI)) {
        int src = intc_->vectored() ? intc_->vector_source() : -1;
        uint32_t vector = src >= 0 ? kVectoredBase + 4u * static_cast<uint32_t>(src) : kVectorIrq;
        enter_exception(kModeIrq, vector, addr + 4, false);
        return true;
    }
    return false;
}

void Machine::enter_exception(uint32_t mode, uint32_t vector, uint32_t lr, bool mask_fiq)
{
    uint32_t old = cpsr();
    uint32_t cpsr = (old & ~(0x1Fu | kCpsrT)) | mode | kCpsrI | (mask_fiq ? kCpsrF : 0);
    // CPSR first so that SPSR and LR land in the new mode's banked registers.
    uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr);
    uc_reg_write(uc_, UC_ARM_REG_SPSR, &old);
    uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
    uc_reg_write(uc_, UC_ARM_REG_PC, &vector);
}

void Machine::hook_intr(uc_engine *, uint32_t intno, void *self)
{
    auto *m = static_cast<Machine *>(self);
    if (intno == 2) {  // SWI
        m->stop(Pending::Swi);
        return;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "unexpected CPU exception %u", intno);
    m->fault(buf);
}

bool Machine::hook_unmapped(uc_engine *, int type, uint64_t addr, int, int64_t, void *self)
{
    auto *m = static_cast<Machine *>(self);
    m->last_abort_addr_ = static_cast<uint32_t>(addr);
    (void)type;
    return false;  // Unicorn stops; run_until() turns it into an abort
}

bool Machine::hook_prot(uc_engine *, int, uint64_t addr, int size, int64_t value, void *self)
{
    auto *m = static_cast<Machine *>(self);
    char buf[160];
    const ElfSymbol *s = m->image_->containing(static_cast<uint32_t>(addr));
    std::snprintf(buf, sizeof buf, "write of %d byte(s) 0x%llx to the image's code or constants at 0x%08x%s%s",
                  size, static_cast<unsigned long long>(value), static_cast<uint32_t>(addr),
                  s ? " in " : "", s ? s->name.c_str() : "");
    m->fault(buf);
    return false;
}

StopReason Machine::run_until(vtime t)
{
    if (!fault_.empty()) return StopReason::Fault;
    run_deadline_ = t;
    for (;;) {
        if (now_ >= run_deadline_ && !idling_) {
            now_ = std::max(now_, run_deadline_);
            advance_devices();
            run_deadline_ = kNever;
            return StopReason::Deadline;
        }
        pending_ = Pending::None;
        stop_reason_ = StopReason::Deadline;
        attention_ = true;
        uint32_t pc = this->pc();
        if (cpsr() & kCpsrT) pc |= 1;
        resume_pinned_ = false;
        spin_abandon();
        uc_err err = uc_emu_start(uc_, pc, kUnicornStopAddress, 0, 0);
        if (resume_pinned_) uc_reg_write(uc_, UC_ARM_REG_PC, &resume_pc_);
        Pending why = pending_;
        pending_ = Pending::None;

        if (why == Pending::Fault) break;
        if (why == Pending::Reset) {
            ++resets_;
            log_once("board reset: " + reset_why_);
            reset_core(false);
            continue;
        }
        if (why == Pending::Swi) {
            enter_exception(kModeSvc, kVectorSwi, this->pc(), false);
            continue;
        }
        if (err == UC_ERR_INSN_INVALID) {
            enter_exception(kModeUnd, kVectorUndef, this->pc() + 4, false);
            continue;
        }
        if (err == UC_ERR_READ_UNMAPPED || err == UC_ERR_WRITE_UNMAPPED) {
            enter_exception(kModeAbt, kVectorDabort, faulting_instruction(last_abort_addr_) + 8,
                            false);
            continue;
        }
        if (err == UC_ERR_FETCH_UNMAPPED) {
            enter_exception(kModeAbt, kVectorPabort, this->pc() + 4, false);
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
                now_ = std::max(now_, run_deadline_);
                advance_devices();
            }
            run_deadline_ = kNever;
            return stop_reason_;
        }
    }
    run_deadline_ = kNever;
    if (!fault_.empty()) {
        fault_ += " (pc " + where(this->pc()) + ")";
        opts_.log("fault: " + fault_);
    }
    return StopReason::Fault;
}

StopReason Machine::run_to(uint32_t addr, vtime timeout)
{
    add_breakpoint(addr);
    vtime until = now_ + timeout;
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
// (A profiler and the cycle estimate saw the whole block: under a debugger's
// mid-block stops they count the unrun rest once more.)
void Machine::stop_before(uint32_t addr, StopReason why)
{
    if (addr >= block_ && addr < block_ + block_size_) {
        uint32_t n = (block_ + block_size_ - addr) >> 2;
        now_ -= n * ps_per_cycle_;
        instructions_ -= n;
    }
    stop(Pending::Stop);
    stop_reason_ = why;
}

void Machine::hook_code_breakpoint(uc_engine *, uint64_t addr, uint32_t, void *self)
{
    auto *m = static_cast<Machine *>(self);
    auto a = static_cast<uint32_t>(addr);
    // At the start of a block service() has already decided (and lets the
    // core go on once after a stop there).
    if (a == m->block_ || m->pending_ != Pending::None) return;
    m->bp_hit_ = a;
    m->stop_before(a, StopReason::Breakpoint);
}

void Machine::add_code_breakpoint(uint32_t addr)
{
    if (code_breakpoints_.count(addr)) return;
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(&Machine::hook_code_breakpoint),
                      this, addr, addr),
          "breakpoint hook");
    // Blocks translated before the hook existed would not call it.
    uc_ctl_remove_cache(uc_, addr, addr + 4);
    code_changed();
    code_breakpoints_[addr] = h;
    ++code_hooks_;
    add_breakpoint(addr);
}

void Machine::remove_code_breakpoint(uint32_t addr)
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

void Machine::hook_step(uc_engine *, uint64_t addr, uint32_t, void *self)
{
    auto *m = static_cast<Machine *>(self);
    if (++m->step_seen_ == 2 && m->pending_ == Pending::None)
        m->stop_before(static_cast<uint32_t>(addr), StopReason::Stepped);
}

StopReason Machine::step(vtime timeout)
{
    step_seen_ = 0;
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(&Machine::hook_step), this,
                      1, 0),
          "step hook");
    uc_ctl_flush_tlb(uc_);  // (it flushes the translated blocks)
    code_changed();
    ++code_hooks_;
    StopReason r = run_until(now_ + timeout);
    --code_hooks_;
    uc_hook_del(uc_, h);
    uc_ctl_flush_tlb(uc_);
    code_changed();
    return r;
}

uint32_t Machine::call(uint32_t addr, std::initializer_list<uint32_t> args, vtime timeout,
                       bool *ok, bool keep_state)
{
    if (args.size() > 4) throw std::invalid_argument("call: at most four arguments");
    uc_context *saved = nullptr;
    if (!keep_state) {
        check(uc_context_alloc(uc_, &saved), "context alloc");
        check(uc_context_save(uc_, saved), "context save");
    }
    bool was_idling = idling_;
    idling_ = false;
    ++calls_;
    uint32_t sp = reg(UC_ARM_REG_SP);
    if (!in_range(sp - 256, 256, kSdramBase, kSdramSize)) sp = kSvcStack;
    sp = (sp - 64) & ~7u;  // leave what the interrupted code had below sp alone
    set_reg(UC_ARM_REG_SP, sp);
    int r = UC_ARM_REG_R0;
    for (uint32_t a : args) set_reg(r++, a);
    set_reg(UC_ARM_REG_LR, call_return_);
    uint32_t cpsr = this->cpsr() & ~kCpsrT;
    uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr);
    set_reg(UC_ARM_REG_PC, addr);

    StopReason why = run_until(now_ + timeout);
    --calls_;
    bool fine = why == StopReason::Returned;
    uint32_t result = reg(UC_ARM_REG_R0);
    if (ok) *ok = fine;
    if (!fine && fault_.empty() && why != StopReason::Returned)
        opts_.log("call to " + image_->describe(addr) + " did not return (" + to_string(why) +
                  ") at " + where(pc()));
    if (saved) {
        if (fault_.empty()) uc_context_restore(uc_, saved);
        uc_context_free(saved);
        idling_ = was_idling;
    }
    return result;
}

bool Machine::call_isr(uint32_t addr, vtime timeout)
{
    uc_context *saved = nullptr;
    check(uc_context_alloc(uc_, &saved), "context alloc");
    check(uc_context_save(uc_, saved), "context save");
    bool was_idling = idling_;
    idling_ = false;
    // As if the interrupt had come just before the harness's return trap.
    set_reg(UC_ARM_REG_PC, call_return_);
    enter_exception(kModeIrq, addr, call_return_ + 4, false);
    ++calls_;
    StopReason why = run_until(now_ + timeout);
    --calls_;
    bool fine = why == StopReason::Returned;
    if (!fine && fault_.empty())
        opts_.log("interrupt handler " + image_->describe(addr) + " did not return (" +
                  to_string(why) + ") at " + where(pc()));
    if (fault_.empty()) uc_context_restore(uc_, saved);
    uc_context_free(saved);
    idling_ = was_idling;
    return fine;
}

// ---------------------------------------------------------------------------
// Inspection

uint32_t Machine::reg(int r) const
{
    uint32_t v = 0;
    uc_reg_read(uc_, r, &v);
    return v;
}

void Machine::set_reg(int r, uint32_t v) { uc_reg_write(uc_, r, &v); }
uint32_t Machine::pc() const { return reg(UC_ARM_REG_PC); }
uint32_t Machine::cpsr() const { return reg(UC_ARM_REG_CPSR); }

uint32_t Machine::banked_sp(uint32_t mode)
{
    uint32_t cur = cpsr();
    if ((cur & 0x1F) == mode) return reg(UC_ARM_REG_SP);
    uint32_t other = (cur & ~0x1Fu) | mode;
    uc_reg_write(uc_, UC_ARM_REG_CPSR, &other);
    uint32_t sp = reg(UC_ARM_REG_SP);
    uc_reg_write(uc_, UC_ARM_REG_CPSR, &cur);
    return sp;
}

bool Machine::read_mem(uint32_t addr, void *dst, size_t len) const
{
    if (len == 0) return true;
    if (in_range(addr, len, kSdramBase, kSdramSize)) {
        std::memcpy(dst, sdram_.data() + (addr - kSdramBase), len);
        return true;
    }
    if (in_range(addr, len, kFlashBase, kFlashSize)) {
        std::memcpy(dst, flash_.data() + addr, len);
        return true;
    }
    return false;
}

bool Machine::write_mem(uint32_t addr, const void *src, size_t len)
{
    if (len == 0) return true;
    if (!in_range(addr, len, kSdramBase, kSdramSize)) return false;
    std::memcpy(sdram_.data() + (addr - kSdramBase), src, len);
    mark_dirty(addr, len);
    if (addr < protect_end_ && addr + len > protect_begin_) {
        uc_ctl_remove_cache(uc_, addr, addr + len);
        code_changed();
    }
    return true;
}

uint32_t Machine::read32(uint32_t addr) const
{
    uint32_t v = 0;
    if (!read_mem(addr, &v, 4)) throw std::out_of_range("read32 outside memory");
    return v;
}

uint8_t Machine::read8(uint32_t addr) const
{
    uint8_t v = 0;
    if (!read_mem(addr, &v, 1)) throw std::out_of_range("read8 outside memory");
    return v;
}

void Machine::write32(uint32_t addr, uint32_t v)
{
    if (!write_mem(addr, &v, 4)) throw std::out_of_range("write32 outside SDRAM");
}

std::string Machine::read_cstring(uint32_t addr, size_t max) const
{
    std::string s;
    for (size_t i = 0; i < max; ++i) {
        uint8_t c = 0;
        if (!read_mem(addr + static_cast<uint32_t>(i), &c, 1) || c == 0) break;
        s.push_back(static_cast<char>(c));
    }
    return s;
}

uint32_t Machine::symbol(const std::string &name) const
{
    auto a = image_->symbol(name);
    if (!a) throw std::out_of_range("the image has no symbol " + name);
    return *a;
}

std::string Machine::where(uint32_t addr) const
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", addr);
    std::string out = hex;
    const ElfImage &img = addr < kFlashSize ? *boot_ : *image_;
    std::string sym = img.describe(addr);
    if (!sym.empty()) out += " " + sym;
    // Source line through binutils' addr2line, when it is there.
    std::string cmd = "arm-none-eabi-addr2line -e '" + img.path() + "' " + hex + " 2>/dev/null";
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char line[512] = {};
        if (std::fgets(line, sizeof line, p)) {
            std::string l = line;
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
            if (!l.empty() && l.rfind("??", 0) != 0) {
                auto slash = l.find_last_of('/');
                out += " (" + (slash == std::string::npos ? l : l.substr(slash + 1)) + ")";
            }
        }
        pclose(p);
    }
    return out;
}

std::vector<uint8_t> Machine::save_devices() const
{
    StateWriter w;
    for (Device *d : devices_) d->save(w);
    return w.bytes;
}

bool Machine::load_devices(const std::vector<uint8_t> &bytes)
{
    StateReader r(bytes);
    for (Device *d : devices_)
        if (!d->load(r)) return false;
    reschedule();
    return r.ok;
}

}  // namespace sim
