// The processor core of the emulated board: an ARMv4T core (Unicorn) with
// the board's memory regions, exception entry, the run loop on virtual time,
// breakpoints and single steps.
//
// Time: every translated block that the core enters costs one cycle per
// instruction at the current master clock (the ARM7TDMI's CPI is not
// modelled), counted once per block; nothing here reads the host clock, so
// the same inputs give the same run, byte for byte.
//
// Exceptions are taken as an ARMv4T core takes them: interrupts at block
// boundaries while CPSR.I (or F) is clear, undefined instructions, SWI, and
// prefetch and data aborts for accesses to unmapped space, each with the
// banked registers and link values of the architecture. A write into the
// protected range (the image's code and constants) is not an exception on
// the real board (SDRAM is writable) but always a firmware bug: it stops the
// run as a fault.
//
// The core knows no device. What it needs of the chip around it (whether an
// interrupt is requested and where it vectors, the end of the idle state, a
// reset) it asks through CoreLinks; register accesses go to the Bus; device
// deadlines come from the Scheduler.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "arm.h"
#include "bus.h"
#include "cycles.h"
#include "scheduler.h"
#include "spin_skip.h"
#include "state.h"
#include "vtime.h"

struct uc_struct;
typedef struct uc_struct uc_engine;
struct uc_context;

namespace sim {

enum class StopReason {
    Deadline,    // the requested virtual time was reached
    Breakpoint,  // the core arrived at a breakpoint address
    Returned,    // a harness call returned
    Fault,       // the emulation cannot go on (see fault_text())
    Halted,      // the core idles with nothing left that could ever wake it
    Stepped,     // step() ran its one instruction
    Counted,     // run_to_instruction() reached its count
    Watchpoint,  // an access met a watchpoint (see watch_hit())
};
const char *to_string(StopReason r);

// What the core asks of the chip and board around it.
class CoreLinks {
public:
    virtual ~CoreLinks() = default;
    virtual bool irq_requested() const = 0;
    virtual bool fiq_requested() const = 0;
    // Where an IRQ enters: the IRQ vector, or a vectored source's own entry.
    virtual uint32_t irq_vector() const = 0;
    // The last register write asked for the idle state (the core stops at
    // the end of its block until an interrupt request).
    virtual bool idle_requested() const = 0;
    // An interrupt request ended the idle state.
    virtual void woke() = 0;
    // A reset the board asked for (request_reset) is due: the board puts
    // memory, devices and the core back to their reset state.
    virtual void reset() = 0;
};

// Everything of a run that a snapshot must put back, in one place: saved and
// restored whole. The cycle estimate is part of it: a run repeated from a
// snapshot repeats its estimate too.
struct RunState {
    vtime now = 0;
    vtime ps_per_cycle = 125000;   // 8 MHz until the PLL is set
    uint64_t instructions = 0;
    uint64_t estimated_cycles = 0;
    bool idle_latched = false;     // the idle state was asked for since the last block
    bool idling = false;
    uint32_t bp_hit = 0;           // the breakpoint the core last stopped at
    uint32_t resume_pc = 0;        // where a stop from the block hook resumes ...
    bool resume_pinned = false;    // ... when code hooks keep PC out of date
    uint32_t last_abort_addr = 0;
    uint32_t block = 0, block_size = 0;  // the translated block being run
    unsigned resets = 0;
    std::string fault;
    std::string reset_why;
    // The last stop was inside a translated block (a breakpoint, a step, a
    // count): the block that resumes there is the rest of that one, and the
    // boundary that the stop made is none (no interrupt, no device event is
    // looked at), so that a stop never changes the run.
    bool mid_block = false;

