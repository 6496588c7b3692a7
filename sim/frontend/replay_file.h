// A replay file: a run's starting point and the inputs that reached its
// board from outside (the board's journal, inputs.h), so that the run can be
// repeated instruction for instruction (kiosk-sim --record / --replay).
//
// The start is either a power-on with the options that shape it (the mode
// main is entered in, what SDRAM holds, how the image is loaded; a power
// cycle in the journal uses them again), or a saved board's state. Which
// image the run was of is in the header: a replay on another one would go
// astray at its first input, so it is refused before it starts.
//
// The file is written as the run goes: header, then records, each flushed
// whole, so a run that is killed leaves a file that replays up to its last
// input. A run that ends properly adds an end record with the instruction
// count and the virtual time it stopped at.
//
// Layout, version 1 (numbers little-endian):
//   header, 72 bytes:
//    0  8  "KIOSKREP"
//    8  4  format version (1)
//   12  8  image id (state_file.h: the firmware's and boot code's loadable bytes)
//   20 32  the firmware file's name, NUL-padded (for messages only)
//   52  4  CPSR mode main is entered in
//   56  1  image load: 0 elf, 1 bin
//   57  1  SDRAM at power-on: 0 zero, 1 pattern, 2 random
//   58  8  the random fill's seed
//   66  1  start: 0 power-on, 1 the state record that follows
//   67  1  0 (reserved)
//   68  4  CRC-32 of bytes 0-67
//   records, each:
//    0  1  type: 'S' board state, 'E' journal entry, 'Z' end
//    1  4  payload length
//    5  n  payload
//  5+n  4  CRC-32 of bytes 0 to 5+n-1
//   'S': Board::save_state's bytes; only right after the header, and only there
//   'E': instructions u64, now u64, pc u32, kind u8, x i32, y i32, at u64,
//        duration u64, calendar 7 x u32, then the console bytes (the rest)
//   'Z': instructions u64, now u64; the last record
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "evaluation_board.h"
#include "inputs.h"
#include "state_file.h"

namespace sim::frontend {

constexpr uint32_t kReplayFileVersion = 1;
constexpr size_t kReplayHeaderSize = 72;
// A console entry is a line or a paste; a state a few hundred KB.
constexpr size_t kMaxReplayRecord = kMaxStateFile;
// About ten hours of an idle kiosk's journal; larger files are refused unread.
constexpr size_t kMaxReplayFile = 512u << 20;

struct ReplayStart {
    uint32_t entry_mode = arm::kModeSvc;
    ImageLoad load = ImageLoad::Elf;
    SdramPowerOn sdram;
};

struct Replay {
    ImageIdentity image;
    ReplayStart start;
    std::vector<uint8_t> state;  // empty: a power-on
    std::vector<JournalEntry> journal;
    bool ended = false;  // false: the recording run was cut short
    uint64_t end_instructions = 0;
    vtime end_now = 0;
};

std::string encode_replay_header(const ImageIdentity &image, const ReplayStart &start, bool from_state);
std::string encode_replay_state(const std::vector<uint8_t> &state);
std::string encode_replay_entry(const JournalEntry &e);
std::string encode_replay_end(uint64_t instructions, vtime now);

// The run in `file`; false with one line in `why` for anything but a whole
// version-1 replay file (no image check: see recorded_with()).
bool decode_replay(const std::string &file, Replay &out, std::string &why);
// The same with a file on disk; `why` names it.
bool read_replay(const std::string &path, Replay &out, std::string &why);
// True if `r` was recorded with the image the board runs; otherwise false
// and "PATH was recorded with another image (...)" in `why`.
bool recorded_with(const Replay &r, const ImageIdentity &board, const std::string &path, std::string &why);

// Where a replay stops: the recorded run's end, an instruction count or a
// virtual time. A count or time is met in the first run of the journal that
// reaches it (a power cycle starts the count and the time again).
struct ReplayStop {
    enum class By { End, Instruction, Time } by = By::End;
    uint64_t instructions = 0;
    vtime time = 0;
};
// "N" (an instruction count) or "Ts" / "T.Ts" (virtual seconds); false otherwise.
bool parse_replay_stop(const std::string &text, ReplayStop &out);

// Puts a board built with the file's start options in its starting state
// (a power-on as built, or the saved state) and replays the journal to
// `stop`. False with one line in `why` if the board refuses the state, the
// replay goes astray or faults. `next` is left at the first entry not
// applied; `applied` hears each entry as it is applied.
bool replay_to(Board &m, const Replay &r, const ReplayStop &stop, size_t &next, std::string &why,
               const std::function<void(const JournalEntry &)> &applied = {});

// The whole file at once: a board's journal since power-on (recording
// started right after it) and its end at the board's point now. For a
// failure, to be opened where it happened.
bool write_replay(const std::string &path, Board &m, const ReplayStart &start, std::string &why);
// How to open that point: "kiosk-sim --replay PATH --stop-at N --gdb 1234",
// with the board's image options when they are not the build's own.
std::string replay_command(const std::string &path, uint64_t instructions, const BoardOptions &o,
                           const std::string &default_firmware, const std::string &default_boot);

// Writes a board's journal to a file as the run goes.
class ReplayWriter {
public:
    ReplayWriter() = default;
    ~ReplayWriter();
    ReplayWriter(const ReplayWriter &) = delete;
    ReplayWriter &operator=(const ReplayWriter &) = delete;

    // Creates `path` with the header (and the board's state if `state` is
    // not empty); false with `why` if it cannot be written.
    bool open(const std::string &path, const ImageIdentity &image, const ReplayStart &start,
              const std::vector<uint8_t> &state, std::string &why);
    // Writes the journal's entries not yet written and flushes them.
    bool append(const std::vector<JournalEntry> &journal, std::string &why);
    // The end record, and the file closed.
    bool finish(uint64_t instructions, vtime now, std::string &why);
    size_t written() const { return written_; }

private:
    bool write(const std::string &bytes, std::string &why);
    std::FILE *f_ = nullptr;
    std::string path_;
    size_t written_ = 0;
};

}  // namespace sim::frontend
