/*
 * Passes outside inputs to the device models and journals them, so that a run can be repeated
 * exactly. Each input becomes an Input that apply() checks, keeps for later or records and hands
 * to apply_now(). A journal entry holds the instruction count and board time, and the core's time
 * jumps are added as Sync entries through an observer. replay() drives the core to each entry's
 * point and uses the same apply_now(). Nothing is journalled while inputs are held or a replay is
 * under way.
 */
#include "inputs.h"

#include <algorithm>
#include <cstdio>

#include "evaluation_board.h"
#include "keypad.h"
#include "rtc.h"
#include "ts.h"
#include "uart.h"

namespace sim {

namespace {

// Inputs kept while held: a page posting touches by the thousand is cut off.
constexpr size_t kMaxKept = 4096;

// What an entry costs beside its own size: a console line's bytes.
size_t entry_bytes(const JournalEntry &e) { return sizeof(JournalEntry) + e.input.bytes.size(); }

// Virtual time is in picoseconds: 1'500'000'000'000 prints as 1.500000000 s.
std::string point(uint64_t instructions, vtime now)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "instruction %llu at %.9f s", static_cast<unsigned long long>(instructions),
                  static_cast<double>(now) / static_cast<double>(kPsPerSec));
    return buf;
}

}  // namespace

BoardInputs::BoardInputs(Board &m) : m_(m) {}

BoardInputs::~BoardInputs()
{
    // The observer captures this object, and the core must not call it afterwards.
    if (recording_) m_.core().set_time_jump_observer({});
}

// A time already past becomes the present. Callers resolve before apply(), so the journal holds
// the time actually used.
vtime BoardInputs::resolve(vtime at) const { return std::max(at, m_.now()); }

void BoardInputs::touch_press(int x, int y, vtime at)
{
    Input in;
    in.kind = Input::Kind::TouchPress;
    in.x = x;
    in.y = y;
    in.at = resolve(at);
    apply(in);
}

void BoardInputs::touch_release(vtime at)
{
    Input in;
    in.kind = Input::Kind::TouchRelease;
    in.at = resolve(at);
    apply(in);
}

// Press and release travel as one entry, with the duration left to the touch panel.
void BoardInputs::touch(int x, int y, vtime duration, vtime at)
{
    Input in;
    in.kind = Input::Kind::Touch;
    in.x = x;
    in.y = y;
    in.at = resolve(at);
    in.duration = duration;
    apply(in);
}

void BoardInputs::key_press(int key, vtime at)
{
    Input in;
    in.kind = Input::Kind::KeyPress;
    // Key inputs carry the key number in x, where apply() checks its range.
    in.x = key;
    in.at = resolve(at);
    apply(in);
}

void BoardInputs::key_release(int key, vtime at)
{
    Input in;
    in.kind = Input::Kind::KeyRelease;
    in.x = key;
    in.at = resolve(at);
    apply(in);
}

void BoardInputs::key_tap(int key, vtime duration, vtime at)
{
    Input in;
    in.kind = Input::Kind::KeyTap;
    in.x = key;
    in.at = resolve(at);
    in.duration = duration;
    apply(in);
}

void BoardInputs::keys_release(vtime at)
{
    Input in;
    in.kind = Input::Kind::KeysRelease;
    in.at = resolve(at);
    apply(in);
}

void BoardInputs::console(const std::string &bytes)
{
    // Nothing to send, so no entry is made either.
    if (bytes.empty()) return;
    Input in;
    in.kind = Input::Kind::Console;
    in.bytes = bytes;
    apply(in);
}

void BoardInputs::set_calendar(unsigned year, unsigned mon, unsigned mday, unsigned wday, unsigned hour,
                               unsigned min, unsigned sec)
{
    Input in;
    in.kind = Input::Kind::SetCalendar;
    // The order matters: apply_now() reads these back by index.
    in.calendar = {year, mon, mday, wday, hour, min, sec};
    apply(in);
}

void BoardInputs::power_on()
{
    Input in;
    in.kind = Input::Kind::PowerOn;
    apply(in);
}

// Does not go through apply(), so that the reason for a failure reaches the caller.
bool BoardInputs::restore(const std::vector<uint8_t> &state, std::string *why)
{
    Input in;
    in.kind = Input::Kind::Restore;
    in.bytes.assign(state.begin(), state.end());
    // The point is the one before: the state brings its own count and time.
    const size_t before = journal_.size();
    record(in);
    if (m_.load_state(state, why)) return true;
    // The load failed, so the entry made for it is taken out again.
    truncate(before);
    return false;
}