    template <class V> void visit_state(V &v)
    {
        v("now", now);
        v("ps_per_cycle", ps_per_cycle);
        v("instructions", instructions);
        v("estimated_cycles", estimated_cycles);
        v("idle_latched", idle_latched);
        v("idling", idling);
        v("bp_hit", bp_hit);
        v("resume_pc", resume_pc);
        v("resume_pinned", resume_pinned);
        v("last_abort_addr", last_abort_addr);
        v("block", block);
        v("block_size", block_size);
        v("resets", resets);
        v("fault", fault);
        v("reset_why", reset_why);
        v("mid_block", mid_block);
    }
};

// A translated block that ran, for tools that watch every block (profile.h).
// Data watchpoints, as a debugger numbers them (gdb's Z2, Z3 and Z4).
enum class WatchKind : uint8_t { Write = 2, Read = 3, Access = 4 };

// The access that met a watchpoint: the first byte of it inside the watched
// range, the watchpoint's kind, and whether the access wrote.
struct WatchHit {
    uint32_t addr = 0;
    WatchKind kind = WatchKind::Write;
    bool write = false;
};

class BlockObserver {
public:
    virtual ~BlockObserver() = default;
    virtual void on_block(uint32_t addr, uint32_t instructions, uint32_t cycles, vtime start,
                          vtime ps_per_cycle, uint32_t mode) = 0;
};

class Core {
public:
    // `log`: the board's messages (a fault, a call that did not return).
    Core(CoreLinks &links, Scheduler &scheduler, Bus &bus, std::function<void(const std::string &)> log);
    ~Core();
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;

    // How messages name code addresses (the board knows the images).
    struct Symbols {
        std::function<std::string(uint32_t)> name_of;   // "tasks": the object or function holding it
        std::function<std::string(uint32_t)> describe;  // "mainTask+0x10"
        std::function<std::string(uint32_t)> where;     // "0x0c100010 mainTask+0x10 (main_task.cpp:42)"
    };
    void set_symbols(Symbols s);
    std::string where(uint32_t addr) const;

    // ---- memory regions ------------------------------------------------
    // Memory that the core reads and writes and the host can reach directly.
    // `writable`: the core may store into it (flash is written only by the
    // host, at reset). `area`: its wait states in the cycle estimate.
    uint8_t *map_memory(uint32_t base, uint32_t size, bool writable, MemoryArea area, uint8_t fill);
    // Register space: every access goes to the bus. `device`: the one model
    // of a page of its own (-1: the bus routes by address).
    void map_registers(uint32_t base, uint32_t size, int device = -1);
    // The range stores must never reach (the image's code and constants);
    // rounded out to Unicorn's 1 KB protection pages. An empty range lifts it.
    void protect(uint32_t begin, uint32_t end);
    // The code under the translator changed behind its back (a new image).
    void flush_translations();

    // ---- memory as the core sees it (not the registers) -----------------
    bool read_mem(uint32_t addr, void *dst, size_t len) const;
    bool write_mem(uint32_t addr, const void *src, size_t len);
    uint32_t read32(uint32_t addr) const;  // throw std::out_of_range outside memory
    uint8_t read8(uint32_t addr) const;
    void write32(uint32_t addr, uint32_t v);
    std::string read_cstring(uint32_t addr, size_t max = 4096) const;
    // The bytes of a region, by its base (null if no region starts there).
    const uint8_t *region(uint32_t base) const;
    uint8_t *region(uint32_t base);
    // [base, end) of every region the core can store into.
    std::vector<std::pair<uint32_t, uint32_t>> writable_regions() const;

    // ---- registers -------------------------------------------------------
    // Unicorn's UC_ARM_REG_* numbers.
    uint32_t reg(int r) const;
    void set_reg(int r, uint32_t v);
    uint32_t pc() const;
    uint32_t cpsr() const;
    // Banked stack pointer of another mode, read without disturbing the core.
    uint32_t banked_sp(uint32_t mode);
    // Reset: SVC mode, IRQ and FIQ masked, ARM state, every register 0, at
    // the reset vector, out of the idle state; time goes on.
    void reset_registers();
    // Power-on: time, counts and any fault back to zero.
    void restart();

