// A saved board as a file: the board's whole state (Board::save_state) behind
// a header that says what it is and which images it belongs to, so that a
// file is refused, with one line that says why, when it is of another
// image, of another format version, cut short, padded or damaged.
//
// Layout, version 1 (numbers little-endian):
//   0  8  "KIOSKBRD"
//   8  4  format version (1)
//  12  8  image id: FNV-1a 64 over the loadable segments (address, size,
//         contents) of the firmware and then of the boot code
//  20 32  the firmware file's name, NUL-padded (for messages only)
//  52  8  board time when saved, picoseconds (for messages only)
//  60  8  length of the board's state that follows
//  68  4  CRC-32 of the board's state
//  72  4  CRC-32 of bytes 0-71
//  76     the board's state
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vtime.h"

namespace sim {
class Board;
}

namespace sim::frontend {

constexpr uint32_t kStateFileVersion = 1;
constexpr size_t kStateHeaderSize = 76;
// Larger files are refused unread (a board's state is a few hundred KB).
constexpr size_t kMaxStateFile = 32u << 20;

struct ImageIdentity {
    uint64_t id = 0;
    std::string name;  // the firmware file's name, without its folder
};
ImageIdentity identity_of(const Board &m);

// The file's bytes for a board state taken at `now` of the image `image`.
std::string encode_state_file(const ImageIdentity &image, vtime now, const std::vector<uint8_t> &state);
// The board state in `file`, if it is a version-1 file of `image` and
// whole; otherwise false and one line in `why`.
bool decode_state_file(const std::string &file, const ImageIdentity &image, std::vector<uint8_t> &state,
                       std::string &why);

// The board as a file's bytes.
std::string save_state_file(Board &m);
// Puts the board in the state the file holds; false and `why` if the file
// is refused (the board is then as it was).
bool load_state_file(Board &m, const std::string &file, std::string &why);
// The same with a file on disk; `why` names it.
bool save_state_to(Board &m, const std::string &path, std::string &why);
bool load_state_from(Board &m, const std::string &path, std::string &why);

}  // namespace sim::frontend
