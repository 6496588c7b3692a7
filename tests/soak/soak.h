// A seeded soak of the whole kiosk: the product image on the emulated board,
// booted as the operator boots it, then hours of virtual time of customers
// who use it as people do and misuse it as people do, with the kiosk's
// invariants checked after every pass of the transaction task, and a watch
// on where the image writes and how deep its stacks go.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "write_watch.h"

namespace kiosk_test {

// Small, fully specified generator (xorshift64*), so that a seed gives the
// same customers on every host and library.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) { next(); }
    uint64_t next()
    {
        s_ ^= s_ >> 12;
        s_ ^= s_ << 25;
        s_ ^= s_ >> 27;
        return s_ * 0x2545F4914F6CDD1Dull;
    }
    // An integer in [lo, hi].
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo + 1)); }
    // True with probability `percent` / 100.
    bool chance(int percent) { return range(0, 99) < percent; }

private:
    uint64_t s_;
};

struct SoakOptions {
    uint64_t seed = 78;
    vtime duration = sec(2 * 3600);
    // Sets the real-time clock forward during quiet gaps (only then: nobody
    // at the kiosk, the welcome screen up, no registration on its way), so
    // that a run of hours crosses opening and closing hours and midnight.
    bool move_clock = true;
    // Lulls between customers last this many times as long (1: a busy day).
    unsigned pace = 1;
    KioskClock start = KioskClock{8, 55, 0, 16, 1, 12, 13};  // Monday 16/12/13 8:55
    // The run begins with a rush, at most this long: customers one after
    // another, quick and short of hours, who mostly register while the car
    // park fills and mostly check out once it is full, until it is empty
    // again. So even a run of minutes takes every place and frees it. The
    // rush ends once the car park has been filled and emptied. 0: none.
    vtime rush = sec(300);
};

struct SoakFigures {
    double virtual_hours = 0;
    long customers = 0, registrations = 0, extensions = 0, payments = 0, exact_payments = 0;
    long invalid_plates = 0, refused_full = 0, cancellations = 0, time_outs = 0;
    long passes = 0, dispatches = 0, checks = 0, clock_moves = 0, days = 0;
    long touches = 0, keys = 0, coins = 0;
    int fullest = 0, emptiest = 10;  // registrations held, extremes
    long fill_cycles = 0;  // the car park full, then empty again
    double rush_s = 0;  // virtual seconds of the opening rush
    long cents_paid = 0, cents_change = 0;
    double longest_gap_ms = 0;
};

class Soak {
public:
    Soak(Board &b, const SoakOptions &o);
    ~Soak();
    // Boots the kiosk and runs it for the options' duration, or until the
    // first checks fail; at once if the kiosk has stopped (mainTask has not
    // passed for a second that no touch held, a fatal-error report or a
    // second start-up banner on the console, a reset). True if every check
    // held.
    bool run();
    const std::vector<std::string> &failures() const { return failures_; }
    const SoakFigures &figures() const { return fig_; }
    // The figures and the stack use of each mode, as lines of text.
    std::string report() const;
    const sim::WriteWatch &watch() const { return *watch_; }

    // Stacks: top of each mode's stack and the lowest address it may use.
    struct StackRoom {
        uint32_t mode;
        const char *name;
        uint32_t top, floor;
    };
    std::vector<StackRoom> stack_rooms() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    Board &b_;
    SoakOptions o_;
    std::unique_ptr<sim::WriteWatch> watch_;
    std::vector<std::string> failures_;
    SoakFigures fig_;
};

}  // namespace kiosk_test
