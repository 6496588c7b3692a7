/*
 * Wraps a board's state in a checked header and puts such a file back into a board. Saving runs
 * from identity_of() through encode_state_file() to the disk; loading runs the other way, with
 * decode_state_file() refusing a file before the board is touched. The identity is a hash over
 * both images' segments, computed afresh from the board on each save and load, so a state is tied
 * to the image contents and not to a file name. Failures come back as false with a reason in why.
 */
#include "state_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "evaluation_board.h"
#include "file_bytes.h"

namespace sim::frontend {

namespace {

using file_bytes::crc;
using file_bytes::get;
using file_bytes::hex;
using file_bytes::put;

// There is no terminating NUL, so sizeof is exactly the 8 bytes written, and uses must pass the
// length.
constexpr char kMagic[8] = {'K', 'I', 'O', 'S', 'K', 'B', 'R', 'D'};
constexpr size_t kNameSize = 32;

// The hash is carried in h from call to call, so several calls give the same result as one call
// over the joined bytes. The order of the calls therefore matters.
void fnv(uint64_t &h, const void *data, size_t n)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
}

void fnv_image(uint64_t &h, const ElfImage &image)
{
    for (const ElfSegment &s : image.segments()) {
        // Address and size are hashed too, so a segment that moves or grows in zero-filled memory
        // changes the id even when its bytes are the same.
        uint32_t where[2] = {s.vaddr, s.memsz};
        fnv(h, where, sizeof where);
        fnv(h, s.bytes.data(), s.bytes.size());
    }
}

std::string name_in(const std::string &file)
{
    std::string n = file.substr(20, kNameSize);
    // Cuts the padding at the first NUL; a name that fills all 32 bytes has none and is kept
    // whole. The file must have at least 20 bytes or substr throws, which the header size check
    // ensures.
    n.resize(std::strlen(n.c_str()));
    // Only printable bytes reach a message.
    for (char &c : n)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    return n;
}

}  // namespace

ImageIdentity identity_of(const Board &m)
{
    ImageIdentity id;
    id.id = 0xcbf29ce484222325ull;
    fnv_image(id.id, m.image());
    fnv_image(id.id, m.boot_image());
    const std::string &path = m.image().path();
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
    id.name = path.substr(path.rfind('/') + 1);
    return id;
}

std::string encode_state_file(const ImageIdentity &image, vtime now, const std::vector<uint8_t> &state)
{
    std::string f(kMagic, sizeof kMagic);
    put(f, kStateFileVersion, 4);
    put(f, image.id, 8);
    std::string name = image.name.substr(0, kNameSize);
    name.resize(kNameSize, '\0');
    f += name;
    put(f, static_cast<uint64_t>(now), 8);
    put(f, state.size(), 8);
    put(f, crc(state.data(), state.size()), 4);
    // The checksum is computed before put appends it, while f holds the 72 bytes before this
    // field: 8 + 4 + 8 + 32 + 8 + 8 + 4.
    put(f, crc(f.data(), f.size()), 4);
    f.append(state.begin(), state.end());
    return f;
}

bool decode_state_file(const std::string &file, const ImageIdentity &image, std::vector<uint8_t> &state,
                       std::string &why)
{
    if (file.size() < sizeof kMagic || file.compare(0, sizeof kMagic, kMagic, sizeof kMagic) != 0) {
        why = "not a saved kiosk board (it does not begin with KIOSKBRD)";
        return false;
    }
    if (file.size() < kStateHeaderSize) {
        why = "cut short: " + std::to_string(file.size()) + " bytes, less than the " +
              std::to_string(kStateHeaderSize) + "-byte header";
        return false;
    }
    // The version is judged before the checksum, because another version may lay out its header
    // differently and would then be reported as damaged.
    uint64_t version = get(file, 8, 4);
    if (version != kStateFileVersion) {
        why = "a saved board of format version " + std::to_string(version) + "; this kiosk-sim reads version " +
              std::to_string(kStateFileVersion);
        return false;
    }
    if (get(file, 72, 4) != crc(file.data(), 72)) {
        why = "damaged: the header does not match its checksum";
        return false;
    }
    uint64_t id = get(file, 12, 8);
    if (id != image.id) {
        why = "saved from another image (" + name_in(file) + ", id " + hex(id) + "); this board runs " +
              image.name + " (id " + hex(image.id) + ")";
        return false;
    }
    // The size check above keeps this subtraction from wrapping. A 1076-byte file holds 1000 bytes
    // of state: a length of 1200 is told as cut short, and one of 900 as 100 bytes too many.
    uint64_t length = get(file, 60, 8), held = file.size() - kStateHeaderSize;
    if (held < length) {
        why = "cut short: the board's state is " + std::to_string(length) + " bytes, the file holds " +
              std::to_string(held);
        return false;
    }
    if (held > length) {
        why = "damaged: " + std::to_string(held - length) + " bytes after the end of the board's state";
        return false;
    }
    if (get(file, 68, 4) != crc(file.data() + kStateHeaderSize, held)) {
        why = "damaged: the board's state does not match its checksum";
        return false;
    }
    // state is written only here, so a refused file leaves the caller's vector as it was.
    state.assign(file.begin() + kStateHeaderSize, file.end());
    return true;
}

std::string save_state_file(Board &m) { return encode_state_file(identity_of(m), m.now(), m.save_state()); }

bool load_state_file(Board &m, const std::string &file, std::string &why)
{
    std::vector<uint8_t> state;
    if (!decode_state_file(file, identity_of(m), state, why)) return false;
    // A file can pass every check and still not be a board's state (made
    // by hand with a good checksum): the board then goes back as it was.
    std::vector<uint8_t> before = m.save_state();
    std::string refused;
    // Through the board's inputs: a recording hears the restore.
    if (m.inputs().restore(state, &refused)) return true;
    // The copy was taken before the restore, since a refused restore may already have changed part
    // of the board.
    m.load_state(before);
    why = "the board refused the saved state: " + refused;
    return false;
}

bool save_state_to(Board &m, const std::string &path, std::string &why)
{
    std::string bytes = save_state_file(m);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream buffers its output, so a full disk may show only at the flush; testing the write
    // alone could report success too early.
    if (!out || !out.flush()) {
        why = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool load_state_from(Board &m, const std::string &path, std::string &why)
{
    std::string bytes;
    if (!file_bytes::read_file(path, kMaxStateFile, "a saved board", bytes, why)) return false;
    if (!load_state_file(m, bytes, why)) {
        // The checks on the bytes know no path, so it is put in front of their reason here.
        why = path + ": " + why;
        return false;
    }
    return true;
}

}  // namespace sim::frontend
