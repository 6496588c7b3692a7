// Test harness: one freshly powered board per test, running the real image.
#pragma once

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "machine.h"
#include "uart.h"

namespace kiosk_test {

using sim::ms;
using sim::sec;
using sim::us;
using sim::vtime;

// Images the build produced (paths compiled in by CMake).
std::string firmware_path();
std::string test_firmware_path();  // the image plus the test probes
std::string boot_path();

// A freshly powered board whose boot code has just entered main (in the
// mode the options ask for); nothing of the image has run yet.
class Board {
public:
    struct Options {
        std::string image = firmware_path();
        uint32_t entry_mode = sim::kModeSvc;
        bool fault_fails_test = true;  // a test that provokes a fault says so
    };
    Board() : Board(Options{}) {}
    explicit Board(const Options &o);

    sim::Machine &m() { return *m_; }
    const sim::Machine &m() const { return *m_; }

    // Runs until the core enters function `name`; false (with a test failure
    // that says where the core was) if it did not within `timeout`.
    bool run_to(const std::string &name, vtime timeout = sec(5));
    void run_for(vtime d);

    // Calls a firmware function by name; fails the test if it does not return.
    uint32_t call(const std::string &name, std::initializer_list<uint32_t> args = {},
                  vtime timeout = sec(5));
    // The same, leaving the core in the state the function left it in.
    uint32_t call_and_stay(const std::string &name, std::initializer_list<uint32_t> args = {},
                           vtime timeout = sec(5));

    // Runs an interrupt handler as if its interrupt had been taken now.
    void call_isr(const std::string &name, vtime timeout = ms(100));

    uint32_t sym(const std::string &name) const { return m_->symbol(name); }
    uint32_t read32(uint32_t addr) const { return m_->read32(addr); }
    uint32_t read32(const std::string &name) const { return m_->read32(sym(name)); }
    uint8_t read8(const std::string &name) const { return m_->read8(sym(name)); }
    void write32(uint32_t addr, uint32_t v) { m_->write32(addr, v); }
    void write32(const std::string &name, uint32_t v) { m_->write32(sym(name), v); }

    // Scratch memory for arguments passed by pointer: far from the image and
    // the stacks.
    uint32_t scratch(size_t offset = 0) const { return 0x0C600000 + static_cast<uint32_t>(offset); }
    uint32_t put_string(const std::string &s, size_t offset = 0);

    // The console as a terminal at the other end of UART0 sees it.
    const std::string &console() const;
    void send(const std::string &bytes);
    // Waits (virtual time) for `text` to appear on the console after `from`.
    bool wait_console(const std::string &text, vtime timeout, size_t from = 0);

    // "pc 0x... function+off (file:line)".
    std::string where() const;

private:
    std::unique_ptr<sim::Machine> m_;
};

}  // namespace kiosk_test
