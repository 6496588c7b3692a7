/*
 * Runs a down-counter without stepping it: the count is worked out from the time elapsed since a
 * base point. retime() sets that base and captures the clock rate, ticks_at() and tick_time()
 * convert between time and ticks, and advance() applies the ticks not yet counted in done_.
 * Register accesses call advance() first, so they see and change an up-to-date count. next_event()
 * gives the host the time at which advance() next has a request to raise.
 */
#include "watchdog.h"

#include <cstdio>

namespace sim {

namespace {
}  // namespace

Watchdog::Watchdog(DeviceHost &host) : Device(host, "watchdog", kBase, kSize) { reset(); }

// ---- interrupt line -------------------------------------------------------

void Watchdog::raise_irq() { irq.pulse(); }

// ---- time base ------------------------------------------------------------

uint32_t Watchdog::cycles_per_tick() const
{
    uint32_t prescaler = WTCON_PRESCALER.get(wtcon_);
    uint32_t division = 16u << WTCON_CLOCK_SELECT.get(wtcon_);
    // With WTCON at 0x8021, the prescaler is 128 and the select is 0, so a tick takes 129 x 16 =
    // 2064 mclk cycles.
    return (prescaler + 1) * division;
}

uint64_t Watchdog::ticks_at(vtime t) const
{
    if (!counting_ || t <= epoch_) return 0;
    return mul_div(t - epoch_, hz_, kPsPerSec * div_);
}

vtime Watchdog::tick_time(uint64_t tick) const
{
    // Rounded up so that the tick has really elapsed at the returned time; an earlier time would
    // make advance() find nothing to do.
    return epoch_ + mul_div_up(tick, uint64_t{div_} * kPsPerSec, hz_);
}

void Watchdog::retime(bool force)
{
    bool counting = (wtcon_ & WTCON_ENABLE) != 0 && host().mclk() != 0;
    uint32_t hz = host().mclk();
    uint32_t div = cycles_per_tick();
    // An unchanged rate keeps the tick phase, so rewriting WTCON with only other bits changed does
    // not delay the count. While stopped, rate changes are ignored because starting captures them
    // anew.
    if (!force && counting == counting_ && (!counting || (hz == hz_ && div == div_))) return;
    counting_ = counting;
    hz_ = hz;
    div_ = div;
    epoch_ = host().now();
    done_ = 0;
}

// ---- read -----------------------------------------------------------------

uint32_t Watchdog::read(uint32_t offset, unsigned width)
{
    advance();
    if (!word_access(offset, width, false)) return 0;
    switch (offset) {
    case WTCON: return wtcon_;
    case WTDAT: return wtdat_;
    case WTCNT: return count_;
    default: guest_error("read of unknown offset " + hex(offset)); return 0;
    }
}

// ---- write ----------------------------------------------------------------

void Watchdog::write(uint32_t offset, uint32_t value, unsigned width)
{
    // Elapsed ticks must be applied under the old settings, since retime() clears done_ and moves
    // epoch_.
    advance();
    if (!word_access(offset, width, true)) return;
    switch (offset) {
    case WTCON:
        wtcon_ = value & (WTCON_PRESCALER.mask() | WTCON_ENABLE | WTCON_CLOCK_SELECT.mask() |
                          WTCON_INT_ENABLE | WTCON_RESET_ENABLE);
        retime(false);
        break;
    case WTDAT: wtdat_ = value & WTDAT_COUNT.mask(); break;
    case WTCNT:
        count_ = value & WTCNT_COUNT.mask();
        // A count written with the watchdog stopped at 0 after a WTDAT of 0
        // may run again.
        retime(!counting_);
        break;
    default: guest_error("write of unknown offset " + hex(offset)); return;
    }
    host().reschedule();
}

// ---- time step ------------------------------------------------------------

void Watchdog::advance()
{
    if (!counting_) return;
    uint64_t k = ticks_at(host().now()) - done_;
    if (k == 0) return;
    uint64_t to_zero = count_ == 0 ? 1 : count_;
    if (k < to_zero) {
        count_ -= static_cast<uint32_t>(k);
        done_ += k;
        return;
    }
    done_ += to_zero;
    k -= to_zero;
    ++timeouts_;
    if (wtdat_ == 0) {
        count_ = 0;
        counting_ = false;
        guest_error("time-out with WTDAT 0: counter stopped");
    } else {
        // The periods nobody looked at fold into the single request below.
        timeouts_ += k / wtdat_;
        // With count 3, WTDAT 10 and 25 ticks elapsed, 22 remain after the first time-out: two
        // more time-outs and a count of 8. An exact multiple leaves WTDAT, not 0.
        count_ = wtdat_ - static_cast<uint32_t>(k % wtdat_);
        done_ += k;
    }
    if (wtcon_ & WTCON_INT_ENABLE) raise_irq();
    if (wtcon_ & WTCON_RESET_ENABLE) host().request_reset("watchdog time-out");
}

vtime Watchdog::next_event() const
{
    // With neither output enabled no event is needed; the count catches up at the next advance().
    if (!counting_ || (wtcon_ & (WTCON_INT_ENABLE | WTCON_RESET_ENABLE)) == 0) return kNever;
    return tick_time(done_ + (count_ == 0 ? 1 : count_));
}

void Watchdog::clocks_changed()
{
    retime(false);
    host().reschedule();
}

// ---- reset ----------------------------------------------------------------

void Watchdog::reset()
{
    wtcon_ = 0x8021;
    wtdat_ = 0x8000;
    count_ = 0x8000;
    timeouts_ = 0;
    counting_ = false;
    retime(true);
}

uint32_t Watchdog::count() const
{
    // Repeats the arithmetic of advance() without storing anything, so looking at the count raises
    // no request.
    if (!counting_) return count_;
    uint64_t k = ticks_at(host().now()) - done_;
    uint64_t to_zero = count_ == 0 ? 1 : count_;
    if (k < to_zero) return count_ - static_cast<uint32_t>(k);
    k -= to_zero;
    if (wtdat_ == 0) return 0;
    return wtdat_ - static_cast<uint32_t>(k % wtdat_);
}

// ---- saved state ----------------------------------------------------------

template <class V> void Watchdog::visit_state(V &v)
{
    v("wtcon", wtcon_);
    v("wtdat", wtdat_);
    v("count", count_);
    // count_ holds only together with done_ and epoch_, so the time base is saved too and the tick
    // phase survives a load.
    v("epoch", epoch_);
    v("hz", hz_);
    v("div", div_);
    v("done", done_);
    v("counting", counting_);
    v("timeouts", timeouts_);
}

void Watchdog::save(StateWriter &out) const { save_state(*this, out); }

bool Watchdog::load(StateReader &in)
{
    // A counting watchdog divides by its clock and its ticks.
    if (!load_state(*this, in) || (counting_ && (hz_ == 0 || div_ == 0))) return in.ok = false;
    return true;
}

}  // namespace sim
