// What the saved-board and replay files share: little-endian fields, their
// CRC-32 (zlib's) and the image identity's hex form.
#pragma once

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace sim::frontend::file_bytes {

inline void put(std::string &out, uint64_t v, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The caller has checked that `bytes` bytes are there from `at`.
inline uint64_t get(const std::string &in, size_t at, unsigned bytes)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v |= uint64_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
    return v;
}

inline uint32_t crc(const void *data, size_t n)
{
    // zlib takes the length in 32 bits: larger inputs in pieces.
    uLong c = crc32(0L, Z_NULL, 0);
    const Bytef *p = static_cast<const Bytef *>(data);
    while (n > 0) {
        uInt piece = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
        c = crc32(c, p, piece);
        p += piece;
        n -= piece;
    }
    return static_cast<uint32_t>(c);
}

inline std::string hex(uint64_t v)
{
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// A whole file of at most `limit` bytes into `bytes`. A folder, a FIFO or a
// device is refused before it is opened: reading one could block or never
// end. `kind` names what the file should be ("a saved board").
inline bool read_file(const std::string &path, size_t limit, const std::string &kind, std::string &bytes,
                      std::string &why)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        why = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = path + ": not a regular file, not " + kind;
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    bytes.clear();
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        bytes.append(buf, static_cast<size_t>(in.gcount()));
        if (bytes.size() > limit) {
            why = path + ": over " + std::to_string(limit >> 20) + " MiB, not " + kind;
            return false;
        }
    }
    if (in.bad()) {
        why = "cannot read " + path;
        return false;
    }
    return true;
}

}  // namespace sim::frontend::file_bytes
