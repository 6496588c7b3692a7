// Test harness: one freshly powered board per test, running the real image.
#pragma once

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>

#include "evaluation_board.h"
#include "operator.h"
#include "uart.h"

namespace kiosk_test {

using sim::ms;
using sim::sec;
using sim::us;
using sim::vtime;

// Images the build produced (paths compiled in by CMake; KIOSK_FIRMWARE_DIR,
// if set, names another folder holding images of the same names).
std::string firmware_path();
std::string test_firmware_path();  // the image plus the test probes
std::string perpixel_firmware_path();  // the image with the LCD drawn pixel by pixel
std::string boot_path();

// Thrown, after a fatal test failure that names the function, by a harness
// call into the image that did not return, so that the test ends there.
struct CallDidNotReturn : std::runtime_error {
    explicit CallDidNotReturn(const std::string &what);
};

// What the operator types at the kiosk's set-up dialog: the time and date
// the kiosk starts with. The default is a working day in opening hours.
struct KioskClock {
    int hour = 10, min = 0, sec = 0;
    int mday = 16, wday = 1, mon = 12, year = 13;  // Monday 16 December 2013
    sim::kiosk::SetupClock answers() const;
};

// How the test boards power up unless a test says otherwise: from the
// environment, KIOSK_SDRAM=zero|pattern|random[:SEED] (SDRAM at power-on,
// zero by default) and KIOSK_LOAD=elf|bin (bin: the raw image only, as the
// board's loader does). A value it does not know stops the test program.
struct PowerOn {
    sim::SdramPowerOn sdram;
    sim::ImageLoad load = sim::ImageLoad::Elf;
};
const PowerOn &power_on_from_environment();

// A freshly powered board whose boot code has just entered main (in the
// mode the options ask for); nothing of the image has run yet.
class Board {
public:
    struct Options {
        std::string image = firmware_path();
        uint32_t entry_mode = sim::arm::kModeSvc;
        bool fault_fails_test = true;  // a test that provokes a fault says so
        bool skip_spins = true;  // sim::BoardOptions::skip_spins
        sim::SdramPowerOn sdram = power_on_from_environment().sdram;
        sim::ImageLoad load = power_on_from_environment().load;
    };
    Board() : Board(Options{}) {}
    explicit Board(const Options &o);
    ~Board();
    Board(const Board &) = delete;
    // b = Board(...): the fresh board in this one's place (and in the list
    // of the test's boards).
    Board &operator=(Board &&) = default;

    sim::Board &m() { return *m_; }
    const sim::Board &m() const { return *m_; }

    // Runs until the core enters function `name`; false (with a test failure
    // that says where the core was) if it did not within `timeout`.
    bool run_to(const std::string &name, vtime timeout = sec(5));
    void run_for(vtime d);

    // Calls a firmware function by name. If it does not return, the test
    // fails and stops there (CallDidNotReturn); outside a test, it only fails.
    uint32_t call(const std::string &name, std::initializer_list<uint32_t> args = {},
                  vtime timeout = sec(5));
    // The same, leaving the core in the state the function left it in.
    uint32_t call_and_stay(const std::string &name, std::initializer_list<uint32_t> args = {},
                           vtime timeout = sec(5));

    // Runs an interrupt handler as if its interrupt had been taken now; one
    // that does not return stops the test, as with call().
    void call_isr(const std::string &name, vtime timeout = ms(100));

    uint32_t sym(const std::string &name) const { return m_->symbol(name); }
    uint32_t read32(uint32_t addr) const { return m_->core().read32(addr); }
    uint32_t read32(const std::string &name) const { return m_->core().read32(sym(name)); }
    uint8_t read8(const std::string &name) const { return m_->core().read8(sym(name)); }
    void write32(uint32_t addr, uint32_t v)
    {
        around_journal_ = true;
        m_->core().write32(addr, v);
    }
    void write32(const std::string &name, uint32_t v) { write32(sym(name), v); }

    // Scratch memory for arguments passed by pointer: far from the image and
    // the stacks.
    uint32_t scratch(size_t offset = 0) const { return 0x0C600000 + static_cast<uint32_t>(offset); }
    uint32_t put_string(const std::string &s, size_t offset = 0);

    // The console as a terminal at the other end of UART0 sees it.
    const std::string &console() const;
    void send(const std::string &bytes);
    // Waits (virtual time) for `text` to appear on the console after `from`.
    bool wait_console(const std::string &text, vtime timeout, size_t from = 0);

