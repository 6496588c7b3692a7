#include "spin_skip.h"

#include <algorithm>

#include "arm.h"

namespace sim {

void SpinSkipper::read(vtime stable_until, bool may_watch, uint32_t device, uint32_t offset,
                       unsigned width, uint32_t value)
{
    if (stable_until == 0) {
        watching_ = false;
        return;
    }
    if (!watching_) {
        if (cooldown_) {
            --cooldown_;
            return;
        }
        // Each of those would see the passes that the jump leaves out.
        if (!may_watch) return;
        watching_ = true;
        have_head_ = false;
        return;
    }
    if (!have_head_) return;  // read before the head: no pass yet
    if (reads_ == kReads) {
        watching_ = false;
        return;
    }
    read_[reads_++] = {device, offset, width, value};
    until_ = std::min(until_, stable_until);
}

// True when the block is the loop's head again (a pass is complete); every
// other block is counted, or ends the watch.
bool SpinSkipper::head_seen(uint32_t addr, uint32_t size, const uint8_t *code)
{
    if (!code || arm::block_may_store_or_trap(code, size)) {
        watching_ = false;
        return false;
    }
    if (!have_head_) {
        have_head_ = true;
        head_ = addr;
        head_size_ = size;
        laps_ = blocks_ = reads_ = prev_reads_ = 0;
        until_ = kNever;
        return false;
    }
    if (addr != head_) {
        if (++blocks_ > kBlocks) watching_ = false;
        return false;
    }
    return true;
}

void SpinSkipper::lap(const Registers &regs, bool quiet, vtime end, Counts c)
{
    blocks_ = 0;
    ++laps_;
    const bool same = laps_ > 1 && regs == regs_ && reads_ == prev_reads_ &&
                      std::equal(read_.begin(), read_.begin() + reads_, prev_read_.begin());
    // The passes to come read what this one read only up to the first time
    // one of its values moves by itself (a count ticking).
    end = std::min(end, until_);
    if (same && quiet) {
        const vtime lap = c.now - lap_time_;
        if (lap > 0 && end != kNever && end > c.now) {
            const uint64_t k = (end - c.now - 1) / lap;
            if (k > 0) {
                const uint64_t insns = c.instructions - lap_instructions_;
                const uint64_t cycles = c.cycles - lap_cycles_;
                c.now += k * lap;
                c.instructions += k * insns;
                c.cycles += k * cycles;
                ++jumps_;
                iterations_ += k;
                instructions_ += k * insns;
                // The first pass after a jump may find a count moved on: it
                // is no sign of a loop that never settles.
                laps_ = 1;
            }
        }
    } else if (!same && laps_ > kLaps) {
        // A loop that changes its registers on every pass (a count, a
        // pointer) never settles: leave the next few polls alone.
        watching_ = false;
        cooldown_ = kCooldown;
        return;
    }
    regs_ = regs;
    lap_time_ = c.now;
    lap_instructions_ = c.instructions;
    lap_cycles_ = c.cycles;
    prev_read_ = read_;
    prev_reads_ = reads_;
    reads_ = 0;
    until_ = kNever;
}

}  // namespace sim
