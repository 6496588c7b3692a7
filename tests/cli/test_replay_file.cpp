// The replay file: a whole one gives back its start and journal entry for
// entry; a cut, padded, damaged or other-version one is refused with its
// one-line reason. The cases build their bytes from the layout replay_file.h
// documents (offsets and record framing), not from the decoder.
#include <zlib.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "replay_file.h"

namespace {

using sim::Input;
using sim::JournalEntry;
using sim::frontend::ImageIdentity;
using sim::frontend::Replay;
using sim::frontend::ReplayStart;
using sim::frontend::ReplayStop;

const ImageIdentity kImage{0x0123456789abcdefull, "firmware.elf"};

// Overwrites the low `bytes` bytes of v at offset `at`, least significant first: v = 2 in 4 bytes
// gives 02 00 00 00. It does not grow the string, so the whole field must already lie inside f.
void put_le(std::string &f, size_t at, uint64_t v, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i) f[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// zlib's CRC-32 of n bytes from offset `from`, begun at 0. The header and the records use the same
// sum over different ranges, so the cases can make either right again.
uint32_t crc(const std::string &f, size_t from, size_t n)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(f.data() + from), static_cast<uInt>(n)));
}

// The header's checksum (bytes 68-71, over 0-67) made right again after an edit.
std::string resealed(std::string f)
{
    // A stale checksum has a refusal of its own, so an edit meant to meet another check has to be
    // sealed first.
    put_le(f, 68, crc(f, 0, 68), 4);
    return f;
}

// Derives the times and pc from n, so a test can rebuild the entry it expects: n = 1000 gives now
// = 1000000, pc = 0x0C1003E8 and input.at = 1000005.
JournalEntry entry(uint64_t n, Input::Kind kind, const std::string &bytes = "")
{
    JournalEntry e;
    e.instructions = n;
    e.now = static_cast<sim::vtime>(n) * 1000;
    e.pc = 0x0C100000 + static_cast<uint32_t>(n);
    e.input.kind = kind;
    // A negative coordinate shows that the sign survives the encoding.
    e.input.x = -3;
    e.input.y = 239;
    e.input.at = e.now + 5;
    e.input.duration = 100;
    e.input.calendar = {13, 12, 16, 1, 10, 0, 0};
    e.input.bytes = bytes;
    return e;
}

ReplayStart start()
{
    ReplayStart s;
    s.entry_mode = sim::arm::kModeIrq;
    s.load = sim::ImageLoad::Bin;
    s.sdram.fill = sim::SdramFill::Random;
    s.sdram.seed = 77;
    return s;
}

// Namespace-scope objects of a file are initialised in the order they stand, so these must stay
// below kImage, which kHeader encodes.
const std::string kHeader = sim::frontend::encode_replay_header(kImage, start(), false);
// The length 5 is given because the text holds a NUL; without it the string would end after the
// newline, and bytes beyond a NUL would go untested.
const std::string kTyped = sim::frontend::encode_replay_entry(entry(1000, Input::Kind::Console, std::string("42\n\0x", 5)));
const std::string kKey = sim::frontend::encode_replay_entry(entry(2000, Input::Kind::KeyTap));
const std::string kEnd = sim::frontend::encode_replay_end(3000, 3'000'000);

// The order sets the record numbers in the messages below: the typed text is record 0, the key
// record 1, the end record 2.
std::string good() { return kHeader + kTyped + kKey + kEnd; }

