// PWM timer block of the S3C44B0X: six 16-bit down-counters.
//
// Modelled: the three prescalers and six dividers (timer clock = mclk /
// (prescaler + 1) / divider, 1/2 .. 1/32), count and compare buffers, the
// manual update, start and auto-reload controls of TCON, the live count in
// TCNTOn, the interrupt of each timer on reaching 0 (timer_irq[n], which
// the board wires to TIMERn), and clock gating by CLKCON bit 3.
//
// Not modelled: the PWM outputs (TOUTn), the output inverters, the dead zone,
// the compare match (TCMPB is latched but drives no pin), the external clock
// inputs (divider values above 4 count at 1/32, logged) and the DMA request
// selection in TCFG1 bits 27-24 (stored).
//
// Readings chosen:
// - On reaching 0 the timer raises its interrupt in the same tick and, with
//   auto-reload, holds TCNTB again at once, so the period is TCNTB timer
//   clocks (4000 at 400 kHz: exactly 100 Hz). Without auto-reload it stops at
//   0 and TCNTO reads 0 until the next manual update.
// - While the manual-update bit is set the counter holds TCNTB (also for a
//   TCNTB written meanwhile) and does not count; a timer counts while its
//   start bit is set and its update bit clear.
// - A timer started with a count of 0 does not interrupt: without auto-reload
//   it is stopped; with auto-reload it loads TCNTB on its first tick. An
//   auto-reload from a TCNTB of 0 stops the timer (logged), since it would
//   otherwise interrupt on every tick.
// - The prescalers are not free-running: starting a timer, or changing its
//   clock (prescaler, divider, mclk, gating), puts its next tick one full
//   timer clock after that moment. Writes that leave a timer's clock alone do
//   not disturb its phase.
// - Counts are computed from the time of the last re-base, never stepped;
//   periods that pass unobserved fold into one pending request.
#pragma once
#include <array>

#include "device.h"

namespace sim {

class Timers : public Device {
public:
    enum Reg : uint32_t {
        TCFG0 = 0x00,
        TCFG1 = 0x04,
        TCON = 0x08,
        TCNTB0 = 0x0C,
        TCMPB0 = 0x10,
        TCNTO0 = 0x14,
        TCNTB1 = 0x18,
        TCMPB1 = 0x1C,
        TCNTO1 = 0x20,
        TCNTB2 = 0x24,
        TCMPB2 = 0x28,
        TCNTO2 = 0x2C,
        TCNTB3 = 0x30,
        TCMPB3 = 0x34,
        TCNTO3 = 0x38,
        TCNTB4 = 0x3C,
        TCMPB4 = 0x40,
        TCNTO4 = 0x44,
        TCNTB5 = 0x48,
        TCNTO5 = 0x4C,
    };
    static constexpr uint32_t kBase = 0x01D50000;
    static constexpr uint32_t kSize = 0x60;
    static constexpr unsigned kClockBit = 3;
    static constexpr int kCount = 6;

    // TCFG0: [31:24] dead zone length (stored), [23:16] prescaler 2 (timers 4
    // and 5), [15:8] prescaler 1 (timers 2 and 3), [7:0] prescaler 0 (timers
    // 0 and 1).
    static constexpr RegField TCFG0_PRESCALER(int n) { return {8u * static_cast<unsigned>(n / 2), 8}; }
    // TCFG1: [27:24] DMA request selection (stored), [4n+3:4n] MUXn, the
    // divider of timer n: 0 1/2, 1 1/4, 2 1/8, 3 1/16, 4 1/32, 5 and up the
    // external clock.
    static constexpr RegField TCFG1_MUX(int n) { return {4u * static_cast<unsigned>(n), 4}; }
    static constexpr RegField TCFG1_DMA{24, 4};
    static constexpr uint32_t TCFG1_MUX_DIV32 = 4;
    // TCON: per timer start, manual update, output inverter and auto-reload
    // in bits 0-3 of its group; timer 0 at bit 0 (bit 4 its dead zone
    // enable), timers 1-4 at bits 8, 12, 16, 20; timer 5 has no inverter:
    // start 24, manual update 25, auto-reload 26.
    static constexpr unsigned TCON_START_BIT[kCount] = {0, 8, 12, 16, 20, 24};
    static constexpr unsigned TCON_UPDATE_BIT[kCount] = {1, 9, 13, 17, 21, 25};
    static constexpr unsigned TCON_RELOAD_BIT[kCount] = {3, 11, 15, 19, 23, 26};
    static constexpr RegField TCON_TIMER0{0, 5};
    static constexpr RegField TCON_TIMERS1_5{8, 19};
    // TCNTBn, TCMPBn, TCNTOn: [15:0].
    static constexpr RegField TCNTB_COUNT{0, 16};

    // The interrupt of each timer, raised when it reaches 0.
    IrqLine timer_irq[kCount];

    explicit Timers(DeviceHost &host);

    uint16_t count(int n) const;
    bool running(int n) const;
    uint32_t reg(uint32_t offset) const;
    // Times timer n has reached 0 since reset (for tests and traces).
    uint64_t expiries(int n) const { return ch_[n].expiries; }

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, uint32_t value, unsigned width) override;
    void advance() override;
    vtime next_event() const override;
    // A running count moves at each tick of its timer's clock; everything
    // else only on writes.
    vtime read_stable_until(uint32_t offset) const override;
    void clocks_changed() override;
    void reset() override;
    void save(StateWriter &out) const override;
    bool load(StateReader &in) override;
    template <class V> void visit_state(V &v);

private:
    struct Channel {
        uint16_t tcntb = 0;
        uint16_t tcmpb = 0;
        uint16_t count = 0;      // count after `done` ticks
        uint16_t compare = 0;    // compare latch
        bool counting = false;   // started, not in manual update, clocked, not stopped at 0
        bool stopped = false;    // one-shot that reached 0 (or a reload from 0)
        vtime epoch = 0;         // time of tick 0 at the current clock
        uint32_t hz = 0;         // mclk at epoch
        uint32_t div = 0;        // mclk cycles per tick at epoch
        uint64_t done = 0;       // ticks since epoch already applied
        uint64_t expiries = 0;
        template <class V> void visit_state(V &v);
    };

    void raise_irq(int n);

    bool tcon_bit(unsigned bit) const { return (tcon_ >> bit) & 1; }
    bool reloads(int n) const { return tcon_bit(TCON_RELOAD_BIT[n]); }
    uint32_t cycles_per_tick(int n);

    uint64_t ticks_at(const Channel &c, vtime t) const;
    static vtime tick_time(const Channel &c, uint64_t tick);
    // Apply k ticks to a channel; returns how many times it reached 0.
    uint64_t run(Channel &c, uint64_t k, bool reload, bool quiet) const;
    // Restart the tick phase of timer n if its clock or its counting changed.
    void retime(int n, bool force);

    uint32_t tcfg0_ = 0;
    uint32_t tcfg1_ = 0;
    uint32_t tcon_ = 0;
    std::array<Channel, kCount> ch_{};
};

}  // namespace sim
