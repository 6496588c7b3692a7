// The emulated S3CEV40 board: an ARMv4T core (Unicorn), flash, SDRAM, the
// chip's special registers and the board's devices, all on virtual time.
//
// Time: every translated block that the core enters costs one cycle per
// instruction at the current master clock (the ARM7TDMI's CPI is not modelled),
// counted once per block; nothing here reads the host clock, so the same inputs
// give the same run, byte for byte.
//
// Exceptions are taken as an ARMv4T core takes them: interrupts at block
// boundaries while CPSR.I (or F) is clear, undefined instructions, SWI, and
// prefetch and data aborts for accesses to unmapped space, each with the
// banked registers and link values of the architecture. A write into the
// image's code or constants is not an exception on the real board (SDRAM is
// writable) but always a firmware bug: it stops the run as a fault.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device.h"
#include "elf_image.h"

struct uc_struct;
typedef struct uc_struct uc_engine;

namespace sim {

class IntController;
class ClockPower;
class Watchdog;
class Timers;
class Uart;
class Ports;
class SysConfig;
class BusControl;
class SevenSegment;
class KeypadMatrix;
class Rtc;
class Adc;
class LcdController;
class TouchPanel;
class Leds;
class WriteWatch;
class CycleEstimator;
class Profiler;

// Board memory map.
constexpr uint32_t kFlashBase = 0x00000000;
constexpr uint32_t kFlashSize = 2u << 20;
constexpr uint32_t kSdramBase = 0x0C000000;
constexpr uint32_t kSdramSize = 8u << 20;
constexpr uint32_t kSfrBase = 0x01C00000;  // the chip's special function registers
constexpr uint32_t kSfrSize = 0x00400000;
constexpr uint32_t kSegsBase = 0x02140000;
constexpr uint32_t kKeypadBase = 0x06000000;
constexpr uint32_t kExtPage = 0x1000;

// Processor modes (CPSR bits 4-0) and flags.
constexpr uint32_t kModeUsr = 0x10, kModeFiq = 0x11, kModeIrq = 0x12, kModeSvc = 0x13,
                   kModeAbt = 0x17, kModeUnd = 0x1B, kModeSys = 0x1F;
constexpr uint32_t kCpsrI = 1u << 7, kCpsrF = 1u << 6, kCpsrT = 1u << 5;

enum class StopReason {
    Deadline,    // the requested virtual time was reached
    Breakpoint,  // the core arrived at a breakpoint address
    Returned,    // a harness call returned
    Fault,       // the emulation cannot go on (see fault_text())
    Halted,      // the core idles with nothing left that could ever wake it
    Stepped,     // step() ran its one instruction
};
const char *to_string(StopReason r);

struct MachineOptions {
    std::string firmware;            // firmware.elf
    std::string boot;                // boot.elf (the flash contents)
    uint32_t entry_mode = kModeSvc;  // mode in which the boot code enters main
    // Where the board's own messages go (unmodelled registers, guest mistakes).
    std::function<void(const std::string &)> log;
    // Polling loops that have reached a fixed point (the same registers on
    // every pass, no stores, only stable device reads) are passed over in one
    // jump to the next event; the run is the same instruction for instruction.
    // KIOSK_NO_SKIP=1 in the environment turns it off as well.
    bool skip_spins = true;
};

struct RegisterAccess {
    vtime when;
    uint32_t addr;
    uint32_t value;
    uint32_t pc;  // start of the translated block that made the access
    bool write;
    unsigned width;
};

class Machine : public DeviceHost, public IrqSink {
public:
    explicit Machine(const MachineOptions &opts);
    ~Machine() override;
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    // DeviceHost
    vtime now() const override { return now_; }
    uint32_t mclk() const override;
    bool clock_on(unsigned bit) const override;
    void reschedule() override;
    void log_once(const std::string &text) override;
    void request_reset(const std::string &why) override;
    // IrqSink: the models' interrupt lines, on to the interrupt controller.
    void irq_pulse(unsigned bit) override;
    void irq_level(unsigned bit, bool high) override;

    // Power-on reset: devices to reset values, boot code in flash, the image
    // loaded into cleared SDRAM, the core at the reset vector in SVC mode.
    void power_on();

