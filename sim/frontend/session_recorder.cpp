/*
 * Collects a run's inputs and recognised console output as timed items, and writes them out as
 * scenario text. Presses are opened by one call and closed by a later one through an index into
 * items_, while output() gathers bytes into lines and line_done() gathers lines into tickets.
 * start() and stop() set the marks, and render() sorts the items and walks them with a cursor that
 * stands for the replay's own time. The public methods take mu_ themselves; room, add, line_done
 * and render expect it held, and since the mutex is not recursive they must not call the public
 * ones.
 */
#include "session_recorder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "operator.h"

namespace sim::frontend {

namespace {

// Scenario times are written to the nanosecond: finer than any poll of the
// kiosk, and exact through the parser's decimal reading.
uint64_t to_ns(vtime t) { return (t + 500) / 1000; }

// Whole milliseconds are written bare and others with six decimals: 2000000 ns gives "2ms" and
// 1000050 ns gives "1.000050ms". The zero padding keeps the 50 from reading as a half.
std::string span(uint64_t ns)
{
    char buf[48];
    if (ns % 1000000 == 0)
        std::snprintf(buf, sizeof buf, "%llums", static_cast<unsigned long long>(ns / 1000000));
    else
        std::snprintf(buf, sizeof buf, "%llu.%06llums", static_cast<unsigned long long>(ns / 1000000),
                      static_cast<unsigned long long>(ns % 1000000));
    return buf;
}

std::string seconds(vtime t)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f s", static_cast<double>(t) / kPsPerSec);
    return buf;
}

// A scenario's quoted text: its escapes for what is not plain printable.
std::string quoted(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

// "=== TICKET DE ADMISION ===", "=== PAYMENT TICKET ===": a ticket's first line.
bool ticket_header(const std::string &line)
{
    // More than 8 characters means the opening and closing marks cannot overlap, and that size() -
    // 4 cannot wrap below zero.
    return line.size() > 8 && line.compare(0, 4, "=== ") == 0 &&
           line.compare(line.size() - 4, 4, " ===") == 0 && line.find("TICKET") != std::string::npos;
}

// A ticket ends with a line of '=' only (26 or 30 of them).
bool ticket_closing(const std::string &line)
{
    return line.size() >= 20 && line.find_first_not_of('=') == std::string::npos;
}

// Indexed by key code; key_down admits only 0 to 15, which keeps the lookup in render() inside the
// string.
const char kKeyNames[] = "0123456789ABCDEF";

}  // namespace

// Success also books the bytes, so the caller must go on to store the text. Once a request is
// refused, full_ makes each later one fail until power_on(), so the notes never resume after a
// gap.
bool SessionRecorder::room(size_t text)
{
    if (full_ || items_.size() >= kMaxItems || text_bytes_ + text > kMaxText) {
        full_ = true;
        return false;
    }
    text_bytes_ += text;
    return true;
}

void SessionRecorder::add(Item it)
{
    if (room(it.text.size())) items_.push_back(std::move(it));
}

void SessionRecorder::power_on()
{
    std::lock_guard<std::mutex> l(mu_);
    items_.clear();
    text_bytes_ = inputs_ = tickets_ = 0;
    full_ = false;
    // The open indexes point into the list just cleared, so they must be dropped with it; a
    // release that arrives afterwards then finds nothing to close.
    open_touch_ = -1;
    std::fill(std::begin(open_key_), std::end(open_key_), -1);
    line_.clear();
    line_too_long_ = in_ticket_ = false;
    ticket_.clear();
    // clock() only moves time forward, so without this reset the new run would keep the old run's
    // later time.
    now_ = 0;
    if (state_ == State::Recording) {
        from_ = 0;
        began_with_power_on_ = true;
    }
}

void SessionRecorder::clock(vtime now)
{
    std::lock_guard<std::mutex> l(mu_);
    now_ = std::max(now_, now);
}

void SessionRecorder::touch_down(int x, int y, vtime at)
{
    std::lock_guard<std::mutex> l(mu_);
    if (open_touch_ >= 0 || !room(0)) return;
    ++inputs_;
    // An index is kept rather than a pointer because items_ may reallocate as it grows while the
    // touch is held.
    open_touch_ = static_cast<long>(items_.size());
    items_.push_back({Item::Touch, at, 0, x, y, x, y, {}});
}

void SessionRecorder::touch_move(int x, int y, vtime)
{
    std::lock_guard<std::mutex> l(mu_);
    if (open_touch_ < 0) return;
    Item &it = items_[static_cast<size_t>(open_touch_)];
    it.last_x = x;
    it.last_y = y;
}

void SessionRecorder::touch_up(vtime at)
{
    std::lock_guard<std::mutex> l(mu_);
    if (open_touch_ < 0) return;
    // An end of 0 means still held, so a release is put at least 1 ps after the press. A press and
    // release both at time 0 would otherwise stay open for render().
    items_[static_cast<size_t>(open_touch_)].end = std::max(at, items_[static_cast<size_t>(open_touch_)].at + 1);
    open_touch_ = -1;
}

void SessionRecorder::touch(int x, int y, vtime at, vtime hold, const std::string &why)
{
    std::lock_guard<std::mutex> l(mu_);
    if (!room(why.size())) return;
    ++inputs_;
    items_.push_back({Item::Touch, at, at + std::max<vtime>(hold, 1), x, y, x, y, why});
}

void SessionRecorder::key_down(int key, vtime at)
{
    std::lock_guard<std::mutex> l(mu_);
    // A repeated key_down for a key already held is dropped, so the press keeps its first time.
    // Each key has its own slot, so several can be open at once.
    if (key < 0 || key > 15 || open_key_[key] >= 0 || !room(0)) return;
    ++inputs_;
    open_key_[key] = static_cast<long>(items_.size());
    items_.push_back({Item::Key, at, 0, key, 0, 0, 0, {}});
}

void SessionRecorder::key_up(int key, vtime at)
{
    std::lock_guard<std::mutex> l(mu_);
    if (key < 0 || key > 15 || open_key_[key] < 0) return;
    Item &it = items_[static_cast<size_t>(open_key_[key])];
    it.end = std::max(at, it.at + 1);
    open_key_[key] = -1;
}

void SessionRecorder::typed(const std::string &text, vtime at)
{
    if (text.empty()) return;
    std::lock_guard<std::mutex> l(mu_);
    // Text typed at one moment is one send, however it was handed over.
    if (!items_.empty() && items_.back().kind == Item::Send && items_.back().at == at) {
        if (room(text.size())) items_.back().text += text;
        return;
    }
    ++inputs_;
    add({Item::Send, at, 0, 0, 0, 0, 0, text});
}

void SessionRecorder::output(uint8_t byte, vtime at)
{
    std::lock_guard<std::mutex> l(mu_);
    if (byte != '\n') {
        // Excess bytes are dropped, which bounds memory when no newline comes; the flag tells
        // line_done() that the line is incomplete.
        if (line_.size() < kMaxLine) line_ += static_cast<char>(byte);
        else line_too_long_ = true;
        return;
    }
    line_ += '\n';
    line_done(at);
    line_.clear();
    line_too_long_ = false;
}

void SessionRecorder::line_done(vtime at)
{
    // The line tests use the text without its CR and LF, while line_ keeps both, so an expectation
    // holds the bytes as the board sent them.
    std::string bare = line_.substr(0, line_.size() - 1);
    if (!bare.empty() && bare.back() == '\r') bare.pop_back();
    if (line_too_long_) {
        in_ticket_ = false;
        return;
    }
    if (line_ == kiosk::kSetupDone) {
        add({Item::Expect, at + kExpectMargin, 0, 0, 0, 0, 0, line_});
        return;
    }
    // This comes before the in_ticket_ test, so a second header drops an unfinished ticket and
    // begins again from the new one.
    if (ticket_header(bare)) {
        in_ticket_ = true;
        ticket_ = line_;
        return;
    }
    if (!in_ticket_) return;
    ticket_ += line_;
    if (ticket_closing(bare)) {
        in_ticket_ = false;
        ++tickets_;
        // With kMaxLine at 256, collection is given up past 4096 bytes.
        add({Item::Expect, at + kExpectMargin, 0, 0, 0, 0, 0, ticket_});
    } else if (ticket_.size() > 16 * kMaxLine) {
        in_ticket_ = false;  // no closing line: not a ticket after all
    }
}

void SessionRecorder::start()
{
    std::lock_guard<std::mutex> l(mu_);
    state_ = State::Recording;
    // Items noted earlier stay in the list, because the scenario needs them to reach this point
    // from power-on.
    from_ = now_;
    to_ = 0;
    began_with_power_on_ = false;
}

bool SessionRecorder::stop()
{
    std::lock_guard<std::mutex> l(mu_);
    if (state_ != State::Recording) return false;
    // The state and to_ are set before render(), which picks its end time from them.
    state_ = State::Stopped;
    to_ = now_;
    stopped_text_.clear();
    stopped_why_.clear();
    stopped_ok_ = render(stopped_text_, stopped_why_);
    return true;
}

SessionRecorder::Status SessionRecorder::status()
{
    std::lock_guard<std::mutex> l(mu_);
    Status s;
    s.state = state_;
    s.from = from_;
    s.to = state_ == State::Recording ? now_ : to_;
    s.inputs = inputs_;
    s.tickets = tickets_;
    s.full = full_;
    return s;
}

bool SessionRecorder::scenario(std::string &out, std::string &why)
{
    std::lock_guard<std::mutex> l(mu_);
    if (state_ == State::Idle) {
        why = "nothing recorded: start a recording first";
        return false;
    }
    if (state_ == State::Stopped) {
        // The stored text is used rather than a new rendering, since items_ may by now belong to a
        // later run.
        if (stopped_ok_) out = stopped_text_;
        else why = stopped_why_;
        return stopped_ok_;
    }
    return render(out, why);
}

bool SessionRecorder::render(std::string &out, std::string &why)
{
    if (full_) {
        why = "this run has had more than " + std::to_string(kMaxItems) + " inputs and tickets (or " +
              std::to_string(kMaxText >> 10) + " KiB of console text) since power-on: too much for a scenario";
        return false;
    }
    const vtime end = state_ == State::Recording ? now_ : to_;

    // In time order; a press's place is its beginning.
    std::vector<const Item *> order;
    // Expectations are stamped 5 ms after their last line, so one whose line came less than that
    // before the end is left out.
    for (const Item &it : items_)
        if (it.at <= end) order.push_back(&it);
    // The list is not in time order as noted: an input 2 ms after a ticket's last line is stored
    // behind an expectation stamped 5 ms after it. The stable sort keeps the noted order for equal
    // times.
    std::stable_sort(order.begin(), order.end(), [](const Item *a, const Item *b) { return a->at < b->at; });

    std::string s;
    s += "# A session on the kiosk, recorded by kiosk-sim's web panel: " + std::to_string(inputs_) +
         " inputs, " + std::to_string(tickets_) + (tickets_ == 1 ? " ticket.\n" : " tickets.\n");
    s += "# It replays the run from power-on to " + seconds(end) + " of virtual time";
    s += began_with_power_on_ ? " (the board was reset during the recording, which goes on from that power-on);\n"
                              : "; the recording began at " + seconds(from_) + ".\n";
    s += "# Every input comes at the virtual time it reached the board; each ticket and the end of\n"
         "# the start-up are expected where they were seen.\n";
    s += "#     kiosk-scenario FILE\n\n";

    uint64_t cursor = 0;  // ns
    // A recording that starts at power-on gets no separate beginning mark.
    bool marked = from_ == 0;
    // Writes the wait that brings the replay to t, and never moves back. With the cursor at
    // 2000000 ns and t at 5000000 it writes "wait 3ms"; with t at or before the cursor it writes
    // nothing.
    auto advance_to = [&](uint64_t t) {
        if (t > cursor) s += "wait " + span(t - cursor) + "\n";
        cursor = std::max(cursor, t);
    };
    auto mark = [&](uint64_t t) {
        if (marked || t < to_ns(from_)) return;
        advance_to(to_ns(from_));
        s += "\n# ---- the recording begins here (" + seconds(from_) + ") ----\n";
        marked = true;
    };
    for (const Item *it : order) {
        uint64_t at = to_ns(it->at);
        mark(at);
        // This must be tested before advance_to(), which raises the cursor to at least this time
        // and would hide the lateness.
        bool late = at < cursor;
        advance_to(at);
        switch (it->kind) {
        case Item::Touch:
        case Item::Key: {
            // A press still held at the end is released there, or 1 ps after it began if that is
            // later.
            uint64_t release = to_ns(it->end ? it->end : std::max(end, it->at + 1));
            // Rounding can bring both times to the same nanosecond: 1000 ps and 1001 ps both
            // become 1. The comparison keeps the unsigned subtraction from wrapping, and a hold of
            // at least 1 ns remains.
            uint64_t hold = std::max<uint64_t>(release > at ? release - at : 1, 1);
            if (!it->text.empty()) s += "# " + it->text + "\n";
            if (late) s += "# (began while the press above was held: replayed after its release)\n";
            if (it->kind == Item::Touch) {
                if (it->last_x != it->x || it->last_y != it->y)
                    s += "# (dragged to " + std::to_string(it->last_x) + ", " + std::to_string(it->last_y) +
                         " while held: replayed where it began)\n";
                s += "touch " + std::to_string(it->x) + " " + std::to_string(it->y);
            } else {
                s += std::string("key ") + kKeyNames[it->x];
            }
            s += " for " + span(hold) + " gap 0ms\n";
            // The replay is busy for the whole hold. A touch at 10 ms held for 30 leaves the
            // cursor at 40 ms, so a key pressed at 20 ms is late and is replayed at 40 with its
            // full hold.
            cursor += hold;
            break;
        }
        case Item::Send:
            s += "send " + quoted(it->text) + "\n";
            break;
        case Item::Expect:
            s += "expect " + quoted(it->text) + " within 1s\n";
            break;
        }
    }
    // If no item came at or after the beginning mark, it has not been written yet and is put in
    // here.
    mark(to_ns(end));
    advance_to(to_ns(end));
    s += "\n# ---- the recording ends here (" + seconds(end) + ") ----\n";
    s += "screenshot session-end.png\n";
    out = std::move(s);
    return true;
}

}  // namespace sim::frontend