    // ---- run control -----------------------------------------------------
    // Every run ends at the latest at the given virtual time.
    StopReason run_until(vtime t);
    StopReason run_for(vtime d) { return run_until(state_.now + d); }
    // Runs until the core reaches `addr` (the start of a function, say).
    StopReason run_to(uint32_t addr, vtime timeout);
    // Runs until exactly `n` instructions have run since power-on (Counted),
    // or another stop comes first (a breakpoint, the timeout, ...). The core
    // then stands before instruction n + 1, after any exception entry that
    // comes before it (a step stops at the same place). With
    // `before_interrupts`, a count reached at a block boundary stops before
    // the interrupt taken there, where a deadline or a breakpoint stops. A
    // count already reached stops at once.
    StopReason run_to_instruction(uint64_t n, vtime timeout, bool before_interrupts = false);
    // A run ending at its deadline moves virtual time on to the deadline,
    // past the time of the instructions run (up to one block's worth) when
    // the core is not idling: a time the same run stopped elsewhere would not
    // have. `jump` hears each such move (instructions, the time of the
    // instructions run, the deadline), so that a record of the run can repeat
    // it; an empty function for none.
    void set_time_jump_observer(std::function<void(uint64_t, vtime, vtime)> jump)
    {
        time_jump_ = std::move(jump);
    }
    // Breakpoints where a translated block begins (cheap: the block hook
    // looks), and on any instruction (each costs a code hook).
    void add_breakpoint(uint32_t addr) { breakpoints_.insert(addr); }
    void remove_breakpoint(uint32_t addr) { breakpoints_.erase(addr); }
    void add_code_breakpoint(uint32_t addr);
    void remove_code_breakpoint(uint32_t addr);
    // Exactly one instruction. A step that enters an exception or interrupt
    // stops at its vector; a step of an idling core waits, in virtual time,
    // for the interrupt that wakes it. Virtual time counts only what has run.
    StopReason step(vtime timeout);
    // Watchpoints on memory and on the register space, any length: a run
    // stops with Watchpoint after the instruction that made a matching
    // access (PC at the next instruction, as a hardware probe stops), and
    // watch_hit() tells which. A step that made one also reports it
    // (watch_hit_pending()). The core's own accesses only; the host's and the
    // debugger's are not seen. While any is set every instruction pays a code
    // hook; none set costs nothing. Adding one that is set already is true.
    bool add_watchpoint(uint32_t addr, uint32_t len, WatchKind kind);
    bool remove_watchpoint(uint32_t addr, uint32_t len, WatchKind kind);
    size_t watchpoints() const { return watches_.size(); }
    const WatchHit &watch_hit() const { return watch_hit_; }
    // A byte of a watched register as the core last read or wrote it, so
    // that a debugger can show a register's old and new values without a
    // read of its own (which may have effects); false before any access.
    bool watched_register_byte(uint32_t addr, uint8_t &out) const;
    bool watch_hit_pending() const { return watch_pending_; }
    // Calls `probe` with the virtual time whenever a block starting at addr
    // runs, without stopping the run. The probe only looks: it must not run
    // the core. An empty function removes it; there is one probe at a time.
    void set_entry_probe(uint32_t addr, std::function<void(vtime)> probe);
    // The harness's return trap (the boot code's): a call returns there, and
    // between calls the core waits there for interrupts.
    void set_return_trap(uint32_t addr) { return_trap_ = addr; }
    uint32_t return_trap() const { return return_trap_; }

    // Harness calls into the image (calls.cpp). A firmware function with up
    // to four integer or pointer arguments (AAPCS: r0-r3) returning r0; the
    // registers are put back afterwards unless `keep_state`; memory and
    // devices keep every effect. *ok is false if it faulted or timed out.
    uint32_t call(uint32_t addr, std::initializer_list<uint32_t> args, vtime timeout,
                  bool *ok = nullptr, bool keep_state = false);
    // An interrupt handler run as the core would after an IRQ: IRQ mode, LR
    // and SPSR of the exception entry, returning with `subs pc, lr, #4`.
    bool call_isr(uint32_t addr, vtime timeout);
    // The stack a call gets when the interrupted code's is not in memory.
    void set_call_stack(uint32_t top) { call_stack_ = top; }

    bool calls_under_way() const { return calls_ != 0; }
    // From the board: something may have changed the interrupt lines or a
    // deadline; the next block boundary looks.
    void attend() { attention_ = true; }
    // From the board: stop at the next block boundary and reset.
    void request_reset(const std::string &why);
    // From the board: stop as soon as possible with a fault.
    void fault(const std::string &what);
    // The master clock changed: the cost of one cycle.
    void set_ps_per_cycle(vtime ps) { state_.ps_per_cycle = ps; }

    // ---- what a run has done ---------------------------------------------
    vtime now() const { return state_.now; }
    const RunState &state() const { return state_; }
    const std::string &fault_text() const { return state_.fault; }
    uint64_t instructions() const { return state_.instructions; }
    unsigned resets() const { return state_.resets; }
    bool idling() const { return state_.idling; }

