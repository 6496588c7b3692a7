// The board's recorded history, for a debugger that goes back: snapshots
// taken at intervals of virtual time while the board runs, and the input
// journal between them (inputs.h). Any earlier point is reached by loading
// the snapshot before it and re-running, exactly, to its instruction count.
//
// Snapshots share SDRAM page by page with the one before them: a page the
// run did not change is kept once. Their total, with the journal, is held
// under a budget: past it, every other snapshot of the older half is dropped
// (going back there then re-runs a longer stretch), and only when that is
// not enough the oldest ones, which moves the beginning of the history on.
//
// Memory: the idle kiosk's history costs about 0.7 MB per virtual minute
// in 10 ms run slices, nearly all of it the journal's time jumps (one per
// slice); snapshots come every 30 s of it.
//
// Live and back: while live, the board runs and records. go_to() and
// back_to_last_stop() take it back (the front-ends' inputs are held
// meanwhile, BoardInputs::hold); forward() and step() then re-run the
// history, with its inputs, and at its end the board is exactly as it was
// when it left, and live again.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core.h"
#include "vtime.h"

namespace sim {

class Board;

class History {
public:
    // A snapshot after this many instructions run (polling loops passed
    // over do not count: a re-run passes over them again at no cost), or
    // this much virtual time, whichever comes first. A re-run of 32 M
    // instructions takes a fifth of a second; the idle kiosk runs that many
    // in over two minutes.
    struct Options {
        uint64_t instructions = 32'000'000;
        vtime interval = 30'000'000'000'000;  // 30 s
        size_t budget = size_t{192} << 20;    // bytes of snapshots and journal
    };
    History(Board &m, Options o);
    ~History();
    History(const History &) = delete;
    History &operator=(const History &) = delete;

    // Live: a snapshot when the interval has passed since the last one.
    // Called between run slices and at the debugger's stops.
    void note();

    bool live() const { return live_; }
    uint64_t begin() const;               // the first instruction count held
    uint64_t end() const { return end_n_; } // where the board left live (while not live)
    size_t snapshots() const { return snaps_.size(); }
    size_t bytes() const;                 // snapshots and journal
    size_t budget() const { return o_.budget; }
    // For a time line: the board times of the beginning, of the end (while
    // not live) and of each snapshot.
    vtime begin_time() const;
    vtime end_time() const { return end_now_; }
    std::vector<vtime> snapshot_times() const;
    // The last instruction count held whose point is at or before board
    // time t: each run slice's end is one (the journal's time jumps), so the
    // grain is a slice. begin() for a t before begin_time().
    uint64_t instruction_at(vtime t) const;

    // To instruction n (begin() <= n, and n <= end() once back): the state in
    // which instruction n + 1 runs, breakpoints and watchpoints passed over.
    bool go_to(uint64_t n, std::string *why);
    // To board time t (begin_time() <= t): the last point at or before it
    // that a count reaches, then on through the recorded run to t (the
    // board idles there, mostly). At or past the end: live again.
    bool go_to_time(vtime t, std::string *why);
    // The last stop (a breakpoint or watchpoint of the core's) met before
    // instruction `before` in the history: the board is put there and its
    // reason given. Begin: none, the board is at the beginning.
    enum class Found { Stop, Begin, Failed };
    Found back_to_last_stop(uint64_t before, StopReason *reason, std::string *why);
    // Back in the history: on, with its inputs, until a stop of the core's
    // (a breakpoint or watchpoint) or the end of the history (Deadline, live
    // again). A re-run that goes astray (*why says how) also ends at the
    // history's end, live.
    StopReason forward(vtime timeout, std::string *why);
    StopReason step(vtime timeout, std::string *why);

private:
    static constexpr size_t kPage = 4096;
    using Page = std::array<uint8_t, kPage>;
    struct Snapshot {
        uint64_t instructions = 0;
        vtime now = 0;
        size_t next = 0;  // journal entries before it
        uint64_t run = 0;  // instructions run, polling loops passed over not counted
        std::vector<uint8_t> rest;
        // The pages that are not one word over and over, by index, in order;
        // the pages of one word other than zero (the rest are zero).
        std::vector<std::pair<uint32_t, std::shared_ptr<const Page>>> pages;
        std::vector<std::pair<uint32_t, uint32_t>> fills;
        size_t own = 0;   // bytes it added (its rest and new pages)
    };

    void take();
    bool load(const Snapshot &s, std::string *why);
    void leave_live();
    void become_live();
    void keep_within_budget();
    size_t index_at(uint64_t n) const;  // the last snapshot at or before n
    // Re-runs from snapshot k to count n, counting the core's stops on the
    // way; stops at the `stop_at`-th (1-based, 0: none). Counted at n.
    StopReason run_from(size_t k, uint64_t n, size_t stop_at,
                        std::vector<std::pair<uint64_t, StopReason>> *stops, std::string *why);

    Board &m_;
    Options o_;
    std::vector<Snapshot> snaps_;
    size_t bytes_ = 0;       // snapshots' own bytes but their pages
    size_t page_bytes_ = 0;  // pages held by any snapshot
    bool live_ = true;
    size_t next_ = 0;  // journal entries applied, while not live
    uint64_t end_n_ = 0;
    vtime end_now_ = 0;
    std::vector<uint8_t> end_state_;
    bool owns_journal_ = false;  // the history began the recording
};

}  // namespace sim
