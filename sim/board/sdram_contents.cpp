/*
 * Turns the textual choices for SDRAM content and image loading into values, then produces the
 * bytes themselves. A parsed SdramPowerOn drives fill_sdram(), which writes the whole buffer
 * deterministically, and to_string() gives back a text the parser accepts. For a raw image,
 * raw_image_beside() derives a path and read_raw_image() loads the file whole or throws. The
 * functions share no state.
 */
#include "sdram_contents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace sim {

bool parse_sdram_fill(const std::string &text, SdramPowerOn &out)
{
    // Built in a local so that a refused text leaves `out` untouched. Plain "random" keeps the
    // default seed 1, so to_string() gives "random:1" for it.
    SdramPowerOn p;
    if (text == "zero") p.fill = SdramFill::Zero;
    else if (text == "pattern") p.fill = SdramFill::Pattern;
    else if (text == "random") p.fill = SdramFill::Random;
    else if (text.rfind("random:", 0) == 0) {
        const std::string digits = text.substr(7);
        // strtoull would accept leading spaces and a sign, so only digits pass. 2^64 - 1 has 20
        // digits; a larger 20-digit number gets through here and is caught by errno below.
        if (digits.empty() || digits.size() > 20 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        // strtoull sets errno on overflow but never clears it, so an old value would refuse a good
        // seed.
        errno = 0;
        char *end = nullptr;
        unsigned long long v = std::strtoull(digits.c_str(), &end, 10);
        if (errno || *end) return false;
        p.fill = SdramFill::Random;
        p.seed = v;
    } else return false;
    out = p;
    return true;
}

bool parse_image_load(const std::string &text, ImageLoad &out)
{
    if (text == "elf") out = ImageLoad::Elf;
    else if (text == "bin") out = ImageLoad::Bin;
    else return false;
    return true;
}

std::string to_string(const SdramPowerOn &p)
{
    switch (p.fill) {
    case SdramFill::Zero: return "zero";
    case SdramFill::Pattern: return "pattern";
    case SdramFill::Random: return "random:" + std::to_string(p.seed);
    }
    return "?";
}

void fill_sdram(uint8_t *ram, size_t size, const SdramPowerOn &p)
{
    switch (p.fill) {
    case SdramFill::Zero:
        std::memset(ram, 0, size);
        return;
    case SdramFill::Pattern: {
        // One word, then copies of what is already filled: every power-on
        // fills 8 MB, in sanitized builds too.
        size_t have = std::min<size_t>(size, 4);
        for (size_t i = 0; i < have; ++i) ram[i] = static_cast<uint8_t>(kSdramPattern >> (8 * i));
        while (have < size) {
            // The filled part doubles each round, and n never exceeds it, so source and
            // destination do not overlap. For size 10, `have` goes 4, 8, 10.
            const size_t n = std::min(have, size - have);
            std::memcpy(ram + have, ram, n);
            have += n;
        }
        return;
    }
    case SdramFill::Random: {
        uint64_t state = p.seed;
        for (size_t i = 0; i < size; i += 8) {
            state += 0x9E3779B97F4A7C15ull;
            uint64_t z = state;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z ^= z >> 31;
            // Low byte first whatever the host's byte order. With size 10 the second word gives
            // only its two lowest bytes.
            for (size_t k = 0; k < 8 && i + k < size; ++k) ram[i + k] = static_cast<uint8_t>(z >> (8 * k));
        }
        return;
    }
    }
}

std::string raw_image_beside(const std::string &elf_path)
{
    const std::string ext = ".elf";
    // The strict comparison makes a bare ".elf" become ".elf.bin", not ".bin".
    if (elf_path.size() > ext.size() && elf_path.compare(elf_path.size() - ext.size(), ext.size(), ext) == 0)
        return elf_path.substr(0, elf_path.size() - ext.size()) + ".bin";
    return elf_path + ".bin";
}

namespace {
struct Fd {
    int fd;
    // Also closes the descriptor when fail() throws.
    ~Fd()
    {
        if (fd >= 0) close(fd);
    }
};
[[noreturn]] void fail(const std::string &path, const std::string &what)
{
    throw std::runtime_error(path + ": " + what);
}
}  // namespace

std::vector<uint8_t> read_raw_image(const std::string &path, size_t max)
{
    // Not blocking: a FIFO would wait for a writer before fstat could tell
    // that it is no file.
    Fd f{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (f.fd < 0) fail(path, std::string("cannot open: ") + std::strerror(errno));
    struct stat st;
    if (fstat(f.fd, &st) != 0) fail(path, std::string("cannot open: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) fail(path, "not a file");
    if (st.st_size == 0) fail(path, "empty: there is no image to load");
    if (static_cast<uint64_t>(st.st_size) > max)
        fail(path, "too large for the SDRAM above 0x0C100000 (" + std::to_string(st.st_size) + " bytes, at most " +
                       std::to_string(max) + ")");
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // read() may return less than asked, so it continues from `got`.
    while (got < bytes.size()) {
        ssize_t n = read(f.fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file shrank after fstat; read errors other than EINTR end here too.
        if (n <= 0) fail(path, "short read");
        got += static_cast<size_t>(n);
    }
    return bytes;
}

}  // namespace sim