    // Polling loops passed over (spin_skip.h), unless turned off.
    void set_skip_spins(bool on) { skip_spins_ = on; }
    const SpinSkipper &spins() const { return spin_; }

    // The cycle estimate (cycles.h): a second account beside the exact
    // instruction count, off by default. It never changes virtual time.
    void enable_cycle_estimate(bool on);
    uint64_t estimated_cycles() const { return state_.estimated_cycles; }
    // A tool watching every block that runs, or none; it turns the cycle
    // estimate on. The core does not own it.
    void set_block_observer(BlockObserver *o);

    // A function told of each translated block (start and size) that runs
    // (not one the core stops before), for the coverage record (coverage.h),
    // or none. A block told
    // once is told again only when another one took its slot in `seen`
    // (kSeenSlots entries, 0 when empty, indexed by the start's word). A
    // hook of its own on the engine would cost a seventh of the run time;
    // this costs a look into the table.
    using BlockSink = void (*)(void *user, uint32_t addr, uint32_t size);
    static constexpr uint32_t kSeenSlots = 16384;
    void set_block_sink(BlockSink sink, void *user, uint64_t *seen)
    {
        sink_ = sink;
        sink_user_ = user;
        seen_ = sink ? seen : nullptr;
    }

    // The Unicorn engine, for tools that add hooks of their own (coverage,
    // write checks); the core's own hooks stay first.
    uc_engine *engine() { return uc_; }

    // ---- snapshot ----------------------------------------------------------
    // The core's part of a snapshot of the board: the registers of every
    // mode, the writable memory and the run state. Restoring copies back only
    // the memory pages written since the last save or restore (a write hook
    // marks them, as do the host's writes), so that it can be done thousands
    // of times. Never during a harness call.
    void save();
    bool restore();
    // Memory was rewritten behind the write hook (a reset).
    void mark_dirty(uint32_t addr, size_t len);

    // The same part of the board's state as bytes, for keeping beyond one
    // snapshot (a history, a file): the registers of every mode, the run
    // state and every writable region, a page of zeros as one byte. Loading
    // wants the same regions (same bases and sizes) and leaves the core as
    // restore() would; false, with the reason in *why, if the bytes are not
    // such a state (the core is then unusable until the next load or reset).
    // Never during a harness call.
    // `memory` false: without the writable regions (a history keeps those
    // apart, page by page); loading such a state leaves memory as it is.
    void save_state(StateWriter &out, bool memory = true);
    bool load_state(StateReader &in, std::string *why, bool memory = true);

private:
    enum class Pending { None, Stop, Swi, Reset, Fault };
    struct Region {
        uint32_t base, size;
        bool writable;
        MemoryArea area;
        std::vector<uint8_t> bytes;
    };
    struct IoWindow {
        Core *core;
        uint32_t base;
        int device;
    };
    struct Saved;

    static void hook_block(uc_engine *uc, uint64_t addr, uint32_t size, void *self);
    static void hook_intr(uc_engine *uc, uint32_t intno, void *self);
    static void hook_code_breakpoint(uc_engine *uc, uint64_t addr, uint32_t size, void *self);
    static void hook_step(uc_engine *uc, uint64_t addr, uint32_t size, void *self);
    static void hook_count(uc_engine *uc, uint64_t addr, uint32_t size, void *self);
    static void hook_watch_code(uc_engine *uc, uint64_t addr, uint32_t size, void *self);
    static void hook_watch_mem(uc_engine *uc, int type, uint64_t addr, int size, int64_t value,
                               void *self);
    void watch_access(uint32_t addr, unsigned size, bool write);
    void watch_register(uint32_t addr, unsigned size, uint32_t value, bool write);
    bool count_stop(uint32_t addr, uint32_t n);
    static bool hook_unmapped(uc_engine *uc, int type, uint64_t addr, int size, int64_t value,
                              void *self);
    static bool hook_prot(uc_engine *uc, int type, uint64_t addr, int size, int64_t value,
                          void *self);
    static void hook_ram_write(uc_engine *uc, int type, uint64_t addr, int size, int64_t value,
                               void *self);
    static uint64_t io_read(uc_engine *uc, uint64_t offset, unsigned size, void *window);
    static void io_write(uc_engine *uc, uint64_t offset, unsigned size, uint64_t value, void *window);