// Refuses unknown kinds and key numbers outside 0 to kKeys - 1 before recording, so they never
// enter the journal through here. While inputs are held, true means only that the input was kept.
bool BoardInputs::apply(const Input &in)
{
    if (static_cast<uint8_t>(in.kind) > Input::kLastKind) return false;
    if ((in.kind == Input::Kind::KeyPress || in.kind == Input::Kind::KeyRelease ||
         in.kind == Input::Kind::KeyTap) &&
        (in.x < 0 || in.x >= KeypadMatrix::kKeys))
        return false;
    if (held_) {
        if (kept_.size() >= kMaxKept) return false;
        kept_.push_back(in);
        return true;
    }
    // A power cycle starts the count again: a journal goes on from there, and
    // recording it first keeps its point.
    record(in);
    return apply_now(in);
}

// The step shared by live inputs and replay; it does not record.
bool BoardInputs::apply_now(const Input &in)
{
    switch (in.kind) {
    // A Sync changes no device: replay() makes the time jump itself.
    case Input::Kind::Sync: return true;
    case Input::Kind::TouchPress: m_.touch().press(in.x, in.y, in.at); return true;
    case Input::Kind::TouchRelease: m_.touch().release(in.at); return true;
    case Input::Kind::Touch: m_.touch().touch(in.x, in.y, in.duration, in.at); return true;
    case Input::Kind::KeyPress: m_.keypad().press(in.x, in.at); return true;
    case Input::Kind::KeyRelease: m_.keypad().release(in.x, in.at); return true;
    case Input::Kind::KeyTap: m_.keypad().tap(in.x, in.duration, in.at); return true;
    case Input::Kind::KeysRelease: m_.keypad().release_all(in.at); return true;
    case Input::Kind::Console: m_.uart0().send(in.bytes); return true;
    case Input::Kind::SetCalendar: {
        Rtc::Calendar c;
        c.year = in.calendar[0];
        c.mon = in.calendar[1];
        c.mday = in.calendar[2];
        c.wday = in.calendar[3];
        c.hour = in.calendar[4];
        c.min = in.calendar[5];
        c.sec = in.calendar[6];
        m_.rtc().set_calendar(c);
        return true;
    }
    case Input::Kind::PowerOn: m_.power_on(); return true;
    case Input::Kind::Restore:
        return m_.load_state(std::vector<uint8_t>(in.bytes.begin(), in.bytes.end()));
    }
    return false;
}

// An input being replayed is in the journal already, and while held the board may stand at an
// earlier point, where an entry appended to the end would be out of order.
void BoardInputs::record(const Input &in)
{
    if (!recording_ || replaying_ || held_) return;
    JournalEntry e;
    e.instructions = m_.core().instructions();
    e.now = m_.now();
    e.pc = m_.core().pc();
    e.input = in;
    // Counted before the move below, which may empty the entry's bytes.
    journal_bytes_ += entry_bytes(e);
    journal_.push_back(std::move(e));
}

// Called by the core when it moves time without running instructions. The entry's own time is the
// start of the jump and input.at its end, so that a replay can make the same jump from the same
// point.
void BoardInputs::on_time_jump(uint64_t instructions, vtime from, vtime to)
{
    if (!recording_ || replaying_ || held_) return;
    JournalEntry e;
    e.instructions = instructions;
    e.now = from;
    // A deadline stop is made at a block's start, where PC is pinned: no
    // register read on this path, taken once a run slice.
    const RunState &run = m_.core().state();
    e.pc = run.resume_pinned ? run.resume_pc : m_.core().pc();
    e.input.kind = Input::Kind::Sync;
    e.input.at = to;
    journal_bytes_ += entry_bytes(e);
    journal_.push_back(std::move(e));
}

void BoardInputs::start_recording()
{
    // Positions taken in an earlier journal are void after this.
    journal_.clear();
    journal_.reserve(4096);
    journal_bytes_ = 0;
    recording_ = true;
    m_.core().set_time_jump_observer(
        [this](uint64_t n, vtime from, vtime to) { on_time_jump(n, from, to); });
}

// The journal itself stays readable.
void BoardInputs::stop_recording()
{
    recording_ = false;
    m_.core().set_time_jump_observer({});
}

void BoardInputs::hold() { held_ = true; }

// Takes inputs out of keeping in the order they were given and applies them as live ones.
void BoardInputs::release()
{
    // Cleared first, or apply() would put each input back into keeping.
    held_ = false;
    std::vector<Input> kept;
    kept.swap(kept_);
    for (Input &in : kept) {
        // Their times were "now" when given: now is later.
        if (in.kind != Input::Kind::Console && in.kind != Input::Kind::SetCalendar &&
            in.kind != Input::Kind::PowerOn)
            in.at = resolve(in.at);
        apply(in);
    }
}

