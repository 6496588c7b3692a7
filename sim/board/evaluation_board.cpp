/*
 * Joins a CPU core, flash, SDRAM and a set of devices into one simulated ARM board that boots a
 * firmware image through a separate boot image. The constructor loads both ELF files, maps memory,
 * builds and connects the devices, then powers on; every reset goes through reset_board, which
 * rewrites flash and the image's segments. Interrupt requests from devices change the interrupt
 * controller first and then prompt the core, which reads the result back through the CoreLinks
 * queries. The scheduler and the bus share one index per device, and snapshots gather the state of
 * core, devices, scheduler, bus and log.
 */
#include "evaluation_board.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "adc.h"
#include "coverage.h"
#include "debug_info.h"
#include "intc.h"
#include "keypad.h"
#include "lcd.h"
#include "leds.h"
#include "ports.h"
#include "power.h"
#include "rtc.h"
#include "segs.h"
#include "sysctrl.h"
#include "timers.h"
#include "ts.h"
#include "uart.h"
#include "watchdog.h"

namespace sim {

namespace {

constexpr uint16_t kElfMachineArm = 40;  // EM_ARM

// An address below base wraps to a huge unsigned offset and fails the second test. Testing len
// first keeps size - len from wrapping, and addr + len is never formed, so a range near 4 GB
// cannot overflow. With size 0x1000 and len 0x10 the last accepted offset is 0xFF0.
bool in_range(uint32_t addr, uint64_t len, uint32_t base, uint32_t size)
{
    return len <= size && addr - base <= size - len;
}

}  // namespace

Board::Board(const BoardOptions &opts)
    : opts_(opts), bus_(scheduler_, [this](const std::string &t) { log_once(t); })
{
    // Must come before the core is made, which is handed this logger; log_once also calls it
    // without testing for an empty function.
    if (!opts_.log)
        opts_.log = [](const std::string &t) { std::fprintf(stderr, "[board] %s\n", t.c_str()); };
    image_ = ElfImage::cached(opts_.firmware);
    boot_ = ElfImage::cached(opts_.boot);
    if (image_->machine() != kElfMachineArm)
        throw std::runtime_error(opts_.firmware + ": not an ARM executable");
    auto ret = boot_->symbol("boot_call_return");
    if (!ret) throw std::runtime_error(opts_.boot + ": no boot_call_return symbol");
    // A harness call made before the firmware set up its stacks gets the
    // one the boot code gives SVC mode.
    auto svc_stack = boot_->symbol("boot_svc_stack_top");
    if (!svc_stack) throw std::runtime_error(opts_.boot + ": no boot_svc_stack_top symbol");

    CoreLinks &links = *this;
    core_ = std::make_unique<Core>(links, scheduler_, bus_, opts_.log);
    coverage::attach(*core_, opts_.firmware);
    // The variable can only turn skipping off, and only when it is exactly "1"; any other value
    // leaves the option as given.
    const char *no_skip = std::getenv("KIOSK_NO_SKIP");
    core_->set_skip_spins(opts_.skip_spins && !(no_skip && std::strcmp(no_skip, "1") == 0));
    core_->set_return_trap(*ret);
    core_->set_call_stack(*svc_stack);
    core_->set_symbols({[this](uint32_t a) {
                            const ElfSymbol *s = image_->containing(a);
                            return s ? s->name : std::string();
                        },
                        [this](uint32_t a) { return image_->describe(a); },
                        [this](uint32_t a) { return where(a); }});

    // Both calls return host pointers, which the loaders use to write flash and SDRAM directly,
    // without going through the core.
    flash_ = core_->map_memory(kFlashBase, kFlashSize, false, MemoryArea::Flash, 0xFF);
    sdram_ = core_->map_memory(kSdramBase, kSdramSize, true, MemoryArea::Sdram, 0);
    bus_.set_register_window(kSfrBase, kSfrSize);
    core_->map_registers(kSfrBase, kSfrSize);
    build_devices();
    connect_devices();
    connect_interrupts();
    // Has to be last: the reset walks the devices, reads the clock device's frequency and may log
    // or reschedule through the connections made above.
    power_on();
}

// Defined here because destroying the owned devices needs their complete types, which the headers
// above provide.
Board::~Board() = default;

void Board::build_devices()
{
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
    touch_ = std::make_unique<TouchPanel>(*this);
    leds_ = std::make_unique<Leds>(*this);
    // The order in which they are advanced and saved.
    for (Device *d : std::initializer_list<Device *>{
             intc_.get(), clock_.get(), watchdog_.get(), timers_.get(), uart0_.get(), ports_.get(),
             syscfg_.get(), sbus_.get(), segs_.get(), keypad_.get(), rtc_.get(), adc_.get(),
             lcd_.get(), touch_.get(), leds_.get()}) {
        // The scheduler's index also names the device on the bus and, for the two external pages,
        // in the core's register mapping, so all three must use this same value.
        const size_t i = scheduler_.add(d);
        bus_.attach(i);
        // The board's own devices sit outside the chip's window, a page each.
        if (d == segs_.get() || d == keypad_.get())
            core_->map_registers(d->base(), kExtPage, static_cast<int>(i));
    }
    // The LCD controller's DMA reads the frame buffer as the core sees memory.
    lcd_->read_memory = [this](uint32_t a, void *dst, size_t n) { return core_->read_mem(a, dst, n); };
    // Two hooks are needed because time already elapsed must be accounted at the old frequency
    // before the new one takes effect.
    clock_->before_change.subscribe([this] { clocks_about_to_change(); });
    clock_->on_change.subscribe([this] { clocks_changed(); });
}

// ---------------------------------------------------------------------------
// Reset and loading

void Board::load_flash()
{
    // Starts from erased flash, so nothing from an earlier load or firmware write survives between
    // the segments.
    std::fill(flash_, flash_ + kFlashSize, 0xFF);
    for (const auto &seg : boot_->segments()) {
        if (!in_range(seg.vaddr, seg.memsz, kFlashBase, kFlashSize))
            throw std::runtime_error(opts_.boot + ": a segment lies outside flash");
        std::memcpy(flash_ + seg.vaddr, seg.bytes.data(), seg.bytes.size());
        std::memset(flash_ + seg.vaddr + seg.bytes.size(), 0, seg.memsz - seg.bytes.size());
    }
    // Tell the boot code where to enter the image and in which mode.
    auto patch = [&](const char *name, uint32_t value) {
        // Runs after the segments are copied, since the copy would otherwise overwrite the patched
        // words with the boot file's own values.
        auto a = boot_->symbol(name);
        if (!a) throw std::runtime_error(opts_.boot + ": no " + name + " symbol");
        if (!in_range(*a, 4, kFlashBase, kFlashSize))
            throw std::runtime_error(opts_.boot + ": " + name + " lies outside flash");
        std::memcpy(flash_ + (*a - kFlashBase), &value, 4);
    };
    patch("boot_main", image_->entry());
    patch("boot_mode", opts_.entry_mode);
}

void Board::load_image()
{
    for (const auto &seg : image_->segments()) {
        if (!in_range(seg.vaddr, seg.memsz, kSdramBase, kSdramSize))
            throw std::runtime_error(opts_.firmware + ": a segment lies outside SDRAM");
        uint8_t *dst = sdram_ + (seg.vaddr - kSdramBase);
        // Copies the bytes held in the file and zeroes the rest of the segment: with memsz 0x120
        // and 0x100 file bytes, the last 0x20 are cleared. This resets initialised and zeroed data
        // even when the rest of SDRAM is kept.
        std::memcpy(dst, seg.bytes.data(), seg.bytes.size());
        std::memset(dst + seg.bytes.size(), 0, seg.memsz - seg.bytes.size());
    }
}

void Board::protect_image()
{
    // Code and constants: every allocated, non-writable section of the image.
    // The link script starts the writable data on a 1 KB page boundary, so
    // the core's rounding to its protection pages never covers writable data.
    // Sums in 64 bits: a range that wrapped past 4 GB would come out empty
    // and lift the guard without a word.
    uint64_t lo = UINT64_MAX, hi = 0;
    // Collects one span from the lowest start to the highest end, so gaps between the read-only
    // sections are guarded too. Sections at 0x000-0x100 and 0x180-0x200 give 0x000-0x200. If no
    // section qualifies, lo stays above hi and the guard is removed.
    for (const auto &s : image_->sections()) {
        if (!s.alloc || s.write || s.size == 0) continue;
        if (!in_range(s.addr, s.size, kSdramBase, kSdramSize))
            throw std::runtime_error(opts_.firmware + ": section " + s.name + " lies outside SDRAM");
        lo = std::min<uint64_t>(lo, s.addr);
        hi = std::max<uint64_t>(hi, uint64_t{s.addr} + s.size);
    }
    if (lo < hi) core_->protect(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
    else core_->protect(0, 0);
}

// Shared by power-on and warm reset; clear_ram is the difference in memory. The order matters: RAM
// is cleared before the image is loaded into it, translations are flushed after the code is
// replaced, and deadlines are recomputed once devices and core are back in their reset state.
void Board::reset_board(bool clear_ram)
{
    if (clear_ram) std::fill(sdram_, sdram_ + kSdramSize, 0);
    core_->mark_dirty(kSdramBase, kSdramSize);  // cleared or reloaded behind the write hook
    load_flash();
    load_image();
    protect_image();
    core_->flush_translations();  // the code under the translator changed
    for (Device *d : devices()) d->reset();
    // Read after the devices are reset, so the cycle length follows the clock's reset frequency;
    // at 64 MHz one cycle is 15625 ps.
    core_->set_ps_per_cycle(kPsPerSec / clock_->mclk());
    core_->reset_registers();
    reschedule();
}

void Board::power_on()
{
    core_->restart();
    bus_.clear_trace();
    reset_board(true);
}

// ---------------------------------------------------------------------------
// DeviceHost

uint32_t Board::mclk() const { return clock_->mclk(); }
bool Board::clock_on(unsigned bit) const { return clock_->clock_on(bit); }

// The controller is updated before the core is prompted, so a query through irq_requested or
// fiq_requested already sees the new request.
void Board::irq_pulse(unsigned source)
{
    intc_->pulse(source);
    core_->attend();
}

void Board::irq_level(unsigned source, bool high)
{
    intc_->set_level(source, high);
    core_->attend();
}

void Board::reschedule()
{
    scheduler_.reschedule();
    core_->attend();
}

// insert reports true only for a text not yet in the set, so a repeated condition is logged once.
// The set belongs to the snapshot: a message first logged after it can appear again once restored.
void Board::log_once(const std::string &text)
{
    if (logged_.insert(text).second) opts_.log(text);
}

void Board::request_reset(const std::string &why) { core_->request_reset(why); }

void Board::clocks_about_to_change() { scheduler_.advance_all(); }

void Board::clocks_changed()
{
    // The lower bound of 1 avoids dividing by zero if the clock reports a frequency of 0.
    core_->set_ps_per_cycle(kPsPerSec / std::max<uint32_t>(clock_->mclk(), 1));
    scheduler_.clocks_changed();
    core_->attend();
}

// ---------------------------------------------------------------------------
// CoreLinks

bool Board::irq_requested() const { return intc_->irq_asserted(); }
bool Board::fiq_requested() const { return intc_->fiq_asserted(); }

// In vectored mode source n enters at kVectoredBase + 4n, so source 5 gives an offset of 20.
// Without vectored mode, or when the controller names no source (negative), the ordinary IRQ
// vector is used.
uint32_t Board::irq_vector() const
{
    const int src = intc_->vectored() ? intc_->vector_source() : -1;
    return src >= 0 ? kVectoredBase + 4u * static_cast<uint32_t>(src) : arm::kVectorIrq;
}

bool Board::idle_requested() const { return clock_->idle_requested(); }
void Board::woke() { clock_->wake(); }

// Warm reset: SDRAM outside the image's segments keeps its contents. A given reason is logged only
// the first time.
void Board::reset()
{
    log_once("board reset: " + core_->state().reset_why);
    reset_board(false);
}

// ---------------------------------------------------------------------------
// Symbols

uint32_t Board::symbol(const std::string &name) const
{
    auto a = image_->symbol(name);
    if (!a) throw std::out_of_range("the image has no symbol " + name);
    return *a;
}

uint32_t Board::boot_symbol(const std::string &name) const
{
    auto a = boot_->symbol(name);
    if (!a) throw std::out_of_range("the boot code has no symbol " + name);
    return *a;
}

// Builds text such as "0x00000040 name (file.c:12)", dropping the parts that cannot be found.
// Addresses below the end of flash are looked up in the boot image, all others in the firmware.
std::string Board::where(uint32_t addr) const
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", addr);
    std::string out = hex;
    const ElfImage &img = addr < kFlashBase + kFlashSize ? *boot_ : *image_;
    std::string sym = img.describe(addr);
    if (!sym.empty()) out += " " + sym;
    // The source line from the image's debug information, when it has some.
    try {
        if (auto l = DebugInfo::cached(img.path())->line_of(addr)) {
            const auto slash = l->file.find_last_of('/');
            out += " (" + (slash == std::string::npos ? l->file : l->file.substr(slash + 1)) + ":" +
                   std::to_string(l->line) + ")";
        }
    } catch (const std::runtime_error &) {
        // No debug information (the boot code's): the symbol alone.
    }
    return out;
}

// ---------------------------------------------------------------------------
// Snapshot

std::vector<uint8_t> Board::save_devices() const
{
    // The states are simply written one after another, so load_devices must read them in the same
    // device order.
    StateWriter w;
    for (const Device *d : devices()) d->save(w);
    return w.bytes;
}

// Stops at the first device that refuses its data; those before it have already taken the loaded
// state, so false does not mean the board is unchanged.
bool Board::load_devices(const std::vector<uint8_t> &bytes)
{
    StateReader r(bytes);
    for (Device *d : devices())
        if (!d->load(r)) return false;
    return r.ok;
}

// There is a single snapshot, replaced by each call. The core keeps its own saved state; the rest
// is held in snap_.
void Board::snapshot()
{
    core_->save();
    if (!snap_) snap_ = std::make_unique<Snapshot>();
    snap_->devices = save_devices();
    snap_->scheduler = scheduler_.state();
    snap_->bus = bus_.state();
    snap_->logged = logged_;
}

// Without a snapshot it returns false before touching anything. The snapshot is kept afterwards,
// so the same point can be restored repeatedly.
bool Board::restore()
{
    if (!snap_) return false;
    if (!core_->restore()) return false;
    if (!load_devices(snap_->devices)) return false;
    // The deadlines as they were announced then, early ones included.
    scheduler_.set_state(snap_->scheduler);
    bus_.set_state(snap_->bus);
    logged_ = snap_->logged;
    return true;
}

}  // namespace sim
