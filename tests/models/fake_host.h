// A board without a CPU: virtual time that the test sets, a master clock and
// CLKCON that the test sets (or takes from a ClockPower model), and a record
// of everything the models ask of the board, interrupt requests included
// (a test connects the lines it watches to the sources the board would).
#pragma once
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "adc.h"
#include "device.h"
#include "ports.h"
#include "power.h"
#include "rtc.h"
#include "timers.h"
#include "uart.h"
#include "watchdog.h"

namespace sim::test {

// Register accesses of the tests are word-wide unless they say otherwise.
constexpr uint32_t kW = 4;

class FakeHost : public DeviceHost, public IrqSink {
public:
    vtime t = 0;
    uint32_t hz = 8'000'000;
    uint32_t clkcon = 0x7FF8;
    ClockPower *clock = nullptr;  // when set, mclk and CLKCON come from it

    std::vector<std::pair<vtime, unsigned>> pulses;
    std::vector<std::pair<unsigned, bool>> levels;
    std::vector<std::string> logs;  // each distinct text once, in order
    std::vector<std::pair<vtime, std::string>> resets;
    int reschedules = 0;

    vtime now() const override { return t; }
    uint32_t mclk() const override { return clock ? clock->mclk() : hz; }
    bool clock_on(unsigned bit) const override
    {
        return clock ? clock->clock_on(bit) : ((clkcon >> bit) & 1) != 0;
    }
    void irq_pulse(unsigned bit) override { pulses.emplace_back(t, bit); }
    void irq_level(unsigned bit, bool high) override { levels.emplace_back(bit, high); }
    void reschedule() override { ++reschedules; }
    void log_once(const std::string &text) override
    {
        if (seen_.insert(text).second) logs.push_back(text);
    }
    void request_reset(const std::string &why) override { resets.emplace_back(t, why); }

    std::vector<vtime> pulse_times(unsigned bit) const
    {
        std::vector<vtime> out;
        for (const auto &p : pulses)
            if (p.second == bit) out.push_back(p.first);
        return out;
    }
    bool logged(const std::string &part) const
    {
        for (const auto &l : logs)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

private:
    std::set<std::string> seen_;
};

// A model's interrupt lines to the sources the board gives them (bit numbers
// of INTPND, as the chip documents them), so that a test reads the requests
// by source.
inline void connect_lines(IrqSink &h, Adc &m) { m.irq.connect(h, 0); }  // ADC
inline void connect_lines(IrqSink &h, Rtc &m)
{
    m.alarm_irq.connect(h, 1);  // RTC
    m.tick_irq.connect(h, 20);  // TICK
}
inline void connect_lines(IrqSink &h, Uart &m)
{
    m.tx_irq.connect(h, 3);  // UTXD0
    m.rx_irq.connect(h, 7);  // URXD0
}
inline void connect_lines(IrqSink &h, Timers &m)
{
    for (unsigned n = 0; n < Timers::kCount; ++n) m.timer_irq[n].connect(h, 13 - n);  // TIMERn
}
inline void connect_lines(IrqSink &h, Watchdog &m) { m.irq.connect(h, 15); }  // WDT
inline void connect_lines(IrqSink &h, Ports &m)
{
    for (unsigned n = 0; n < 4; ++n) m.eint_irq[n].connect(h, 25 - n);  // EINTn
    m.eint4567_irq.connect(h, 21);                                      // EINT4567
}

// The board's event loop reduced to its time keeping: jump from deadline to
// deadline of the given devices until `end`, then bring them all to `end`.
inline void run_until(FakeHost &host, const std::vector<Device *> &devices, vtime end)
{
    for (int guard = 0; guard < 10'000'000; ++guard) {
        vtime next = kNever;
        Device *due = nullptr;
        for (Device *d : devices) {
            vtime e = d->next_event();
            if (e < next) {
                next = e;
                due = d;
            }
        }
        if (due == nullptr || next > end) {
            host.t = end;
            for (Device *d : devices) d->advance();
            return;
        }
        if (next < host.t) {
            ADD_FAILURE() << due->name() << " announced a deadline in the past";
            return;
        }
        host.t = next;
        due->advance();
        if (due->next_event() == next) {
            ADD_FAILURE() << due->name() << " did not move past its deadline";
            return;
        }
    }
    ADD_FAILURE() << "too many events";
}

}  // namespace sim::test