    uint32_t register_read(int device, uint32_t addr, unsigned width);
    void register_write(int device, uint32_t addr, uint32_t value, unsigned width);
    void record(uint32_t addr, uint32_t value, bool write, unsigned width);

    void advance_devices();
    [[gnu::noinline]] void on_block(uint32_t addr, uint32_t size);
    void observe_block(uint32_t addr, uint32_t size);
    void service(uint32_t addr, vtime cost);
    bool idle_until_wake(uint32_t addr, vtime cost);
    void park(uint32_t addr);
    bool take_interrupt(uint32_t addr);
    void enter_exception(uint32_t mode, uint32_t vector, uint32_t lr, bool mask_fiq);
    uint32_t faulting_instruction(uint32_t fault_addr) const;
    void stop(Pending why);
    void stop_at(uint32_t addr, Pending why);
    void stop_before(uint32_t addr, StopReason why);
    void code_changed();
    void remove_all_translations();
    void take_run_state(const RunState &run);
    bool spin_registers(SpinSkipper::Registers &out) const;
    const Region *region_of(uint32_t addr, size_t len) const;
    const uint8_t *code_at(uint32_t addr, uint32_t size) const;

    CoreLinks &links_;
    Scheduler &scheduler_;
    Bus &bus_;
    std::function<void(const std::string &)> log_;
    Symbols symbols_;
    uc_engine *uc_ = nullptr;
    std::vector<std::unique_ptr<Region>> regions_;
    std::vector<std::unique_ptr<IoWindow>> io_;
    uint32_t protect_begin_ = 0, protect_end_ = 0;

    RunState state_;
    // Transient: only between a run's start and its stop.
    bool attention_ = true;  // something may have changed the interrupt lines
    Pending pending_ = Pending::None;
    StopReason stop_reason_ = StopReason::Deadline;
    vtime run_deadline_ = kNever;
    int calls_ = 0;  // harness calls under way
    uint32_t return_trap_ = 0xFFFFFFFF;
    uint32_t call_stack_ = 0;

    std::set<uint32_t> breakpoints_;
    static constexpr uint32_t kNoProbe = 0xFFFFFFFF;  // never a block's address in ARM state
    uint32_t probe_addr_ = kNoProbe;
    std::function<void(vtime)> probe_;
    std::map<uint32_t, size_t> code_breakpoints_;  // address -> Unicorn hook
    BlockSink sink_ = nullptr;
    void *sink_user_ = nullptr;
    uint64_t *seen_ = nullptr;
    void note_ran(uint32_t addr, uint32_t size)
    {
        if (!seen_) return;
        const uint64_t key = uint64_t{size} << 32 | addr;
        uint64_t &slot = seen_[(addr >> 2) & (kSeenSlots - 1)];
        if (slot == key) return;
        slot = key;
        sink_(sink_user_, addr, size);
    }
    static constexpr uint64_t kNoCount = UINT64_MAX;
    uint64_t count_target_ = kNoCount;  // run_to_instruction()'s count
    bool count_before_interrupts_ = false;
    uint32_t count_block_ = 0, count_size_ = 0;  // the block it ends in, to hook
    std::function<void(uint64_t, vtime, vtime)> time_jump_;
    struct Watch {
        uint32_t addr, len;
        WatchKind kind;
        size_t hook;  // its Unicorn memory hook
    };
    std::vector<Watch> watches_;
    size_t watch_code_hook_ = 0;
    bool watch_pending_ = false;
    WatchHit watch_hit_;
    std::map<uint32_t, uint8_t> register_seen_;  // watched register bytes
    static constexpr size_t kRegisterSeenMax = 4096;
    unsigned step_seen_ = 0;   // instructions begun since step() started
    unsigned code_hooks_ = 0;  // code hooks installed (breakpoints, a step)

    std::unique_ptr<CycleEstimator> estimator_;
    BlockObserver *observer_ = nullptr;
    bool observing_ = false;  // a cycle estimate or an observer is on

    bool skip_spins_ = true;
    SpinSkipper spin_;

    struct SavedDeleter {
        void operator()(Saved *s) const;
    };
    std::unique_ptr<Saved, SavedDeleter> saved_;
};

}  // namespace sim
