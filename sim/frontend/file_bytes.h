// What the saved-board and replay files share: little-endian fields, their
// CRC-32 (zlib's) and the image identity's hex form.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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

}  // namespace sim::frontend::file_bytes