    // Run control. Every run ends at the latest at the given virtual time.
    StopReason run_until(vtime t);
    StopReason run_for(vtime d) { return run_until(now_ + d); }
    // Runs until the core reaches `addr` (the start of a function, say).
    StopReason run_to(uint32_t addr, vtime timeout);
    void add_breakpoint(uint32_t addr) { breakpoints_.insert(addr); }
    // Calls `probe` with the virtual time whenever a block starting at addr
    // runs, without stopping the run (a breakpoint costs a return from the
    // core and a restart). The probe only looks: it must not run the
    // machine. An empty function removes it; there is one probe at a time.
    void set_entry_probe(uint32_t addr, std::function<void(vtime)> probe);
    void remove_breakpoint(uint32_t addr) { breakpoints_.erase(addr); }
    uint32_t stopped_at_breakpoint() const { return bp_hit_; }
    // For a debugger: a breakpoint on any instruction, not only where a
    // translated block begins (each costs a code hook), and running exactly
    // one instruction. A step that enters an exception or interrupt stops at
    // its vector; a step of an idling core waits, in virtual time, for the
    // interrupt that wakes it. Virtual time counts only what has run.
    void add_code_breakpoint(uint32_t addr);
    void remove_code_breakpoint(uint32_t addr);
    StopReason step(vtime timeout);

    // Calls a firmware function with up to four integer or pointer arguments
    // (AAPCS: r0-r3) and returns r0. On return the core's registers are put
    // back as they were, unless `keep_state`; memory and devices keep every
    // effect of the call. *ok is false if the call faulted or timed out.
    uint32_t call(uint32_t addr, std::initializer_list<uint32_t> args, vtime timeout,
                  bool *ok = nullptr, bool keep_state = false);

    // Runs an interrupt handler as the core would after an IRQ: IRQ mode,
    // LR and SPSR of the exception entry, returning with `subs pc, lr, #4`.
    // The core's registers are put back afterwards.
    bool call_isr(uint32_t addr, vtime timeout);

    // Core registers (Unicorn's UC_ARM_REG_* numbers).
    uint32_t reg(int r) const;
    void set_reg(int r, uint32_t v);
    uint32_t pc() const;
    uint32_t cpsr() const;
    // Banked stack pointer of another mode, read without disturbing the core.
    uint32_t banked_sp(uint32_t mode);

    // Memory, as the core sees flash and SDRAM (not the device registers).
    bool read_mem(uint32_t addr, void *dst, size_t len) const;
    bool write_mem(uint32_t addr, const void *src, size_t len);
    uint32_t read32(uint32_t addr) const;
    uint8_t read8(uint32_t addr) const;
    void write32(uint32_t addr, uint32_t v);
    std::string read_cstring(uint32_t addr, size_t max = 4096) const;
    uint8_t *sdram() { return sdram_.data(); }

    const ElfImage &image() const { return *image_; }
    const ElfImage &boot_image() const { return *boot_; }
    // Address of a firmware symbol; throws std::out_of_range if it is missing.
    uint32_t symbol(const std::string &name) const;
    // "function+0x10 (file.cpp:42)" for a code address.
    std::string where(uint32_t addr) const;

    const std::string &fault_text() const { return fault_; }
    uint64_t instructions() const { return instructions_; }
    unsigned resets() const { return resets_; }
    // Polling loops passed over (see MachineOptions::skip_spins): jumps made,
    // and the loop passes and instructions they stood for.
    bool skipping_spins() const { return skip_spins_; }
    uint64_t spin_jumps() const { return spin_jumps_; }
    uint64_t spin_iterations_skipped() const { return spin_iterations_; }
    uint64_t spin_instructions_skipped() const { return spin_instructions_; }
    bool idling() const { return idling_; }
    uint32_t data_abort_address() const { return last_abort_addr_; }

    // The cycle estimate (cycles.h): a second account beside the exact
    // instruction count, off by default. It never changes virtual time.
    void enable_cycle_estimate(bool on);
    bool cycle_estimate_on() const { return estimator_ != nullptr; }
    uint64_t estimated_cycles() const { return estimated_cycles_; }
    CycleEstimator *cycle_estimator() { return estimator_.get(); }
    // A profiler watching every block that runs (profile.h), or none; it
    // turns the cycle estimate on. The machine does not own it.
    void set_profiler(Profiler *p);

    // Register-access trace of the special registers and board devices.
    void set_trace(bool on) { trace_on_ = on; }
    const std::vector<RegisterAccess> &trace() const { return trace_; }
    void clear_trace() { trace_.clear(); }

    IntController &intc() { return *intc_; }
    ClockPower &clock() { return *clock_; }
    Watchdog &watchdog() { return *watchdog_; }
    Timers &timers() { return *timers_; }
    Uart &uart0() { return *uart0_; }
    Ports &ports() { return *ports_; }
    SysConfig &sysconfig() { return *syscfg_; }
    BusControl &buscontrol() { return *sbus_; }
    SevenSegment &segs() { return *segs_; }
    KeypadMatrix &keypad() { return *keypad_; }
    Rtc &rtc() { return *rtc_; }
    Adc &adc() { return *adc_; }
    LcdController &lcd() { return *lcd_; }
    TouchPanel &touch() { return *touch_; }
    Leds &leds() { return *leds_; }
    const std::vector<Device *> &devices() const { return devices_; }