TEST(ReplayFile, a_whole_file_gives_back_its_start_and_journal)
{
    const std::string f = good();
    ASSERT_EQ(kHeader.size(), sim::frontend::kReplayHeaderSize);
    EXPECT_EQ(f.substr(0, 8), "KIOSKREP");
    // A record: type, length, payload, checksum over all before it.
    EXPECT_EQ(kEnd.size(), 1u + 4 + 16 + 4);
    EXPECT_EQ(kEnd[0], 'Z');
    Replay r;
    std::string why;
    ASSERT_TRUE(sim::frontend::decode_replay(f, r, why)) << why;
    EXPECT_EQ(r.image.id, kImage.id);
    EXPECT_EQ(r.image.name, "firmware.elf");
    EXPECT_EQ(r.start.entry_mode, sim::arm::kModeIrq);
    EXPECT_EQ(r.start.load, sim::ImageLoad::Bin);
    EXPECT_EQ(r.start.sdram.fill, sim::SdramFill::Random);
    EXPECT_EQ(r.start.sdram.seed, 77u);
    EXPECT_TRUE(r.state.empty());
    ASSERT_EQ(r.journal.size(), 2u);
    const JournalEntry want = entry(1000, Input::Kind::Console, std::string("42\n\0x", 5));
    const JournalEntry &got = r.journal[0];
    EXPECT_EQ(got.instructions, want.instructions);
    EXPECT_EQ(got.now, want.now);
    EXPECT_EQ(got.pc, want.pc);
    EXPECT_EQ(got.input.kind, want.input.kind);
    EXPECT_EQ(got.input.x, -3);
    EXPECT_EQ(got.input.y, 239);
    EXPECT_EQ(got.input.at, want.input.at);
    EXPECT_EQ(got.input.duration, 100);
    EXPECT_EQ(got.input.calendar, want.input.calendar);
    EXPECT_EQ(got.input.bytes, want.input.bytes);
    EXPECT_EQ(r.journal[1].input.kind, Input::Kind::KeyTap);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.end_instructions, 3000u);
    EXPECT_EQ(r.end_now, 3'000'000);

    // A run killed before its end leaves a file that reads, without the end.
    ASSERT_TRUE(sim::frontend::decode_replay(kHeader + kTyped, r, why)) << why;
    // r still holds the previous file's result here, ended and with two entries, so these checks
    // also show that decoding clears what it fills.
    EXPECT_FALSE(r.ended);
    EXPECT_EQ(r.journal.size(), 1u);
    // A saved board as the start.
    const std::string from_state = sim::frontend::encode_replay_header(kImage, start(), true) +
                                   sim::frontend::encode_replay_state({9, 8, 7}) + kKey;
    ASSERT_TRUE(sim::frontend::decode_replay(from_state, r, why)) << why;
    EXPECT_EQ(r.state, (std::vector<uint8_t>{9, 8, 7}));
}

