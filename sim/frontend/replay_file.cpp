/*
 * Turns a recorded run into bytes and back, and drives a board through it again. The encode
 * functions build a header and checksummed records; ReplayWriter puts them in a file as the
 * journal grows, in the order open, append as often as wanted, finish. On the way back read_replay
 * passes the file's bytes to decode_replay, which fills a Replay, and replay_to feeds its journal
 * to a board, run by run, up to a stop. Encoders and decoder state the same byte offsets
 * separately, so a change to one needs the other.
 */
#include "replay_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "file_bytes.h"

namespace sim::frontend {

namespace {

using file_bytes::crc;
using file_bytes::get;
using file_bytes::hex;
using file_bytes::put;

constexpr char kMagic[8] = {'K', 'I', 'O', 'S', 'K', 'R', 'E', 'P'};
constexpr size_t kNameSize = 32;
// The part of an 'E' payload that is there whatever the input: 73 bytes. The console bytes start
// at offset 73 and take what is left, so their length is not stored.
constexpr size_t kEntryFixed = 8 + 8 + 4 + 1 + 4 + 4 + 8 + 8 + 7 * 4;

// Type and length come under the checksum with the payload, so a damaged length is found too.
// Around the payload go 1 + 4 + 4 = 9 bytes, the 9 that decode_replay counts with: a 16-byte end
// payload makes a 25-byte record.
std::string record(char type, const std::string &payload)
{
    std::string r(1, type);
    put(r, payload.size(), 4);
    r += payload;
    put(r, crc(r.data(), r.size()), 4);
    return r;
}

}  // namespace

std::string encode_replay_header(const ImageIdentity &image, const ReplayStart &start, bool from_state)
{
    std::string f(kMagic, sizeof kMagic);
    put(f, kReplayFileVersion, 4);
    put(f, image.id, 8);
    // Cut, then padded, to exactly 32 bytes, since the fields after it sit at fixed offsets. A
    // name of 32 bytes or more leaves no NUL in the field.
    std::string name = image.name.substr(0, kNameSize);
    name.resize(kNameSize, '\0');
    f += name;
    put(f, start.entry_mode, 4);
    put(f, start.load == ImageLoad::Bin ? 1 : 0, 1);
    put(f, static_cast<uint64_t>(start.sdram.fill), 1);
    put(f, start.sdram.seed, 8);
    put(f, from_state ? 1 : 0, 1);
    put(f, 0, 1);
    put(f, crc(f.data(), f.size()), 4);
    return f;
}

std::string encode_replay_state(const std::vector<uint8_t> &state)
{
    return record('S', std::string(state.begin(), state.end()));
}

std::string encode_replay_entry(const JournalEntry &e)
{
    std::string p;
    put(p, e.instructions, 8);
    put(p, static_cast<uint64_t>(e.now), 8);
    put(p, e.pc, 4);
    put(p, static_cast<uint64_t>(e.input.kind), 1);
    put(p, static_cast<uint32_t>(e.input.x), 4);
    put(p, static_cast<uint32_t>(e.input.y), 4);
    put(p, static_cast<uint64_t>(e.input.at), 8);
    put(p, static_cast<uint64_t>(e.input.duration), 8);
    for (uint32_t c : e.input.calendar) put(p, c, 4);
    p += e.input.bytes;
    return record('E', p);
}

std::string encode_replay_end(uint64_t instructions, vtime now)
{
    std::string p;
    put(p, instructions, 8);
    put(p, static_cast<uint64_t>(now), 8);
    return record('Z', p);
}

// `out` is reset first and filled along the way, so after a false result it may hold part of a
// run. A file that ends on a record boundary without an end record is accepted with `ended` false;
// one that ends inside a record is refused.
bool decode_replay(const std::string &file, Replay &out, std::string &why)
{
    out = Replay{};
    if (file.size() < sizeof kMagic || file.compare(0, sizeof kMagic, kMagic, sizeof kMagic) != 0) {
        why = "not a kiosk replay file (it does not begin with KIOSKREP)";
        return false;
    }
    if (file.size() < kReplayHeaderSize) {
        why = "cut short: " + std::to_string(file.size()) + " bytes, less than the " +
              std::to_string(kReplayHeaderSize) + "-byte header";
        return false;
    }
    // Looked at before the checksum, because another version may lay out its header differently
    // and should be named as such, not as damage.
    const uint64_t version = get(file, 8, 4);
    if (version != kReplayFileVersion) {
        why = "a replay file of format version " + std::to_string(version) + "; this kiosk-sim reads version " +
              std::to_string(kReplayFileVersion);
        return false;
    }
    if (get(file, 68, 4) != crc(file.data(), 68)) {
        why = "damaged: the header does not match its checksum";
        return false;
    }
    out.image.id = get(file, 12, 8);
    out.image.name = file.substr(20, kNameSize);
    // Drops the padding. For a name that fills all 32 bytes the string's own terminator ends the
    // count.
    out.image.name.resize(std::strlen(out.image.name.c_str()));
    for (char &c : out.image.name)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    out.start.entry_mode = static_cast<uint32_t>(get(file, 52, 4));
    const uint64_t load = get(file, 56, 1), fill = get(file, 57, 1), from_state = get(file, 66, 1);
    // Tested before the casts below, so that no option gets a value the format does not list.
    if (load > 1 || fill > 2 || from_state > 1) {
        why = "damaged: the header's start options are out of range";
        return false;
    }
    out.start.load = load ? ImageLoad::Bin : ImageLoad::Elf;
    out.start.sdram.fill = static_cast<SdramFill>(fill);
    out.start.sdram.seed = get(file, 58, 8);

    size_t at = kReplayHeaderSize;
    size_t index = 0;
    while (at < file.size()) {
        const std::string where = "record " + std::to_string(index) + " (byte " + std::to_string(at) + ")";
        // Nine bytes are the least a record takes, with an empty payload. Having them keeps the
        // reads of type and length in range, and the subtraction of 9 further down from wrapping.
        if (file.size() - at < 9) {
            why = "cut short: " + where + " is incomplete";
            return false;
        }
        const char type = file[at];
        const uint64_t length = get(file, at + 1, 4);
        if (length > kMaxReplayRecord) {
            why = "damaged: " + where + " claims " + std::to_string(length) + " bytes";
            return false;
        }
        // What is left is compared with the length, so no sum with an unchecked length is formed.
        // With 30 bytes left, a payload of up to 21 fits.
        if (file.size() - at - 9 < length) {
            why = "cut short: " + where + " is incomplete";
            return false;
        }
        const size_t n = static_cast<size_t>(length);
        if (get(file, at + 5 + n, 4) != crc(file.data() + at, 5 + n)) {
            why = "damaged: " + where + " does not match its checksum";
            return false;
        }
        const std::string p = file.substr(at + 5, n);
        at += 9 + n;
        if (out.ended) {
            why = "damaged: records after the end record";
            return false;
        }
        if (index == 0 && from_state && type != 'S') {
            why = "damaged: the header says the run starts from a saved board; record 0 is not one";
            return false;
        }
        if (type == 'S') {
            // A state without bytes is refused because replay_to takes an empty `state` for a
            // power-on.
            if (index != 0 || !from_state || n == 0) {
                why = "damaged: a board state out of place at " + where;
                return false;
            }
            out.state.assign(p.begin(), p.end());
        } else if (type == 'E') {
            // The length test comes first so that p[20], the kind after 8 + 8 + 4 bytes, exists.
            // The step through uint8_t keeps a byte like 0xFF at 255 where a signed char would
            // turn negative.
            if (n < kEntryFixed || static_cast<uint64_t>(static_cast<uint8_t>(p[20])) > Input::kLastKind) {
                why = "damaged: " + where + " is not an input";
                return false;
            }
            JournalEntry e;
            e.instructions = get(p, 0, 8);
            e.now = static_cast<vtime>(get(p, 8, 8));
            e.pc = static_cast<uint32_t>(get(p, 16, 4));
            e.input.kind = static_cast<Input::Kind>(get(p, 20, 1));
            e.input.x = static_cast<int32_t>(static_cast<uint32_t>(get(p, 21, 4)));
            e.input.y = static_cast<int32_t>(static_cast<uint32_t>(get(p, 25, 4)));
            e.input.at = static_cast<vtime>(get(p, 29, 8));
            e.input.duration = static_cast<vtime>(get(p, 37, 8));
            for (size_t i = 0; i < 7; ++i) e.input.calendar[i] = static_cast<uint32_t>(get(p, 45 + 4 * i, 4));
            e.input.bytes = p.substr(kEntryFixed);
            out.journal.push_back(std::move(e));
        } else if (type == 'Z') {
            if (n != 16) {
                why = "damaged: " + where + " is not an end record";
                return false;
            }
            out.ended = true;
            out.end_instructions = get(p, 0, 8);
            out.end_now = static_cast<vtime>(get(p, 8, 8));
        } else {
            why = "damaged: " + where + " is of no known type";
            return false;
        }
        ++index;
    }
    // Reached by a file that ends with its header: the loop, which insists on a state as record 0,
    // had no record to look at.
    if (from_state && out.state.empty()) {
        why = "cut short: the board's state is missing";
        return false;
    }
    return true;
}

bool read_replay(const std::string &path, Replay &out, std::string &why)
{
    std::string bytes;
    if (!file_bytes::read_file(path, kMaxReplayFile, "a replay file", bytes, why)) return false;
    if (!decode_replay(bytes, out, why)) {
        why = path + ": " + why;
        return false;
    }
    return true;
}

bool recorded_with(const Replay &r, const ImageIdentity &board, const std::string &path, std::string &why)
{
    if (r.image.id == board.id) return true;
    why = path + " was recorded with another image (" + r.image.name + ", id " + hex(r.image.id) +
          "); this board runs " + board.name + " (id " + hex(board.id) + ")";
    return false;
}

ReplayWriter::~ReplayWriter()
{
    if (f_) std::fclose(f_);
}

// Needs an open file; append and finish test for one, and open has just made it. The flush hands
// the bytes to the system, so they outlast a crash of this process.
bool ReplayWriter::write(const std::string &bytes, std::string &why)
{
    if (std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size() || std::fflush(f_) != 0) {
        why = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ReplayWriter::open(const std::string &path, const ImageIdentity &image, const ReplayStart &start,
                        const std::vector<uint8_t> &state, std::string &why)
{
    path_ = path;
    f_ = std::fopen(path.c_str(), "wb");
    if (!f_) {
        why = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    written_ = 0;
    // The header's flag and the state record hang on the same test, so they agree as decode_replay
    // demands.
    std::string head = encode_replay_header(image, start, !state.empty());
    if (!state.empty()) head += encode_replay_state(state);
    return write(head, why);
}

// `written_` is an index into the journal, so the caller passes the same growing journal each
// time: with 5 entries written, a journal of 8 adds entries 5, 6 and 7 in one write. Without an
// open file this does nothing and reports success.
bool ReplayWriter::append(const std::vector<JournalEntry> &journal, std::string &why)
{
    if (!f_) return true;
    std::string bytes;
    for (; written_ < journal.size(); ++written_) bytes += encode_replay_entry(journal[written_]);
    return bytes.empty() || write(bytes, why);
}

// Closes the file even if the end record could not be written. The null `f_` then turns later
// calls of append and finish into no-ops and keeps the destructor from closing twice.
bool ReplayWriter::finish(uint64_t instructions, vtime now, std::string &why)
{
    if (!f_) return true;
    const bool ok = write(encode_replay_end(instructions, now), why);
    std::fclose(f_);
    f_ = nullptr;
    return ok;
}


// A final 's' or a point makes it a time, anything else a count: "90" is instruction 90, "90s" is
// 90 seconds. `out` is written only on success.
bool parse_replay_stop(const std::string &text, ReplayStop &out)
{
    if (text.empty() || text.size() > 24) return false;
    const bool seconds = text.back() == 's' || text.find('.') != std::string::npos;
    const std::string number = text.back() == 's' ? text.substr(0, text.size() - 1) : text;
    if (number.empty()) return false;
    size_t dots = 0;
    for (char c : number) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return false;
    }
    if (dots > 1 || number == ".") return false;
    if (!seconds) {
        // Nineteen digits reach at most 9,999,999,999,999,999,999, which still fits 64 bits, so
        // stoull cannot throw.
        if (number.size() > 19) return false;
        out.by = ReplayStop::By::Instruction;
        out.instructions = std::stoull(number);
        return true;
    }
    const double s = std::stod(number);
    if (!(s >= 0 && s <= 1e6)) return false;
    out.by = ReplayStop::By::Time;
    out.time = static_cast<vtime>(s * static_cast<double>(kPsPerSec) + 0.5);
    return true;
}

// The journal may hold several runs, parted by PowerOn and Restore entries, each with its own
// instruction count and time. Each round of the main loop finds where the current run ends,
// decides whether the stop lies in it, and plays either to the stop or through the closing entry.
// `next` carries the position from round to round.
bool replay_to(Board &m, const Replay &r, const ReplayStop &stop, size_t &next, std::string &why,
               const std::function<void(const JournalEntry &)> &applied)
{
    if (!r.state.empty()) {
        std::string refused;
        if (!m.load_state(r.state, &refused)) {
            why = "the board refused the recorded state: " + refused;
            return false;
        }
    }
    const std::vector<JournalEntry> &j = r.journal;
    // A bound on the run for a file that says more than its run did: past
    // the last point it names, by a second of board time.
    vtime last = r.ended ? r.end_now : 0;
    for (const JournalEntry &e : j) last = std::max({last, e.now, e.input.at});
    const vtime bound = last + kPsPerSec;
    next = 0;
    // A Fault with text in `astray` means that the run left the journal; that text is tested
    // first, as the core's fault text would not tell it.
    auto failed = [&](StopReason sr, const std::string &astray) {
        if (sr == StopReason::Fault && !astray.empty()) why = astray;
        else if (sr == StopReason::Fault) why = "the board faulted: " + m.core().fault_text();
        else if (sr == StopReason::Deadline)
            why = "the recorded run does not reach that point (the replay went a second of board time past "
                  "the recording, to instruction " + std::to_string(m.core().instructions()) + ")";
        else
            why = "the replay stopped short at instruction " + std::to_string(m.core().instructions()) +
                  " (" + to_string(sr) + ")";
        return false;
    };
    for (;;) {
        // This run's end: its power cycle or restore, or the recording's end.
        size_t cycle = next;
        while (cycle < j.size() && j[cycle].input.kind != Input::Kind::PowerOn &&
               j[cycle].input.kind != Input::Kind::Restore)
            ++cycle;
        const bool last_run = cycle == j.size();
        uint64_t run_end = 0;
        vtime run_end_time = 0;
        if (!last_run) {
            run_end = j[cycle].instructions;
            run_end_time = j[cycle].now;
        } else {
            if (r.ended) {
                run_end = r.end_instructions;
                run_end_time = r.end_now;
            }
            // The end record may be absent, so the entries still to come push the end forward as
            // well.
            for (size_t i = next; i < j.size(); ++i) {
                run_end = std::max(run_end, j[i].instructions);
                run_end_time = std::max(run_end_time, j[i].now);
            }
        }
        uint64_t target = run_end;
        bool here = false;
        // With runs ending at 500 and 900, a stop at 300 is met in the first. A stop at 700 lies
        // beyond it, so the first is played whole and the second up to its own 700. The last run
        // takes any stop left over, and `bound` ends a vain wait there.
        if (stop.by == ReplayStop::By::Instruction && (stop.instructions <= run_end || last_run)) {
            target = stop.instructions;
            here = true;
        } else if (stop.by == ReplayStop::By::Time && (stop.time <= run_end_time || last_run)) {
            // The inputs up to that time, then on to it.
            target = m.core().instructions();
            // The count of the last entry due by the stop time; with none due, the target stays at
            // the board's present count.
            for (size_t i = next; i < cycle && j[i].now <= stop.time; ++i) target = j[i].instructions;
            here = true;
        } else if (stop.by == ReplayStop::By::End && last_run) {
            here = true;
        }
        std::string astray;
        auto timeout = [&] { return bound > m.now() ? bound - m.now() : vtime{0}; };
        // Entry by entry, so that each is told as it is applied.
        // A time stop takes no entry of a later time, even at the same count.
        const bool by_time = here && stop.by == ReplayStop::By::Time;
        auto run_to = [&](uint64_t n) {
            while (next < j.size() && j[next].instructions <= n && !(by_time && j[next].now > stop.time)) {
                const size_t from = next;
                // One call may apply several entries, hence the loop from `from` to `next`. They
                // are told before the result is judged, so an entry that ends the call, such as a
                // power cycle, is told too.
                const StopReason sr = m.inputs().replay(j, next, j[next].instructions, timeout(), &astray);
                if (applied)
                    for (size_t i = from; i < next; ++i) applied(j[i]);
                if (sr != StopReason::Counted) return sr;
            }
            if (by_time) return StopReason::Counted;  // at the last entry taken; on in time below
            return m.inputs().replay(j, next, n, timeout(), &astray);
        };
        StopReason sr = run_to(here ? target : run_end);
        if (!here) {
            if (sr == StopReason::Counted) {
                why = "the replay went astray: it did not meet the journal's power cycle or restore at instruction " +
                      std::to_string(run_end);
                return false;
            }
            // Halted is taken as the sign that the power cycle or restore was met; the next round
            // then goes on from `next` with the run after it.
            if (sr != StopReason::Halted) return failed(sr, astray);
            continue;
        }
        if (sr != StopReason::Counted) return failed(sr, astray);
        if (stop.by == ReplayStop::By::Time && m.now() < stop.time) {
            sr = m.core().run_until(std::min(stop.time, bound));
            if (sr != StopReason::Deadline) return failed(sr, astray);
            // Still short of the stop time: `bound` came first, so the recording does not reach
            // that point.
            if (m.now() < stop.time) return failed(StopReason::Deadline, astray);
        } else if (stop.by == ReplayStop::By::End && r.ended && m.now() < r.end_now) {
            // The recording ended at a deadline stop after its last input.
            sr = m.core().run_until(r.end_now);
            if (sr != StopReason::Deadline) return failed(sr, astray);
        }
        return true;
    }
}


// The chain ends at the first failure, whose text stays in `why`; the writer's destructor then
// closes the file. The empty state marks a start from power-on.
bool write_replay(const std::string &path, Board &m, const ReplayStart &start, std::string &why)
{
    ReplayWriter w;
    return w.open(path, identity_of(m), start, {}, why) && w.append(m.inputs().journal(), why) &&
           w.finish(m.core().instructions(), m.now(), why);
}

std::string replay_command(const std::string &path, uint64_t instructions, const BoardOptions &o,
                           const std::string &default_firmware, const std::string &default_boot)
{
    // Quoted for a shell only where a path needs it.
    auto arg = [](const std::string &a) {
        if (a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+:=") ==
            std::string::npos)
            return a;
        // Inside single quotes a shell takes all but the quote itself literally, so a quote is
        // written by closing, adding an escaped one and opening again: it's.rep becomes
        // 'it'\''s.rep'.
        std::string q = "'";
        for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    std::string c = "kiosk-sim --replay " + arg(path) + " --stop-at " + std::to_string(instructions) + " --gdb 1234";
    if (o.firmware != default_firmware) c += " --firmware " + arg(o.firmware);
    if (o.boot != default_boot) c += " --boot " + arg(o.boot);
    if (!o.binary.empty()) c += " --bin " + arg(o.binary);
    return c;
}

}  // namespace sim::frontend