    // Saved state of every device model (the core and memory are not included).
    std::vector<uint8_t> save_devices() const;
    bool load_devices(const std::vector<uint8_t> &bytes);

    // The whole board at one instant (in snapshot.cpp): the core's registers
    // of every mode, SDRAM, every device model and the board's own timing
    // state, kept inside the machine. restore() puts the board back exactly
    // as it was, so that the same inputs then give the same run again, and
    // can be repeated; only the SDRAM pages written since the last
    // snapshot() or restore() are copied back. Taken between runs, never
    // during a harness call. restore() is false without a snapshot.
    void snapshot();
    bool restore();
    bool has_snapshot() const { return snap_ != nullptr; }
    // SDRAM pages that restore() would copy back now (4 KB each).
    size_t dirty_pages() const;

    // The Unicorn engine, for tools that add hooks of their own (coverage,
    // write checks); the machine's own hooks stay first.
    uc_engine *engine() { return uc_; }

private:
    friend class WriteWatch;  // hooks the core's stores (write_watch.cpp)

    enum class Pending { None, Stop, Swi, Reset, Fault };

    static void hook_block(uc_engine *uc, uint64_t addr, uint32_t size, void *self);
    static void hook_intr(uc_engine *uc, uint32_t intno, void *self);
    static void hook_code_breakpoint(uc_engine *uc, uint64_t addr, uint32_t size, void *self);
    static void hook_step(uc_engine *uc, uint64_t addr, uint32_t size, void *self);
    void stop_before(uint32_t addr, StopReason why);
    void stop_at(uint32_t addr, Pending why);
    static bool hook_unmapped(uc_engine *uc, int type, uint64_t addr, int size, int64_t value,
                              void *self);
    static bool hook_prot(uc_engine *uc, int type, uint64_t addr, int size, int64_t value,
                          void *self);
    static uint64_t mmio_read(uc_engine *uc, uint64_t offset, unsigned size, void *self);
    static void mmio_write(uc_engine *uc, uint64_t offset, unsigned size, uint64_t value,
                           void *self);
    static uint64_t ext_read(uc_engine *uc, uint64_t offset, unsigned size, void *ext);
    static void ext_write(uc_engine *uc, uint64_t offset, unsigned size, uint64_t value, void *ext);

    void on_block(uint32_t addr, uint32_t size);
    void spin_read(size_t index, uint32_t offset, unsigned width, uint32_t value);
    void spin_block(uint32_t addr, uint32_t size);
    bool spin_regs(std::array<uint32_t, 17> &out) const;
    void spin_abandon() { spin_.watching = false; }
    void observe_block(uint32_t addr, uint32_t size);
    void code_changed();
    void service(uint32_t addr, vtime cost);
    bool idle_until_wake(uint32_t addr, vtime cost);
    bool take_interrupt(uint32_t addr);
    void park(uint32_t addr);
    uint32_t faulting_instruction(uint32_t fault_addr) const;
    void enter_exception(uint32_t mode, uint32_t vector, uint32_t lr, bool mask_fiq);
    void stop(Pending why);
    void advance_devices();
    void clocks_about_to_change();
    void clocks_changed();
    int route(uint32_t addr) const;  // index into devices_, or -1
    uint32_t device_read(size_t index, uint32_t addr, unsigned width);
    void device_write(size_t index, uint32_t addr, uint32_t value, unsigned width);
    void reschedule_after_read(size_t index);
    void record(uint32_t addr, uint32_t value, bool write, unsigned width);
    void fault(const std::string &what);
    void load_image();
    void reset_core(bool clear_ram);
    void protect_image();
    // The board's wires between models (keypad and touch panel to the ports
    // and the ADC, LEDs on port B), in wiring.cpp.
    void connect_devices();
    // The models' interrupt lines to the controller's sources, in wiring.cpp.
    void connect_interrupts();

    MachineOptions opts_;
    std::shared_ptr<const ElfImage> image_;
    std::shared_ptr<const ElfImage> boot_;
    uc_engine *uc_ = nullptr;
    std::vector<uint8_t> flash_;
    std::vector<uint8_t> sdram_;

