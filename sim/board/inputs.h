// Every input that reaches the board from outside it, through one door: the
// touch panel (down, move, up, a touch held for a while), the keypad (down,
// up, a tap), bytes typed at the console, the calendar set on the RTC, a
// power cycle, and a saved board put in place. Front-ends, the scenario runner, the operator's walk and
// the soak call these instead of the models' own host calls, so that the
// board can keep a journal of them.
//
// The journal: while recording, each input is applied and appended with the
// instruction count and the virtual time at which it was applied (Entry).
// It also holds the run's time jumps (Kind::Sync): a run that ends at its
// deadline sets virtual time to the deadline, up to a block's worth past
// the time of the instructions run (Core::set_time_jump_observer), and a
// run that stops elsewhere would not have had that jump. Together they make
// the run repeatable: the same starting state, the same entries applied at
// the same points, give the same run, instruction for instruction.
//
// Replaying: replay() runs the board from a state (Board::load_state or a
// snapshot) that was saved when the journal had `next` entries, and applies
// each later entry exactly at its instruction count (the core stops there,
// the input is applied, the run goes on); a sync entry is a run to its
// deadline from that count. The board's inputs are not recorded meanwhile.
// A point of the run is reached with all the entries at or before its count
// applied: the state at instruction n is the one in which instruction n + 1
// runs.
//
// What replays exactly: inputs given between runs at a deadline stop, at a
// breakpoint or at any stop inside a block (a step, a count). An input given
// at a step that stopped at the vector of an interrupt taken at a block
// boundary is applied, on replay, before the core takes that interrupt: the
// same count and time, but the interrupt's entry comes after it.
//
// Threads: everything runs on the board's thread, between run slices.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core.h"
#include "state.h"
#include "vtime.h"

namespace sim {

class Board;

struct Input {
    enum class Kind : uint8_t {
        Sync,          // a time jump at a deadline stop: `at` is the deadline
        TouchPress,    // x, y from `at` (moves while held are presses too)
        TouchRelease,  // at `at`
        Touch,         // x, y from `at` for `duration`
        KeyPress,      // key `x` at `at`
        KeyRelease,    // key `x` at `at`
        KeyTap,        // key `x` from `at` for `duration`
        KeysRelease,   // every key at `at`
        Console,       // `bytes` typed at the console's terminal
        SetCalendar,   // the RTC's calendar set to `calendar`
        PowerOn,       // a power cycle: the board's power_on()
        Restore,       // the board put in the state `bytes` (Board::load_state)
    };
    static constexpr uint8_t kLastKind = static_cast<uint8_t>(Kind::Restore);

    Kind kind = Kind::Sync;
    int32_t x = 0, y = 0;
    vtime at = 0;        // absolute virtual time, never "now": resolved when recorded
    vtime duration = 0;
    std::string bytes;
    // Year (two digits), month, day of the month, day of the week (1 =
    // Monday), hour, minute, second, as Rtc::Calendar has them.
    std::array<uint32_t, 7> calendar{};

    template <class V> void visit_state(V &v)
    {
        v("kind", kind);
        v("x", x);
        v("y", y);
        v("at", at);
        v("duration", duration);
        v("bytes", bytes);
        v("calendar", calendar);
    }
};

// One input of the journal and the point of the run it was applied at.
struct JournalEntry {
    uint64_t instructions = 0;  // Core::instructions() when applied
    vtime now = 0;              // Board::now() when applied (a sync: before its jump)
    uint32_t pc = 0;            // where the core stood, to tell a replay that went astray
    Input input;

    template <class V> void visit_state(V &v)
    {
        v("instructions", instructions);
        v("now", now);
        v("pc", pc);
        v("input", input);
    }
};

class BoardInputs {
public:
    explicit BoardInputs(Board &m);
    ~BoardInputs();
    BoardInputs(const BoardInputs &) = delete;
    BoardInputs &operator=(const BoardInputs &) = delete;

    // ---- the inputs (times absolute; 0: now), as the models take them --------
    void touch_press(int x, int y, vtime at = 0);
    void touch_release(vtime at = 0);
    void touch(int x, int y, vtime duration, vtime at = 0);
    void key_press(int key, vtime at = 0);
    void key_release(int key, vtime at = 0);
    void key_tap(int key, vtime duration, vtime at = 0);
    void keys_release(vtime at = 0);
    void console(const std::string &bytes);
    void set_calendar(unsigned year, unsigned mon, unsigned mday, unsigned wday, unsigned hour,
                      unsigned min, unsigned sec);
    void power_on();
    // A saved board put in place (a panel's restore). Recorded only if the
    // board takes the state; false, with the reason in *why, if it does not
    // (the board is then unusable until the next load or power-on).
    bool restore(const std::vector<uint8_t> &state, std::string *why = nullptr);
    // Any of them (a replay's, a file's): applied, and recorded if recording.
    // False, with nothing done, for an input no model could take (a kind out
    // of range, a key or position the models refuse).
    bool apply(const Input &in);

    // ---- the journal ------------------------------------------------------
    // Recording starts with an empty journal, from the board's state now
    // (save it to replay from here); it goes on until stopped.
    void start_recording();
    void stop_recording();
    bool recording() const { return recording_; }
    const std::vector<JournalEntry> &journal() const { return journal_; }
    // While held (a debugger has taken the board back into its history), the
    // inputs given are kept, neither applied nor recorded; release() applies
    // and records them in order, at the point the board has then reached.
    void hold();
    void release();
    bool held() const { return held_; }
    // Drops the entries from `size` on (the run from there is to be redone).
    void truncate(size_t size);
    // Drops the first n entries (a history that no longer goes back there).
    void drop_front(size_t n);
    // Bytes the journal holds, for bounding a history.
    size_t journal_bytes() const { return journal_bytes_; }

    // ---- replay -----------------------------------------------------------
    // From a state taken when `journal` had `next` entries, runs to
    // instruction `n` (at most `timeout` of virtual time), applying every
    // entry up to count n in turn and advancing `next` past each. Counted
    // once there (the core stands before instruction n + 1); any other stop
    // (a breakpoint, a watchpoint, a fault, the timeout) returns its reason
    // and replay() may be called again to go on. A replay that does not meet
    // an entry where the journal has it (another image, another start) stops
    // with Fault, and *why says where. A power cycle or a restore in the
    // journal ends the call with Halted right after it: the count of the new
    // run begins there.
    // `before_interrupts`: a count n at a block boundary stops where a
    // deadline stop would, before the idle state and any interrupt there (as
    // the recording stopped); false: where a step would, after them
    // (Core::run_to_instruction).
    StopReason replay(const std::vector<JournalEntry> &journal, size_t &next, uint64_t n,
                      vtime timeout, std::string *why = nullptr, bool before_interrupts = true);
    // Applies the entries at the count the core stands at, running on (the
    // core idles there) to each one's time; Deadline when done.
    StopReason replay_here(const std::vector<JournalEntry> &journal, size_t &next, vtime timeout,
                           std::string *why = nullptr);

private:
    void record(const Input &in);
    bool apply_now(const Input &in);
    vtime resolve(vtime at) const;
    // Runs to the point of entry e (its count and then its time); false if
    // another stop came first (*stop says which) or the run went astray.
    bool reach(const JournalEntry &e, vtime until, StopReason *stop, std::string *why);
    void on_time_jump(uint64_t instructions, vtime from, vtime to);

    Board &m_;
    bool recording_ = false;
    bool replaying_ = false;
    bool held_ = false;
    std::vector<Input> kept_;
    std::vector<JournalEntry> journal_;
    size_t journal_bytes_ = 0;
};

}  // namespace sim
