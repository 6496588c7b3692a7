// The emulated S3CEV40 evaluation board: the S3C44B0X's core and its on-chip
// peripherals, flash with the boot code, SDRAM with the image, and the
// board's own devices (LCD panel with its touch overlay, keypad, seven-segment
// digit, LEDs), all on virtual time.
//
// The board builds the models, places them on the bus, wires them to each
// other (wiring.cpp) and to the core, loads the images at power-on, and
// offers the accessors that front-ends and tests use. Running it is the
// core's (core()); the board answers the models' questions (DeviceHost) and
// the core's (CoreLinks).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bus.h"
#include "core.h"
#include "device.h"
#include "elf_image.h"
#include "inputs.h"
#include "memory_map.h"
#include "scheduler.h"
#include "sdram_contents.h"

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
class BoardInputs;

struct BoardOptions {
    std::string firmware;                 // firmware.elf
    std::string boot;                     // boot.elf (the flash contents)
    uint32_t entry_mode = arm::kModeSvc;  // mode in which the boot code enters main
    // Where the board's own messages go (unmodelled registers, guest mistakes).
    std::function<void(const std::string &)> log;
    // Polling loops that have reached a fixed point are passed over in one
    // jump to the next event (spin_skip.h); the run is the same instruction
    // for instruction. KIOSK_NO_SKIP=1 in the environment turns it off as well.
    bool skip_spins = true;
    // What SDRAM holds at power-on, before the image is loaded; a reset
    // (the watchdog's) keeps what it held.
    SdramPowerOn sdram;
    // How the image is put into SDRAM (sdram_contents.h), and for Bin the
    // raw image (empty: the .bin beside `firmware`).
    ImageLoad load = ImageLoad::Elf;
    std::string binary;
};

class Board : public DeviceHost, public IrqSink, private CoreLinks {
public:
    explicit Board(const BoardOptions &opts);
    ~Board() override;
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // Power-on reset: devices to reset values, boot code in flash, SDRAM
    // filled as the options say and the image loaded into it, the core at
    // the reset vector in SVC mode.
    void power_on();

    Core &core() { return *core_; }
    const Core &core() const { return *core_; }
    Bus &bus() { return bus_; }
    vtime now() const override { return core_->now(); }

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
    // The one door for inputs from outside the board, and their journal (inputs.h).
    BoardInputs &inputs() { return *inputs_; }
    const std::vector<Device *> &devices() const { return scheduler_.devices(); }
    uint8_t *sdram() { return sdram_; }

    const ElfImage &image() const { return *image_; }
    const ElfImage &boot_image() const { return *boot_; }
    // Address of a firmware symbol; throws std::out_of_range if it is missing.
    uint32_t symbol(const std::string &name) const;
    // Address of a boot-code symbol; the same.
    uint32_t boot_symbol(const std::string &name) const;
    // "0x0c100010 function+0x10 (file.cpp:42)" for a code address.
    std::string where(uint32_t addr) const;

    // The whole board at one instant: the core's registers of every mode,
    // SDRAM, every device model, the run state and the bus's. restore() puts
    // the board back exactly as it was, so that the same inputs then give the
    // same run again, and can be repeated. Taken between runs, never during
    // a harness call. restore() is false without a snapshot.
    void snapshot();
    bool restore();

    // The same whole-board state as bytes, to keep or to write to a file (no
    // header: which image it belongs to is the file's business). Loading
    // wants a board built from the same images; it leaves the board as
    // restore() does, with the bus trace and the snapshot untouched. False,
    // with the reason in *why, if the bytes are not such a state; the board
    // is then unusable until the next load or power-on.
    // `memory` false: all but SDRAM (a history keeps SDRAM apart); such a
    // state loads only that way, leaving SDRAM as it is.
    std::vector<uint8_t> save_state(bool memory = true) const;
    bool load_state(const std::vector<uint8_t> &bytes, std::string *why = nullptr, bool memory = true);

    // DeviceHost (now() above)
    uint32_t mclk() const override;
    bool clock_on(unsigned bit) const override;
    void reschedule() override;
    void log_once(const std::string &text) override;
    void request_reset(const std::string &why) override;
    // IrqSink: the models' interrupt lines, on to the interrupt controller.
    void irq_pulse(unsigned source) override;
    void irq_level(unsigned source, bool high) override;

private:
    // CoreLinks
    bool irq_requested() const override;
    bool fiq_requested() const override;
    uint32_t irq_vector() const override;
    bool idle_requested() const override;
    void woke() override;
    void reset() override;

    void build_devices();
    // The board's wires between models (keypad and touch panel to the ports
    // and the ADC, LEDs on port B), in wiring.cpp.
    void connect_devices();
    // The models' interrupt lines to the controller's sources, in wiring.cpp.
    void connect_interrupts();
    void load_flash();
    void load_image();
    void check_raw_image();
    void protect_image();
    void reset_board(bool clear_ram);
    void clocks_about_to_change();
    void clocks_changed();
    std::vector<uint8_t> save_devices() const;
    bool load_devices(const std::vector<uint8_t> &bytes);

    BoardOptions opts_;
    std::shared_ptr<const ElfImage> image_;
    std::shared_ptr<const ElfImage> boot_;
    std::vector<uint8_t> raw_image_;  // ImageLoad::Bin: what the loader copies

    Scheduler scheduler_;
    Bus bus_;
    std::unique_ptr<Core> core_;
    uint8_t *flash_ = nullptr;
    uint8_t *sdram_ = nullptr;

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

    std::set<std::string> logged_;
    std::unique_ptr<BoardInputs> inputs_;

    struct Snapshot {
        std::vector<uint8_t> devices;
        Scheduler::State scheduler;
        Bus::State bus;
        std::set<std::string> logged;
    };
    std::unique_ptr<Snapshot> snap_;
};

}  // namespace sim
