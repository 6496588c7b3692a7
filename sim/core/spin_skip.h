// Polling loops passed over in one jump.
//
// A loop that polls a device register and finds it unchanged goes round in
// exactly the same state until something outside it moves: a device event,
// the end of the run, or the host. Once two passes in a row begin with the
// same registers and read the same stable values, with no store, no look at
// the block boundary and no exception in between, every further pass up to
// the next event is the same again, and the core counts them in one step.
// The jump stops one whole pass short of the first block entry that would be
// at or past the event, so that entry is reached just as without it.
//
// The skipper watches; the core tells it of every stable device read and of
// every block entered while it watches, and anything that could make two
// passes differ (an unstable read, a store, a look at the block boundary)
// ends the watch.
#pragma once

#include <array>
#include <cstdint>

#include "vtime.h"

namespace sim {

class SpinSkipper {
public:
    // r0-r14, CPSR and SPSR at a loop head.
    using Registers = std::array<uint32_t, 17>;

    // The counts a jump moves on.
    struct Counts {
        vtime &now;
        uint64_t &instructions;
        uint64_t &cycles;  // the cycle estimate's
    };

    bool watching() const { return watching_; }
    void abandon() { watching_ = false; }

    // A device read. `stable_until`: its value cannot change before then
    // (Device::read_stable_until; 0: it can at any read). `may_watch`:
    // nothing is looking at every pass (a trace, a profiler, a debugger's
    // code hooks).
    void read(vtime stable_until, bool may_watch, uint32_t device, uint32_t offset, unsigned width,
              uint32_t value);

    // A block entered while watching. `code`: its instructions, or null
    // outside memory; `regs` fills the registers (false if it cannot, or the
    // core is in Thumb state). `quiet`: nothing is pending at the block
    // boundary. `end`: the earliest of the next event and the run's end.
    template <class RegsFn>
    void block(uint32_t addr, uint32_t size, const uint8_t *code, RegsFn regs, bool quiet,
               vtime end, Counts c);

    // Jumps made, and the loop passes and instructions they stood for.
    uint64_t jumps() const { return jumps_; }
    uint64_t iterations() const { return iterations_; }
    uint64_t instructions() const { return instructions_; }

private:
    struct Read {
        uint32_t device, offset, width, value;
        bool operator==(const Read &o) const
        {
            return device == o.device && offset == o.offset && width == o.width && value == o.value;
        }
    };
    static constexpr unsigned kReads = 8, kBlocks = 16, kLaps = 8, kCooldown = 64;

    bool head_seen(uint32_t addr, uint32_t size, const uint8_t *code);
    void lap(const Registers &regs, bool quiet, vtime end, Counts c);

    bool watching_ = false;
    bool have_head_ = false;
    uint32_t head_ = 0, head_size_ = 0;
    unsigned laps_ = 0;      // returns to the head since the watch began or the last jump
    unsigned blocks_ = 0;    // blocks entered in this pass
    unsigned cooldown_ = 0;  // stable reads to ignore after a loop that never settled
    vtime lap_time_ = 0;     // at the head's entry of this pass, before its charge
    uint64_t lap_instructions_ = 0, lap_cycles_ = 0;
    Registers regs_{};       // at that entry
    unsigned reads_ = 0, prev_reads_ = 0;
    vtime until_ = kNever;   // the earliest time a read of this pass may change
    std::array<Read, kReads> read_{}, prev_read_{};

    uint64_t jumps_ = 0, iterations_ = 0, instructions_ = 0;
};

template <class RegsFn>
void SpinSkipper::block(uint32_t addr, uint32_t size, const uint8_t *code, RegsFn regs, bool quiet,
                        vtime end, Counts c)
{
    if (!head_seen(addr, size, code)) return;
    Registers r;
    if (size != head_size_ || !regs(r)) {
        watching_ = false;
        return;
    }
    lap(r, quiet, end, c);
}

}  // namespace sim
