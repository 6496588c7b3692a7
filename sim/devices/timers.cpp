/*
 * Emulates six down-counters whose values are worked out from elapsed virtual time rather than
 * stepped. Each channel keeps a base time, its clock and the number of ticks already applied;
 * advance() applies the ticks that have passed since through run() and pulses the timer's
 * interrupt line. Register accesses call advance() first, so a write takes effect only after the
 * old settings have been used up to the present moment. retime() then sets a new base where the
 * clock or the counting state differs, and next_event() tells the host when to come back.
 */
#include "timers.h"

#include <cstdio>

namespace sim {

namespace {

// Register slot of a per-timer offset: timer number and kind (0 TCNTB,
// 1 TCMPB, 2 TCNTO), or -1.
struct TimerSlot {
    int timer;
    int kind;
};
TimerSlot timer_slot_of(uint32_t offset)
{
    // Three registers belong to each timer: offset 0x14 is index 2, so timer 0 and kind 2, while
    // 0x4C is index 16, so timer 5 and kind 1, which the correction for timer 5 turns into 2.
    if (offset < Timers::TCNTB0 || offset > Timers::TCNTO5 || (offset & 3)) return {-1, -1};
    uint32_t i = (offset - Timers::TCNTB0) / 4;
    int timer = static_cast<int>(i / 3);
    int kind = static_cast<int>(i % 3);
    // Timer 5 has no compare buffer: TCNTO5 sits where TCMPB5 would be.
    if (timer == 5) kind = kind == 0 ? 0 : 2;
    return {timer, kind};
}
}  // namespace

Timers::Timers(DeviceHost &host) : Device(host, "timers", kBase, kSize) { reset(); }

// ---- interrupt line -------------------------------------------------------

void Timers::raise_irq(int n) { timer_irq[n].pulse(); }

// ---- time base ------------------------------------------------------------

uint32_t Timers::cycles_per_tick(int n)
{
    uint32_t prescaler = TCFG0_PRESCALER(n).get(tcfg0_);
    uint32_t mux = TCFG1_MUX(n).get(tcfg1_);
    if (mux > TCFG1_MUX_DIV32) {
        guest_error("timer " + std::to_string(n) + " divider " + std::to_string(mux) +
                    ": external clock not modelled, counting at 1/32");
        mux = TCFG1_MUX_DIV32;
    }
    // In mclk cycles: prescaler 1 and mux 2 give (1 + 1) * (2 << 2) = 16. The clamp above changes
    // only the local value, so TCFG1 still reads back as written.
    return (prescaler + 1) * (2u << mux);
}

uint64_t Timers::ticks_at(const Channel &c, vtime t) const
{
    if (!c.counting || t <= c.epoch) return 0;
    return mul_div(t - c.epoch, c.hz, kPsPerSec * c.div);
}

// Rounds up where ticks_at() rounds down, so that at the returned time the tick already counts.
// Rounding down here could wake the host just before the tick, with nothing to apply.
vtime Timers::tick_time(const Channel &c, uint64_t tick)
{
    return c.epoch + mul_div_up(tick, uint64_t{c.div} * kPsPerSec, c.hz);
}

// Changes nothing but the channel passed in, which lets count() and running() work on a copy. They
// pass quiet so that looking at a timer logs nothing.
uint64_t Timers::run(Channel &c, uint64_t k, bool reload, bool quiet) const
{
    uint64_t zeros = 0;
    while (k > 0 && c.counting) {
        if (c.count == 0) {
            // Started at 0 with auto-reload: the first tick only loads.
            --k;
            ++c.done;
            c.count = c.tcntb;
            c.compare = c.tcmpb;
            if (c.count == 0) {
                c.counting = false;
                c.stopped = true;
                if (!quiet) guest_error("auto-reload from a count buffer of 0: timer stopped");
            }
            continue;
        }
        // The ticks end before the count reaches 0, so a plain subtraction is enough.
        if (k < c.count) {
            c.count = static_cast<uint16_t>(c.count - k);
            c.done += k;
            return zeros;
        }
        k -= c.count;
        c.done += c.count;
        c.count = 0;
        ++zeros;
        if (!reload) {
            c.counting = false;
            c.stopped = true;
            return zeros;
        }
        uint64_t period = c.tcntb;
        c.compare = c.tcmpb;
        if (period == 0) {
            c.counting = false;
            c.stopped = true;
            if (!quiet) guest_error("auto-reload from a count buffer of 0: timer stopped");
            return zeros;
        }
        // Whole periods are folded by division, so a long gap costs no more than a short one. With
        // TCNTB 100, count 30 and k 250, the first zero leaves 220 ticks; 220 / 100 adds two more
        // zeros and the count ends at 100 - 20 = 80.
        zeros += k / period;
        // A remainder of 0 gives the full period, not 0, because the reload happens in the same
        // tick as the zero.
        c.count = static_cast<uint16_t>(period - k % period);
        c.done += k;
        k = 0;
    }
    return zeros;
}

// Clearing done drops ticks that have not been applied, so write() runs advance() before it gets
// here.
void Timers::retime(int n, bool force)
{
    Channel &c = ch_[n];
    bool counting = tcon_bit(TCON_START_BIT[n]) && !tcon_bit(TCON_UPDATE_BIT[n]) && !c.stopped &&
                    host().clock_on(kClockBit) && host().mclk() != 0;
    // A timer at 0 without auto-reload has nothing left to count.
    if (counting && c.count == 0 && !reloads(n)) {
        counting = false;
        // Once set, this keeps the timer halted although its start bit stays on; a manual update
        // or a fresh start edge clears it.
        c.stopped = true;
    }
    uint32_t hz = host().mclk();
    uint32_t div = cycles_per_tick(n);
    // Without this early return, a write that leaves the timer's clock and counting state alone
    // would move its base and shift its phase.
    if (!force && counting == c.counting && (!counting || (hz == c.hz && div == c.div))) return;
    c.counting = counting;
    c.hz = hz;
    c.div = div;
    c.epoch = host().now();
    c.done = 0;
}

// ---- read -----------------------------------------------------------------

uint32_t Timers::read(uint32_t offset, unsigned width)
{
    advance();
    if (!host().clock_on(kClockBit)) {
        guest_error("access while the timer clock is off");
        return 0;
    }
    if (!word_access(offset, width, false)) return 0;
    if (offset > TCNTO5) {
        guest_error("read of unknown offset " + hex(offset));
        return 0;
    }
    return reg(offset);
}

// Returns the live count for TCNTOn without storing any progress, and 0 for an offset that is no
// register.
uint32_t Timers::reg(uint32_t offset) const
{
    switch (offset) {
    case TCFG0: return tcfg0_;
    case TCFG1: return tcfg1_;
    case TCON: return tcon_;
    default: break;
    }
    TimerSlot s = timer_slot_of(offset);
    if (s.timer < 0) return 0;
    switch (s.kind) {
    case 0: return ch_[s.timer].tcntb;
    case 1: return ch_[s.timer].tcmpb;
    default: return count(s.timer);
    }
}

// ---- write ----------------------------------------------------------------

void Timers::write(uint32_t offset, uint32_t value, unsigned width)
{
    advance();
    if (!host().clock_on(kClockBit)) {
        guest_error("write while the timer clock is off: ignored");
        return;
    }
    if (!word_access(offset, width, true)) return;
    switch (offset) {
    case TCFG0:
        tcfg0_ = value;
        for (int n = 0; n < kCount; ++n) retime(n, false);
        break;
    case TCFG1:
        tcfg1_ = value & (TCFG1_DMA.mask() | TCFG1_MUX(0).mask() | TCFG1_MUX(1).mask() |
                          TCFG1_MUX(2).mask() | TCFG1_MUX(3).mask() | TCFG1_MUX(4).mask() |
                          TCFG1_MUX(5).mask());
        for (int n = 0; n < kCount; ++n) retime(n, false);
        break;
    case TCON: {
        uint32_t old = tcon_;
        tcon_ = value & (TCON_TIMER0.mask() | TCON_TIMERS1_5.mask());
        for (int n = 0; n < kCount; ++n) {
            Channel &c = ch_[n];
            // Only a 0 to 1 change of the start bit counts as a start. Writing TCON again with the
            // bit still set neither clears stopped nor forces a new phase.
            bool started = tcon_bit(TCON_START_BIT[n]) && !((old >> TCON_START_BIT[n]) & 1);
            if (tcon_bit(TCON_UPDATE_BIT[n])) {
                c.count = c.tcntb;
                c.compare = c.tcmpb;
                c.stopped = false;
            }
            if (started) c.stopped = false;
            retime(n, started);
        }
        break;
    }
    default: {
        TimerSlot s = timer_slot_of(offset);
        if (s.timer < 0) {
            guest_error("write of unknown offset " + hex(offset));
            return;
        }
        Channel &c = ch_[s.timer];
        if (s.kind == 2) {
            guest_error("write to read-only TCNTO" + std::to_string(s.timer));
            return;
        }
        if (s.kind == 0) c.tcntb = static_cast<uint16_t>(TCNTB_COUNT.get(value));
        else c.tcmpb = static_cast<uint16_t>(TCNTB_COUNT.get(value));
        // The counter follows the buffer as long as manual update is held, so a later release of
        // the bit starts from the newest TCNTB.
        if (tcon_bit(TCON_UPDATE_BIT[s.timer])) {
            c.count = c.tcntb;
            c.compare = c.tcmpb;
        }
        break;
    }
    }
    host().reschedule();
}

// ---- time step ------------------------------------------------------------

void Timers::advance()
{
    vtime t = host().now();
    for (int n = 0; n < kCount; ++n) {
        Channel &c = ch_[n];
        if (!c.counting) continue;
        // ticks_at() counts from the epoch, so the ticks applied earlier are taken off to leave
        // only the new ones.
        uint64_t k = ticks_at(c, t) - c.done;
        if (k == 0) continue;
        uint64_t zeros = run(c, k, reloads(n), false);
        if (zeros) {
            // expiries gets every zero that was passed, while the interrupt line is pulsed once
            // per step.
            c.expiries += zeros;
            raise_irq(n);
        }
    }
}

vtime Timers::next_event() const
{
    vtime next = kNever;
    for (int n = 0; n < kCount; ++n) {
        const Channel &c = ch_[n];
        if (!c.counting) continue;
        uint64_t ticks = c.count;
        if (ticks == 0) {
            if (c.tcntb == 0) ticks = 1;  // the reload that stops it
            else ticks = 1 + c.tcntb;
        }
        vtime t = tick_time(c, c.done + ticks);
        if (t < next) next = t;
    }
    return next;
}

vtime Timers::read_stable_until(uint32_t offset) const
{
    const TimerSlot s = timer_slot_of(offset);
    if (s.timer < 0 || s.kind != 2) return kNever;
    const Channel &c = ch_[s.timer];
    if (!c.counting) return kNever;
    // The value holds until the tick after those already elapsed, whether or not advance() has
    // applied them yet.
    return tick_time(c, ticks_at(c, host().now()) + 1);
}

void Timers::clocks_changed()
{
    for (int n = 0; n < kCount; ++n) retime(n, false);
    host().reschedule();
}

uint16_t Timers::count(int n) const
{
    if (n < 0 || n >= kCount) return 0;
    // Works on a copy, so a query between two steps sees the present count while the stored
    // channel and its interrupt stay for advance() to handle.
    Channel c = ch_[n];
    if (c.counting) run(c, ticks_at(c, host().now()) - c.done, reloads(n), true);
    return c.count;
}

bool Timers::running(int n) const
{
    if (n < 0 || n >= kCount) return false;
    Channel c = ch_[n];
    if (c.counting) run(c, ticks_at(c, host().now()) - c.done, reloads(n), true);
    return c.counting;
}

// ---- reset ----------------------------------------------------------------

void Timers::reset()
{
    tcfg0_ = 0;
    tcfg1_ = 0;
    tcon_ = 0;
    for (auto &c : ch_) c = Channel{};
    // Forced, because a blank channel has no clock yet; this fills in hz, div and the epoch even
    // though nothing is counting.
    for (int n = 0; n < kCount; ++n) retime(n, true);
}

// ---- saved state ----------------------------------------------------------

template <class V> void Timers::Channel::visit_state(V &v)
{
    v("tcntb", tcntb);
    v("tcmpb", tcmpb);
    v("count", count);
    v("compare", compare);
    v("counting", counting);
    v("stopped", stopped);
    v("epoch", epoch);
    v("hz", hz);
    v("div", div);
    v("done", done);
    v("expiries", expiries);
}

template <class V> void Timers::visit_state(V &v)
{
    v("tcfg0", tcfg0_);
    v("tcfg1", tcfg1_);
    v("tcon", tcon_);
    v("timer", ch_);
}

void Timers::save(StateWriter &out) const { save_state(*this, out); }

bool Timers::load(StateReader &in)
{
    if (!load_state(*this, in)) return in.ok = false;
    // A counting timer divides by its clock and its ticks.
    for (const Channel &c : ch_)
        if (c.counting && (c.hz == 0 || c.div == 0)) return in.ok = false;
    return true;
}

}  // namespace sim