TEST(ReplayFile, refuses_every_damaged_or_foreign_file_with_its_reason)
{
    // The first record follows the 72-byte header directly, which is why the messages name byte
    // 72. Its frame before the payload is 5 bytes, 1 of type and 4 of length.
    const size_t typed_at = kHeader.size();
    const struct {
        const char *name;
        std::function<std::string()> make;
        const char *message;
    } cases[] = {
        {"empty", [] { return std::string(); }, "not a kiosk replay file (it does not begin with KIOSKREP)"},
        {"a saved board", [] { return std::string("KIOSKBRD") + std::string(80, '\0'); }, "not a kiosk replay file"},
        {"cut in the header", [] { return good().substr(0, 30); }, "cut short: 30 bytes, less than the 72-byte header"},
        {"format version 2",
         [] {
             std::string f = good();
             put_le(f, 8, 2, 4);
             return resealed(f);
         },
         "a replay file of format version 2; this kiosk-sim reads version 1"},
        {"a header byte changed",
         [] {
             std::string f = good();
             // Not resealed: the stale checksum is what must be noticed.
             f[25] ^= 1;
             return f;
         },
         "damaged: the header does not match its checksum"},
        {"an SDRAM fill of no kind",
         [] {
             std::string f = good();
             f[57] = 3;
             // Sealed again, so that the refusal comes from the range check on the options and not
             // from the checksum.
             return resealed(f);
         },
         "damaged: the header's start options are out of range"},
        {"cut inside a record", [] { return good().substr(0, good().size() - 3); }, "cut short: record 2"},
        {"cut in a record's frame", [=] { return good().substr(0, typed_at + 4); }, "cut short: record 0 (byte 72) is incomplete"},
        {"a record byte changed",
         [=] {
             std::string f = good();
             // Offset 10 is past the 5-byte frame, so type and length stay readable and the
             // record's checksum has to tell.
             f[typed_at + 10] ^= 0x40;
             return f;
         },
         "damaged: record 0 (byte 72) does not match its checksum"},
        {"a record claiming a gigabyte",
         [=] {
             std::string f = good();
             // The length stands after the type byte. The checksum is left stale, yet the message
             // must be about the claimed 1 << 30 = 1073741824 bytes: the length has to be judged
             // before a checksum over it is tried.
             put_le(f, typed_at + 1, 1u << 30, 4);
             return f;
         },
         "damaged: record 0 (byte 72) claims 1073741824 bytes"},
        {"an input of no kind",
         [=] {
             std::string f = good();
             // Skips the 5 frame bytes and 20 bytes of payload to reach the input's kind; 12 is no
             // kind.
             f[typed_at + 5 + 20] = 12;
             // The checksum is the record's last 4 bytes and covers all before them, type and
             // length included. It is remade so that the refusal comes from the content.
             put_le(f, typed_at + kTyped.size() - 4, crc(f, typed_at, kTyped.size() - 4), 4);
             return f;
         },
         "damaged: record 0 (byte 72) is not an input"},
        {"a record of no type",
         [=] {
             std::string f = good();
             f[typed_at] = 'Q';
             put_le(f, typed_at + kTyped.size() - 4, crc(f, typed_at, kTyped.size() - 4), 4);
             return f;
         },
         "is of no known type"},
        {"something after the end", [] { return good() + kKey; }, "damaged: records after the end record"},
        {"a state where a power-on was said", [] { return kHeader + sim::frontend::encode_replay_state({1}); },
         "damaged: a board state out of place"},
        {"a state start without its state",
         [] { return sim::frontend::encode_replay_header(kImage, start(), true) + kKey; },
         "damaged: the header says the run starts from a saved board; record 0 is not one"},
        {"a state start that is only a header",
         [] { return sim::frontend::encode_replay_header(kImage, start(), true); },
         "cut short: the board's state is missing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Replay r;
        std::string why;
        EXPECT_FALSE(sim::frontend::decode_replay(c.make(), r, why));
        EXPECT_NE(why.find(c.message), std::string::npos) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << "one line";
    }
}

TEST(ReplayFile, another_image_is_named)
{
    Replay r;
    std::string why;
    ASSERT_TRUE(sim::frontend::decode_replay(good(), r, why)) << why;
    EXPECT_TRUE(sim::frontend::recorded_with(r, kImage, "run.krep", why));
    EXPECT_FALSE(sim::frontend::recorded_with(r, {0xfedcba9876543210ull, "firmware_perpixel.elf"}, "run.krep", why));
    // Compared whole: each id is padded to 16 hex digits, so the leading zero of the recorded one
    // must show.
    EXPECT_EQ(why, "run.krep was recorded with another image (firmware.elf, id 0123456789abcdef); "
                   "this board runs firmware_perpixel.elf (id fedcba9876543210)");
}

TEST(ReplayFile, stop_points_are_counts_or_seconds)
{
    // Digits alone count instructions; a point or a final s makes them seconds, held in units of
    // 10^-12 s, so 12.5s is 12'500'000'000'000 and 0.000001 needs no s. Of the numbers refused for
    // their size, the twenty nines exceed 64 bits, while 2000000s would be 2 * 10^18, which fits,
    // so the limit on seconds lies below what 64 bits can hold.
    const struct {
        const char *text;
        bool ok;
        ReplayStop::By by;
        uint64_t instructions;
        sim::vtime time;
    } cases[] = {
        {"0", true, ReplayStop::By::Instruction, 0, 0},
        {"1200000", true, ReplayStop::By::Instruction, 1200000, 0},
        {"12.5s", true, ReplayStop::By::Time, 0, 12'500'000'000'000},
        {"3s", true, ReplayStop::By::Time, 0, 3'000'000'000'000},
        {"0.000001", true, ReplayStop::By::Time, 0, 1'000'000},
        {"", false, ReplayStop::By::End, 0, 0},
        {"s", false, ReplayStop::By::End, 0, 0},
        {"-5", false, ReplayStop::By::End, 0, 0},
        {"1e3", false, ReplayStop::By::End, 0, 0},
        {"1.2.3s", false, ReplayStop::By::End, 0, 0},
        {"99999999999999999999", false, ReplayStop::By::End, 0, 0},
        {"2000000s", false, ReplayStop::By::End, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ReplayStop s;
        ASSERT_EQ(sim::frontend::parse_replay_stop(c.text, s), c.ok);
        // For a refused text only the return value is checked; the By::End in those rows is never
        // compared.
        if (!c.ok) continue;
        EXPECT_EQ(s.by, c.by);
        EXPECT_EQ(s.instructions, c.instructions);
        EXPECT_EQ(s.time, c.time);
    }
}

}  // namespace