    // What the LCD panel shows now, written as a 320x240 8-bit grey PNG
    // (level 0 white 255, level 15 black 0); fails the test if it cannot.
    void screenshot(const std::string &png_path);
    // The panel compared exactly with the golden PNG. On a mismatch, writes
    // diff_png (the panel faded, every differing pixel black) and names the
    // first differing pixel. With KIOSK_UPDATE_GOLDEN=1 in the environment
    // the golden file is rewritten from the panel instead.
    ::testing::AssertionResult screen_matches(const std::string &golden_png,
                                              const std::string &diff_png);

    // "pc 0x... function+off (file:line)".
    std::string where() const;

    // Starts firmware function `name` and returns at once, without running
    // it: run_for()/run_to() then run it, and returned() tells when it is
    // back (the core then waits at the return trap). For operations that wait
    // for the board's inputs, driven meanwhile by the test.
    void start(const std::string &name, std::initializer_list<uint32_t> args = {});
    // The system and the RTC initialised and the set-up dialog begun, run
    // until it asks its first question (the hour); false if it never asks.
    bool at_setup_dialog();
    bool returned() const;
    // Runs until the function start() began has returned; its result, r0.
    // If it did not within `timeout`, the test fails and stops there, as
    // with call(); outside a test, false.
    bool finish(vtime timeout = sec(5), uint32_t *result = nullptr);

    // Grey level 0-15 of a pixel of the image's frame buffer.
    uint8_t lcd_pixel(unsigned x, unsigned y) const;

    // Plays the operator of the touch calibration that ts_init shows on the
    // LCD, while the image runs it (from main, or begun with start()): for
    // each mark in turn (top-left corner, bottom-right corner, cross) waits
    // in virtual time for it to be drawn, touches it for 100 ms and waits
    // until the driver erases it. The touches land on the marks exactly, so
    // the calibration passes. False (with a test failure) if a mark did not
    // come or go within `timeout`.
    bool calibrate_touch(vtime timeout = sec(5));
    // One step of it: waits for pixel (mark_x, mark_y) to show ink, touches
    // (x, y) for `held`, then waits for the pixel to be erased.
    bool touch_mark(unsigned mark_x, unsigned mark_y, int x, int y, vtime held = ms(100),
                    vtime timeout = sec(5));

    // The kiosk's start-up as far as the tick: runs main through the touch
    // calibration and the set-up dialog (answered with `when`) to the entry
    // of timer0_open_tick, the eight tasks created. False (with a test
    // failure) if it did not get there.
    bool run_kiosk_start_up(const KioskClock &when = KioskClock{});
    // The whole start-up: the same, then on to main's first sleep, just
    // after the 100 Hz tick has started; tick_start() is when it started.
    bool boot_kiosk(const KioskClock &when = KioskClock{});
    vtime tick_start() const { return tick_start_; }

private:
    uint32_t call_return() const;  // the boot code's return trap
    void did_not_return(const std::string &what) const;
    // Runs the board a millisecond at a time under the walk until it is done;
    // each of its waits may last `timeout`.
    bool walk_marks(sim::kiosk::CalibrationWalk &walk, vtime timeout);

    std::shared_ptr<std::string> last_log_ = std::make_shared<std::string>();  // the board's last message
    std::unique_ptr<sim::Board> m_;
    vtime tick_start_ = 0;
    std::string started_;  // the function begun with start()

public:
    // ---- a failure opened where it happened ---------------------------------
    // Each board keeps the journal of its inputs from power-on (unless
    // KIOSK_REPLAY_ON_FAILURE=0), and a test's first failure writes it, in the
    // test's working folder, as a replay file named after the test, with the
    // command that opens that point in the debugger. A board the test has
    // also driven around the journal (a call into the image, a write to its
    // memory) is said to be unrepeatable instead. Inputs given to the models
    // themselves (b.m().touch()...) bypass the journal unseen.
    static bool replay_on_failure();
    // Writes the replay file of this board now; its line of explanation.
    std::string write_replay(const std::string &name);
    void drove_around_the_journal() { around_journal_ = true; }
    bool replay_written = false;

private:
    bool around_journal_ = false;
    sim::SdramPowerOn sdram_;
    sim::ImageLoad load_ = sim::ImageLoad::Elf;
    uint32_t entry_mode_ = sim::arm::kModeSvc;
};

}  // namespace kiosk_test
