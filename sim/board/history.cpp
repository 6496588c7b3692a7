/*
 * Lets a debugger move the board back and forth along a recorded run by loading a snapshot and
 * re-running the input journal from it. take() stores the board's state beside a page table for
 * SDRAM that shares unchanged pages with the snapshot before. leave_live() must save the live end
 * before a snapshot is loaded over it, and become_live() puts that saved state back instead of
 * relying on the re-run. In between, next_ is the journal position that run_from(), go_to_time(),
 * forward() and step() hand to BoardInputs, which advances it as entries are applied.
 */
#include "history.h"

#include <algorithm>
#include <cstring>

#include "evaluation_board.h"

namespace sim {

namespace {

// A snapshot's bookkeeping beside its bytes.
constexpr size_t kSnapshotOverhead = 256;

// Most of SDRAM holds what it held at power-on: zero, or one word over and
// over (a pattern fill). True, with the word, for a page of one word only.
bool one_word(const uint8_t *p, size_t n, uint32_t &word)
{
    // Reads eight bytes, so the 32-bit word repeats only if both halves agree; the loop then
    // compares 64 bytes at a time. n must be a multiple of 64, as a page is.
    uint64_t first;
    std::memcpy(&first, p, sizeof first);
    if (static_cast<uint32_t>(first) != static_cast<uint32_t>(first >> 32)) return false;
    for (size_t i = 0; i < n; i += 64) {
        uint64_t w[8];
        std::memcpy(w, p + i, sizeof w);
        if (((w[0] ^ first) | (w[1] ^ first) | (w[2] ^ first) | (w[3] ^ first) | (w[4] ^ first) |
             (w[5] ^ first) | (w[6] ^ first) | (w[7] ^ first)) != 0)
            return false;
    }
    word = static_cast<uint32_t>(first);
    return true;
}

}  // namespace

// The first snapshot is taken at once, so there is a point to go back to before note() is first
// called.
History::History(Board &m, Options o) : m_(m), o_(o)
{
    // A recording under way (a replay file's) goes on; the history reads
    // its journal from here.
    owns_journal_ = !m_.inputs().recording();
    if (owns_journal_) m_.inputs().start_recording();
    take();
}

History::~History()
{
    // The state must be back before release(), which applies the kept inputs to whatever state the
    // board is in.
    if (!live_) {
        // The board goes on from where it left its history, live.
        m_.load_state(end_state_);
        m_.inputs().release();
    }
    if (owns_journal_) m_.inputs().stop_recording();
    // The page deleters write to page_bytes_, so the snapshots go while that member still exists.
    snaps_.clear();
}

uint64_t History::begin() const { return snaps_.empty() ? 0 : snaps_.front().instructions; }

vtime History::begin_time() const { return snaps_.empty() ? 0 : snaps_.front().now; }

std::vector<vtime> History::snapshot_times() const
{
    std::vector<vtime> t;
    t.reserve(snaps_.size());
    for (const Snapshot &s : snaps_) t.push_back(s.now);
    return t;
}

// Takes the highest count among the snapshots and journal entries that lie at or before t. An
// entry counts from the time the board has after it: with a jump at count 500 from 2 s to 3 s, t =
// 3 s can give 500, but t = 2.5 s gives an earlier count, because going to 500 would land at 3 s.
uint64_t History::instruction_at(vtime t) const
{
    if (snaps_.empty()) return 0;
    const Snapshot &first = snaps_[index_at(0)];
    uint64_t n = first.instructions;
    for (const Snapshot &s : snaps_)
        if (s.now <= t) n = std::max(n, s.instructions);
    // A point reached at count c has every entry at c applied: a time jump
    // ends at its deadline.
    const std::vector<JournalEntry> &j = m_.inputs().journal();
    for (size_t i = first.next; i < j.size(); ++i) {
        const JournalEntry &e = j[i];
        // Once back, entries past the saved end are not part of the history to be visited.
        if (!live_ && e.instructions > end_n_) break;
        const vtime after = e.input.kind == Input::Kind::Sync ? std::max(e.now, e.input.at) : e.now;
        if (after > t) break;
        n = std::max(n, e.instructions);
    }
    return n;
}

size_t History::bytes() const { return bytes_ + page_bytes_ + m_.inputs().journal_bytes(); }

void History::note()
{
    if (!live_ || m_.core().calls_under_way()) return;
    if (snaps_.empty()) {
        take();
        return;
    }
    const Snapshot &last = snaps_.back();
    const Core &c = m_.core();
    // Counts without the skipped polling loops: 50 M instructions of which 30 M were passed over
    // add 20 M to the run, short of the default 32 M.
    if (m_.now() >= last.now + o_.interval || c.instructions() - c.spins().instructions() >= last.run + o_.instructions)
        take();
}

// Walks SDRAM in page order beside the previous snapshot's page list, which is ordered the same
// way, so one forward pass finds every match. load() depends on that order too.
void History::take()
{
    Snapshot s;
    const Core &c = m_.core();
    s.instructions = c.instructions();
    s.run = c.instructions() - c.spins().instructions();
    s.now = m_.now();
    s.next = m_.inputs().journal().size();
    // Everything but SDRAM, which is kept below as pages and fills.
    s.rest = m_.save_state(false);
    static const std::vector<std::pair<uint32_t, std::shared_ptr<const Page>>> kNone;
    const auto &prev = snaps_.empty() ? kNone : snaps_.back().pages;
    size_t j = 0;  // the previous snapshot's page at or after i
    const uint8_t *ram = m_.sdram();
    for (uint32_t i = 0; i < kSdramSize / kPage; ++i) {
        const uint8_t *p = ram + size_t{i} * kPage;
        while (j < prev.size() && prev[j].first < i) ++j;
        if (j < prev.size() && prev[j].first == i && std::memcmp(prev[j].second->data(), p, kPage) == 0) {
            // Copies the shared pointer, not the bytes; the page lives until the last snapshot
            // holding it is dropped.
            s.pages.push_back(prev[j]);
            continue;
        }
        if (uint32_t word; one_word(p, kPage, word)) {
            // A zero page is not noted at all: load() clears whatever is not listed.
            if (word != 0) s.fills.emplace_back(i, word);
            continue;
        }
        // The page's bytes are counted while any snapshot holds them.
        auto *page = new Page;
        std::memcpy(page->data(), p, kPage);
        page_bytes_ += kPage;
        s.pages.emplace_back(i, std::shared_ptr<const Page>(page, [this](const Page *q) {
                                 page_bytes_ -= kPage;
                                 delete q;
                             }));
    }
    s.pages.shrink_to_fit();
    s.fills.shrink_to_fit();
    // Page contents are left out here, since several snapshots may share them; page_bytes_ counts
    // each once.
    s.own = s.rest.size() + s.pages.size() * sizeof(s.pages[0]) + s.fills.size() * sizeof(s.fills[0]) +
            kSnapshotOverhead;
    bytes_ += s.own;
    // Only now, as prev refers into the last element of snaps_ and growing the vector could move
    // it.
    snaps_.push_back(std::move(s));
    keep_within_budget();
}

// Dropping a snapshot frees only the pages no other one holds, so the total is measured again
// after each round. At least two snapshots stay, even over budget.
void History::keep_within_budget()
{
    auto drop = [this](size_t i) {
        bytes_ -= snaps_[i].own;
        snaps_.erase(snaps_.begin() + static_cast<std::ptrdiff_t>(i));
    };
    while (bytes() > o_.budget && snaps_.size() > 2) {
        if (snaps_.size() > 8) {
            // Every other one of the older half: the older history, coarser.
            for (size_t i = snaps_.size() / 2 - 1; i >= 1; i -= 2) {
                drop(i);
                // i is unsigned: taking 2 from 1 would wrap round.
                if (i < 2) break;
            }
        } else {
            drop(0);
            // The journal before the first snapshot is needed no more.
            const size_t cut = snaps_.front().next;
            if (owns_journal_ && cut > 0) {
                m_.inputs().drop_front(cut);
                // The entries moved down by cut, so each snapshot's position follows. next_ needs
                // no shift: snapshots are taken only while live, and leave_live() sets it afresh.
                for (Snapshot &s : snaps_) s.next -= cut;
            }
        }
    }
}

// Relies on counts in ascending order. Among equal counts the last wins; if n is before them all
// the result is 0.
size_t History::index_at(uint64_t n) const
{
    size_t k = 0;
    for (size_t i = 0; i < snaps_.size() && snaps_[i].instructions <= n; ++i) k = i;
    return k;
}

// Rebuilds SDRAM from the listed pages, clearing the gaps between them, then the rest of the
// state. With pages 2 and 5, bytes 0 to 8191 are cleared, page 2 is copied, 12288 to 20479 are
// cleared, page 5 is copied and the tail is cleared.
bool History::load(const Snapshot &s, std::string *why)
{
    uint8_t *ram = m_.sdram();
    size_t done = 0;  // bytes of SDRAM put back so far
    for (const auto &pg : s.pages) {
        const size_t at = size_t{pg.first} * kPage;
        std::memset(ram + done, 0, at - done);
        std::memcpy(ram + at, pg.second->data(), kPage);
        done = at + kPage;
    }
    std::memset(ram + done, 0, kSdramSize - done);
    for (const auto &f : s.fills) {
        uint8_t *p = ram + size_t{f.first} * kPage;
        for (size_t i = 0; i < kPage; i += 4) std::memcpy(p + i, &f.second, 4);
    }
    // The bytes were written straight into the array, so the core has to be told that SDRAM
    // changed.
    m_.core().mark_dirty(kSdramBase, kSdramSize);
    return m_.load_state(s.rest, why, false);
}

void History::leave_live()
{
    // Moving about while already back must not replace the saved end with an earlier point.
    if (!live_) return;
    end_n_ = m_.core().instructions();
    end_now_ = m_.now();
    end_state_ = m_.save_state();
    next_ = m_.inputs().journal().size();  // live, every entry is behind
    m_.inputs().hold();
    live_ = false;
}

void History::become_live()
{
    if (live_) return;
    m_.load_state(end_state_);
    end_state_.clear();
    end_state_.shrink_to_fit();
    live_ = true;
    // Last, so that the kept inputs meet the end state and its time, and are journalled as live
    // ones.
    m_.inputs().release();
}

StopReason History::run_from(size_t k, uint64_t n, size_t stop_at,
                             std::vector<std::pair<uint64_t, StopReason>> *stops, std::string *why)
{
    if (!load(snaps_[k], why)) return StopReason::Fault;
    next_ = snaps_[k].next;
    const std::vector<JournalEntry> &journal = m_.inputs().journal();
    size_t seen = 0;
    for (;;) {
        // Allows until one second past the end of the history, so a re-run that never reaches its
        // count still ends.
        const vtime timeout = end_now_ + sec(1) - std::min(end_now_, m_.now());
        const StopReason r = m_.inputs().replay(journal, next_, n, timeout, why, false);
        if (r != StopReason::Breakpoint && r != StopReason::Watchpoint) return r;
        ++seen;
        if (stops) stops->emplace_back(m_.core().instructions(), r);
        // seen is at least 1 here, so a stop_at of 0 passes over every stop.
        if (seen == stop_at) return r;
    }
}

bool History::go_to(uint64_t n, std::string *why)
{
    leave_live();
    // Checked after leave_live(), which sets end_n_.
    if (n < begin() || n > end_n_) {
        if (why) *why = "instruction " + std::to_string(n) + " is outside the history";
        return false;
    }
    if (n == end_n_) {
        become_live();
        return true;
    }
    const StopReason r = run_from(index_at(n), n, 0, nullptr, why);
    if (r == StopReason::Counted && m_.core().instructions() == n) return true;
    if (why && why->empty()) *why = std::string("the re-run stopped early: ") + to_string(r);
    return false;
}

bool History::go_to_time(vtime t, std::string *why)
{
    leave_live();
    if (t >= end_now_) return go_to(end_n_, why);
    if (!go_to(instruction_at(t), why)) return false;
    if (live_ || m_.now() >= t) return true;
    // The count alone cannot reach a time inside an idle stretch, so the recorded run goes on for
    // the time left. Deadline is the normal arrival; Counted means that the end came first.
    const StopReason r = m_.inputs().replay(m_.inputs().journal(), next_, end_n_, t - m_.now(), why, true);
    if (r == StopReason::Counted) become_live();
    if (r == StopReason::Deadline || r == StopReason::Counted || r == StopReason::Breakpoint ||
        r == StopReason::Watchpoint)
        return true;
    if (why && why->empty()) *why = std::string("the re-run stopped early: ") + to_string(r);
    return false;
}

// Searches the stretches between snapshots from the latest back, running each twice: once to list
// its stops, once to halt at the last. With snapshots at 100 and 300, before = 200 and stops at
// 120 and 180, the first run goes to 199 and the second ends at stop number 2, at 180.
History::Found History::back_to_last_stop(uint64_t before, StopReason *reason, std::string *why)
{
    leave_live();
    // Starts one above the wanted index because k is lowered before the body; this visits index 0
    // without wrapping. With before = 0 every snapshot is skipped, so before - 1 is never formed
    // below.
    for (size_t k = index_at(before == 0 ? 0 : before - 1) + 1; k-- > 0;) {
        if (snaps_[k].instructions >= before) continue;
        uint64_t limit = before - 1;
        if (k + 1 < snaps_.size()) limit = std::min(limit, snaps_[k + 1].instructions);
        std::vector<std::pair<uint64_t, StopReason>> stops;
        if (run_from(k, limit, 0, &stops, why) != StopReason::Counted) return Found::Failed;
        while (!stops.empty() && stops.back().first >= before) stops.pop_back();
        if (stops.empty()) continue;
        const StopReason r = run_from(k, limit, stops.size(), nullptr, why);
        // An exact re-run meets the same stop again; another reason means that it diverged.
        if (r != stops.back().second) return Found::Failed;
        *reason = r;
        return Found::Stop;
    }
    return go_to(begin(), why) ? Found::Begin : Found::Failed;
}

StopReason History::forward(vtime timeout, std::string *why)
{
    if (live_) return m_.core().run_for(timeout);
    // A re-run that missed its way ends a second past the history's end.
    const vtime bound = end_now_ + sec(1) - std::min(end_now_ + sec(1), m_.now());
    const StopReason r =
        m_.inputs().replay(m_.inputs().journal(), next_, end_n_, std::min(timeout, bound), why, true);
    if (r == StopReason::Breakpoint || r == StopReason::Watchpoint) return r;
    // At the end, or a re-run that went astray or ran out of time: either
    // way the board goes on from where it left, live.
    if (r != StopReason::Counted && why && why->empty())
        *why = std::string("the re-run of the history stopped (") + to_string(r) + "): back to its end";
    become_live();
    // Deadline is also the answer after a re-run that failed; the text in *why tells the two
    // apart.
    return StopReason::Deadline;
}

// While back, inputs due at the present count go in before the instruction, and those due at the
// new count after it, so the board is left with its inputs applied.
StopReason History::step(vtime timeout, std::string *why)
{
    if (!live_) {
        // Inputs given where the board stands (a stop on the way forward).
        const StopReason h = m_.inputs().replay_here(m_.inputs().journal(), next_, timeout, why);
        if (h != StopReason::Deadline) return h;
        if (m_.core().instructions() >= end_n_) become_live();
    }
    // Also taken when the lines above have just reached the end: the step is then a new one, past
    // the history.
    if (live_) return m_.core().step(timeout);
    const StopReason r = m_.core().step(timeout);
    if (r == StopReason::Fault) return r;
    const StopReason h = m_.inputs().replay_here(m_.inputs().journal(), next_, timeout, why);
    if (h != StopReason::Deadline) return h;
    if (m_.core().instructions() >= end_n_) {
        // The watchpoint the step met is told once live again too.
        become_live();
    }
    return r;
}

}  // namespace sim