// Whoever holds positions in the journal must lower them by the same n, as History does with its
// snapshots.
void BoardInputs::drop_front(size_t n)
{
    n = std::min(n, journal_.size());
    for (size_t i = 0; i < n; ++i) journal_bytes_ -= entry_bytes(journal_[i]);
    journal_.erase(journal_.begin(), journal_.begin() + static_cast<std::ptrdiff_t>(n));
}

void BoardInputs::truncate(size_t size)
{
    while (journal_.size() > size) {
        journal_bytes_ -= entry_bytes(journal_.back());
        journal_.pop_back();
    }
}

// Brings the core to the entry's point: first to its instruction count, then to its time. False
// leaves the reason in *stop, which may be an ordinary breakpoint or deadline; only a point that
// cannot be met is a Fault.
bool BoardInputs::reach(const JournalEntry &e, vtime until, StopReason *stop, std::string *why)
{
    Core &core = m_.core();
    auto astray = [&](const std::string &what) {
        if (why)
            *why = "the replay went astray: the journal has " + what + " at " + point(e.instructions, e.now) +
                   ", the board is at " + point(core.instructions(), core.now());
        *stop = StopReason::Fault;
        return false;
    };
    // The core only runs forward, so a point already passed cannot be reached.
    if (core.instructions() > e.instructions || (core.instructions() == e.instructions && core.now() > e.now))
        return astray("an input");
    if (core.instructions() < e.instructions) {
        // Where deadline stops and breakpoints stop: before an interrupt that
        // the block boundary would take.
        const StopReason r = core.run_to_instruction(e.instructions, until - std::min(until, core.now()), true);
        if (r != StopReason::Counted) {
            *stop = r;
            return false;
        }
    }
    if (core.now() < e.now) {
        // The core idled there, or the run's deadline moved time on.
        const StopReason r = core.run_until(std::min(e.now, until));
        if (r != StopReason::Deadline) {
            *stop = r;
            return false;
        }
        if (core.now() < e.now) {
            *stop = StopReason::Deadline;
            return false;
        }
    }
    // Moving time on may also have run instructions. An entry at count 500 and 2 s is not met by a
    // board at count 620 and 2 s.
    if (core.instructions() != e.instructions || core.now() != e.now) return astray("an input");
    return true;
}

// Applies the entries due up to and including count n, then runs on to n. next moves only past
// entries that were applied, so after a breakpoint the caller can call again with it and carry on.
StopReason BoardInputs::replay(const std::vector<JournalEntry> &journal, size_t &next, uint64_t n,
                               vtime timeout, std::string *why, bool before_interrupts)
{
    Core &core = m_.core();
    // Compared this way round so that a very long timeout becomes kNever instead of overflowing.
    const vtime until = timeout >= kNever - core.now() ? kNever : core.now() + timeout;
    // Keeps the replay's own inputs and jumps out of the journal. The journal passed in may be
    // this object's own, and appending to it could invalidate the reference e.
    replaying_ = true;
    StopReason r = StopReason::Counted;
    while (next < journal.size() && journal[next].instructions <= n) {
        const JournalEntry &e = journal[next];
        if (!reach(e, until, &r, why)) break;
        if (e.input.kind == Input::Kind::Sync) {
            // The deadline stop: the same block boundary, the same jump.
            r = core.run_until(e.input.at);
            // The jump must end at the recorded time without an instruction run; anything else is
            // a different run.
            if (r != StopReason::Deadline || core.instructions() != e.instructions ||
                core.now() != e.input.at) {
                if (why)
                    *why = "the replay went astray: the run to " + point(e.instructions, e.input.at) +
                           " stopped at " + point(core.instructions(), core.now());
                r = StopReason::Fault;
                break;
            }
        } else if (!apply_now(e.input)) {
            if (why) *why = "the journal has an input the board cannot take at " + point(e.instructions, e.now);
            r = StopReason::Fault;
            break;
        }
        ++next;
        r = StopReason::Counted;
        if (e.input.kind == Input::Kind::PowerOn || e.input.kind == Input::Kind::Restore) {
            // The count begins again: `n` was of the run before.
            replaying_ = false;
            // next is already past this entry, so the caller can go on in the new count.
            return StopReason::Halted;
        }
    }
    if (r == StopReason::Counted && core.instructions() < n)
        r = core.run_to_instruction(n, until - std::min(until, core.now()), before_interrupts);
    replaying_ = false;
    return r;
}

// Gives n as the present count, so just the entries due here are applied. Counted is turned into
// Deadline, which callers such as History::step() read as nothing to report.
StopReason BoardInputs::replay_here(const std::vector<JournalEntry> &journal, size_t &next, vtime timeout,
                                    std::string *why)
{
    const uint64_t here = m_.core().instructions();
    StopReason r = replay(journal, next, here, timeout, why);
    return r == StopReason::Counted ? StopReason::Deadline : r;
}

}  // namespace sim
