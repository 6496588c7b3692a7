// The saved board's file: every damaged, cut, padded, foreign or other-version
// file is refused with its one-line reason, and a whole one gives back the
// board's state byte for byte. The file's layout is the one state_file.h
// documents; the cases below build their files from it, not from the code.
#include <zlib.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "state_file.h"

namespace {

using sim::frontend::ImageIdentity;

const ImageIdentity kImage{0x0123456789abcdefull, "firmware.elf"};
const ImageIdentity kOther{0xfedcba9876543210ull, "firmware_perpixel.elf"};
// 14 bytes, the number the length messages below count from; the zeros near the end show that a
// NUL does not cut the state.
const std::vector<uint8_t> kState = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 42};

void put_le(std::string &f, size_t at, uint64_t v, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i) f[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The header's checksum (bytes 72-75, over 0-71) made right again after an edit.
std::string resealed(std::string f)
{
    // Needed after edits that have a refusal of their own, since a stale header checksum is
    // refused too.
    put_le(f, 72, crc32(0, reinterpret_cast<const Bytef *>(f.data()), 72), 4);
    return f;
}

std::string good() { return sim::frontend::encode_state_file(kImage, 1'500'000'000'000, kState); }

TEST(StateFile, a_whole_file_gives_back_the_state)
{
    std::string f = good();
    // 76 + 14 = 90 bytes: the file is the header and the state, with no room for padding.
    ASSERT_EQ(f.size(), sim::frontend::kStateHeaderSize + kState.size());
    EXPECT_EQ(f.substr(0, 8), "KIOSKBRD");
    std::vector<uint8_t> state;
    std::string why;
    ASSERT_TRUE(sim::frontend::decode_state_file(f, kImage, state, why)) << why;
    EXPECT_EQ(state, kState);
}

TEST(StateFile, refuses_every_damaged_or_foreign_file_with_its_reason)
{
    const struct {
        const char *name;
        std::function<std::string()> make;
        const char *message;
    } cases[] = {
        {"empty", [] { return std::string(); }, "not a saved kiosk board (it does not begin with KIOSKBRD)"},
        {"a picture", [] { return std::string("\x89PNG\r\n\x1a\n....", 12); }, "not a saved kiosk board"},
        {"cut in the header", [] { return good().substr(0, 40); }, "cut short: 40 bytes, less than the 76-byte header"},
        {"format version 2",
         [] {
             std::string f = good();
             put_le(f, 8, 2, 4);
             return resealed(f);
         },
         "a saved board of format version 2; this kiosk-sim reads version 1"},
        {"a byte of the header changed",
         [] {
             std::string f = good();
             // Not resealed, so the header's checksum is what fails.
             f[25] ^= 0x20;
             return f;
         },
         "damaged: the header does not match its checksum"},
        {"another image", [] { return sim::frontend::encode_state_file(kOther, 0, kState); },
         "saved from another image (firmware_perpixel.elf, id fedcba9876543210); this board runs firmware.elf "
         "(id 0123456789abcdef)"},
        {"cut in the state", [] { return good().substr(0, good().size() - 4); },
         "cut short: the board's state is 14 bytes, the file holds 10"},
        {"bytes after the state", [] { return good() + "xy"; }, "damaged: 2 bytes after the end of the board's state"},
        {"a byte of the state changed",
         [] {
             std::string f = good();
             // The header stays whole here; the state has a checksum of its own, which must catch
             // a single changed bit.
             f[sim::frontend::kStateHeaderSize + 3] ^= 1;
             return f;
         },
         "damaged: the board's state does not match its checksum"},
        {"a length that claims more than the file",
         [] {
             std::string f = good();
             // The state's length stands in the 8 bytes from offset 60. With all bits set, adding
             // the 76-byte header in 64 bits would wrap to 75 and look smaller than the file, so
             // the length has to be compared with the 14 bytes that are there.
             put_le(f, 60, ~0ull, 8);
             return resealed(f);
         },
         "cut short: the board's state is 18446744073709551615 bytes, the file holds 14"},
        {"a name of control bytes",
         [] {
             // The length 6 counts a, ESC, [, 2, J and b. The ESC must come back as a question
             // mark, so that a name from a file cannot send control sequences to a terminal; the
             // id 1 is padded to 16 digits.
             ImageIdentity odd{1, std::string("a\x1b[2Jb", 6)};
             return sim::frontend::encode_state_file(odd, 0, kState);
         },
         "saved from another image (a?[2Jb, id 0000000000000001)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> state;
        std::string why;
        // Every file is read as if for kImage, so files made for another identity are refused by
        // image.
        EXPECT_FALSE(sim::frontend::decode_state_file(c.make(), kImage, state, why));
        EXPECT_NE(why.find(c.message), std::string::npos) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << "one line: " << why;
        // A refusal must not leave part of a state behind for the caller to load.
        EXPECT_TRUE(state.empty());
    }
}

}  // namespace
