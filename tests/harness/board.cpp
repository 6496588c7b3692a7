#include "board.h"

namespace kiosk_test {

std::string firmware_path() { return KIOSK_FIRMWARE_ELF; }
std::string test_firmware_path() { return KIOSK_FIRMWARE_TEST_ELF; }
std::string boot_path() { return KIOSK_BOOT_ELF; }

Board::Board(const Options &o)
{
    sim::MachineOptions mo;
    mo.firmware = o.image;
    mo.boot = boot_path();
    mo.entry_mode = o.entry_mode;
    mo.log = [fail = o.fault_fails_test](const std::string &t) {
        // Unmodelled registers are expected while drivers arrive; faults are not.
        if (fail && t.rfind("fault", 0) == 0) ADD_FAILURE() << t;
    };
    m_ = std::make_unique<sim::Machine>(mo);
    // The board's boot code gives every mode its stack and enters the image.
    if (m_->run_to(m_->symbol("main"), ms(1)) != sim::StopReason::Breakpoint)
        ADD_FAILURE() << "the boot code did not enter main: " << where();
}

std::string Board::where() const { return "pc " + m_->where(m_->pc()); }

bool Board::run_to(const std::string &name, vtime timeout)
{
    sim::StopReason r = m_->run_to(sym(name), timeout);
    if (r != sim::StopReason::Breakpoint) {
        ADD_FAILURE() << "the core did not reach " << name << " (" << sim::to_string(r) << ") at "
                      << where() << (m_->fault_text().empty() ? "" : ": " + m_->fault_text());
        return false;
    }
    return true;
}

void Board::run_for(vtime d)
{
    sim::StopReason r = m_->run_for(d);
    if (r == sim::StopReason::Fault) ADD_FAILURE() << m_->fault_text() << " at " << where();
}

uint32_t Board::call(const std::string &name, std::initializer_list<uint32_t> args, vtime timeout)
{
    bool ok = false;
    uint32_t r = m_->call(sym(name), args, timeout, &ok);
    if (!ok)
        ADD_FAILURE() << name << " did not return within " << timeout / 1e9 << " ms: " << where()
                      << (m_->fault_text().empty() ? "" : ": " + m_->fault_text());
    return r;
}

uint32_t Board::call_and_stay(const std::string &name, std::initializer_list<uint32_t> args,
                              vtime timeout)
{
    bool ok = false;
    uint32_t r = m_->call(sym(name), args, timeout, &ok, true);
    if (!ok)
        ADD_FAILURE() << name << " did not return within " << timeout / 1e9 << " ms: " << where()
                      << (m_->fault_text().empty() ? "" : ": " + m_->fault_text());
    return r;
}

void Board::call_isr(const std::string &name, vtime timeout)
{
    if (!m_->call_isr(sym(name), timeout))
        ADD_FAILURE() << "interrupt handler " << name << " did not return: " << where()
                      << (m_->fault_text().empty() ? "" : ": " + m_->fault_text());
}

uint32_t Board::put_string(const std::string &s, size_t offset)
{
    uint32_t a = scratch(offset);
    m_->write_mem(a, s.c_str(), s.size() + 1);
    return a;
}

const std::string &Board::console() const { return m_->uart0().transcript(); }
void Board::send(const std::string &bytes) { m_->uart0().send(bytes); }

bool Board::wait_console(const std::string &text, vtime timeout, size_t from)
{
    vtime until = m_->now() + timeout;
    for (;;) {
        if (console().find(text, from) != std::string::npos) return true;
        if (m_->now() >= until) return false;
        sim::StopReason r = m_->run_until(std::min(until, m_->now() + ms(1)));
        if (r == sim::StopReason::Fault || r == sim::StopReason::Halted)
            return console().find(text, from) != std::string::npos;
    }
}

}  // namespace kiosk_test