    std::unique_ptr<IntController> intc_;
    std::unique_ptr<ClockPower> clock_;
    std::unique_ptr<Watchdog> watchdog_;
    std::unique_ptr<Timers> timers_;
    std::unique_ptr<Uart> uart0_;
    std::unique_ptr<Ports> ports_;
    std::unique_ptr<SysConfig> syscfg_;
    std::unique_ptr<BusControl> sbus_;
    std::unique_ptr<SevenSegment> segs_;
    std::unique_ptr<KeypadMatrix> keypad_;
    std::unique_ptr<Rtc> rtc_;
    std::unique_ptr<Adc> adc_;
    std::unique_ptr<LcdController> lcd_;
    std::unique_ptr<TouchPanel> touch_;
    std::unique_ptr<Leds> leds_;
    std::vector<Device *> devices_;
    std::vector<vtime> device_next_;  // each device's next_event(), as last asked
    // Devices (indices into devices_, -1 for none) by 64 KB page of the
    // special registers; the chip has one block of registers per page.
    std::array<std::array<int8_t, 2>, (kSfrSize >> 16)> sfr_pages_{};
    struct ExtMap {
        Machine *m;
        size_t index;
    };
    std::array<ExtMap, 2> ext_{};  // the board's own devices outside the chip

    vtime now_ = 0;
    vtime ps_per_cycle_ = 125000;  // 8 MHz until the PLL is set
    vtime next_event_ = kNever;    // earliest device deadline
    vtime run_deadline_ = kNever;
    uint64_t instructions_ = 0;
    bool attention_ = true;        // something may have changed the interrupt lines
    bool idle_latched_ = false;    // CLKCON idle bit written since the last block
    bool idling_ = false;
    Pending pending_ = Pending::None;
    StopReason stop_reason_ = StopReason::Deadline;
    uint32_t call_return_ = 0;
    int calls_ = 0;                // harness calls under way
    uint32_t bp_hit_ = 0;
    std::set<uint32_t> breakpoints_;
    static constexpr uint32_t kNoProbe = 0xFFFFFFFF;  // never a block's address in ARM state
    uint32_t probe_addr_ = kNoProbe;
    std::function<void(vtime)> probe_;
    std::map<uint32_t, size_t> code_breakpoints_;  // address -> Unicorn hook
    unsigned step_seen_ = 0;  // instructions begun since step() started
    unsigned code_hooks_ = 0;  // code hooks installed (breakpoints, a step)
    uint32_t resume_pc_ = 0;   // where a stop from the block hook resumes
    bool resume_pinned_ = false;
    std::string fault_;
    std::string reset_why_;
    unsigned resets_ = 0;
    uint32_t last_abort_addr_ = 0;
    uint32_t block_ = 0, block_size_ = 0;  // the translated block being run
    uint32_t protect_begin_ = 0, protect_end_ = 0;

    std::unique_ptr<CycleEstimator> estimator_;
    Profiler *profiler_ = nullptr;
    bool observing_ = false;  // a cycle estimate or a profiler is on
    uint64_t estimated_cycles_ = 0;

    // The fixed-point watch of a polling loop. A stable device read starts
    // it; the next block entered becomes the loop's head, and each return to
    // the head closes a pass. Anything that could make two passes differ
    // (a store, an unstable read, a look at the block boundary) ends it.
    struct SpinRead {
        uint32_t device, offset, width, value;
        bool operator==(const SpinRead &o) const
        {
            return device == o.device && offset == o.offset && width == o.width &&
                   value == o.value;
        }
    };
    static constexpr unsigned kSpinReads = 8, kSpinBlocks = 16, kSpinLaps = 8,
                              kSpinCooldown = 64;
    struct Spin {
        bool watching = false;
        bool have_head = false;
        uint32_t head = 0, head_size = 0;
        unsigned laps = 0;       // returns to the head so far
        unsigned blocks = 0;     // blocks entered in this pass
        unsigned cooldown = 0;   // stable reads to ignore after a loop that never settled
        vtime lap_time = 0;      // at the head's entry of this pass, before its charge
        uint64_t lap_instructions = 0, lap_cycles = 0;
        std::array<uint32_t, 17> regs{};  // r0-r14, CPSR, SPSR at that entry
        unsigned reads = 0, prev_reads = 0;
        std::array<SpinRead, kSpinReads> read{}, prev_read{};
    } spin_;
    bool skip_spins_ = true;
    uint64_t spin_jumps_ = 0, spin_iterations_ = 0, spin_instructions_ = 0;

    bool trace_on_ = false;
    std::vector<RegisterAccess> trace_;
    std::set<std::string> logged_;
    std::set<uint32_t> unmodelled_;

    struct Snapshot;
    static void hook_sdram_write(uc_engine *uc, int type, uint64_t addr, int size, int64_t value,
                                 void *self);
    void mark_dirty(uint32_t addr, size_t len);
    std::shared_ptr<Snapshot> snap_;  // (shared_ptr: complete only in snapshot.cpp)
};

}  // namespace sim
