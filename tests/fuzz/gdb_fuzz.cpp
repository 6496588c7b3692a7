// libFuzzer target for the debugger connection's packet handling: each
// input is one peer's bytes, fed to a stub serving a board restored from
// its snapshot at main (no socket: GdbStub::feed).
//
// Coverage is the stub's own: this target compiles gdbstub.cpp with GCC's
// -fsanitize-coverage=trace-pc,trace-cmp. libFuzzer takes the comparison
// calls itself but no longer the block calls (its __sanitizer_cov_trace_pc
// aborts): the link sends them (--wrap) to the hook below, which counts
// each block in libFuzzer's extra-counters section.
//
// The first byte is a mode: with bit 0 set, the harness writes the right
// checksum after every packet body, so that mutations reach the requests
// rather than dying at the checksum.
//
// Properties checked on every input (a broken one is reported by name):
// - "framing": what the stub sends is acknowledgements and $body#hh packets
//   with the right checksum and no '$' or '#' in the body;
// - "reply size": no reply body is longer than the PacketSize;
// - "held bytes": between feeds the stub holds at most one packet, and one
//   feed's replies stay within the backlog and one packet.
// A crash, a sanitizer report or an allocation over -malloc_limit_mb is
// libFuzzer's own failure.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "board.h"
#include "fuzz_progress.h"
#include "gdbstub.h"

extern "C" {
__attribute__((section("__libfuzzer_extra_counters"), used)) uint8_t kiosk_gdb_blocks[1 << 14];

void __wrap___sanitizer_cov_trace_pc()
{
    uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    uint8_t &c = kiosk_gdb_blocks[(pc ^ pc >> 14) & (sizeof kiosk_gdb_blocks - 1)];
    c = static_cast<uint8_t>(c + 1);
}
}

namespace {

kiosk_test::Board *board = nullptr;

kiosk_fuzz::FuzzProgress progress;

[[noreturn]] void broken(const char *property, const std::string &input, const std::string &detail)
{
    progress.clear();
    std::fprintf(stderr, "gdb fuzz: property \"%s\" broken: %s\ninput:", property, detail.c_str());
    for (unsigned char c : input) std::fprintf(stderr, " %02x", c);
    std::fprintf(stderr, "\n");
    std::abort();
}

char hex_digit(unsigned v) { return "0123456789abcdef"[v & 0xF]; }

// The right checksum after every packet body that has one.
void fix_checksums(std::string &s)
{
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '$') continue;
        unsigned sum = 0;
        size_t j = i + 1;
        for (; j < s.size() && s[j] != '#' && s[j] != '$'; ++j) sum += static_cast<unsigned char>(s[j]);
        if (j + 2 < s.size() && s[j] == '#') {
            s[j + 1] = hex_digit(sum >> 4);
            s[j + 2] = hex_digit(sum);
        }
        i = j - 1;
    }
}

void check_replies(const std::string &out, const std::string &input)
{
    for (size_t i = 0; i < out.size();) {
        if (out[i] == '+' || out[i] == '-') {
            ++i;
            continue;
        }
        if (out[i] != '$') broken("framing", input, "byte " + std::to_string(i) + " begins no packet");
        size_t hash = out.find('#', i + 1);
        if (hash == std::string::npos || hash + 2 >= out.size())
            broken("framing", input, "a packet without its end");
        unsigned sum = 0;
        for (size_t j = i + 1; j < hash; ++j) {
            if (out[j] == '$') broken("framing", input, "'$' in a reply body");
            sum += static_cast<unsigned char>(out[j]);
        }
        if (out[hash + 1] != hex_digit(sum >> 4) || out[hash + 2] != hex_digit(sum))
            broken("framing", input, "wrong checksum: " + out.substr(i, 60));
        if (hash - i - 1 > sim::GdbStub::kPacketSize)
            broken("reply size", input, std::to_string(hash - i - 1) + " bytes");
        i = hash + 3;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    progress.start("fuzz_gdb", *argc, *argv);
    try {
        board = new kiosk_test::Board();
        board->m().snapshot();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "gdb fuzz: %s\n", e.what());
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    progress.tried();
    if (size == 0) return 0;
    std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (data[0] & 1) fix_checksums(input);
    board->m().restore();
    sim::GdbStub stub(board->m(), [](const std::string &) {});
    stub.open_buffer();
    // In two reads: the framing must carry a packet across them.
    const size_t half = input.size() / 2;
    const size_t most = sim::GdbStub::kMaxBacklog + sim::GdbStub::kPacketSize + 8;
    auto held = [&](const std::string &sent) {
        if (stub.buffered() > sim::GdbStub::kPacketSize || sent.size() > most)
            broken("held bytes", input,
                   std::to_string(stub.buffered()) + " held, " + std::to_string(sent.size()) + " sent");
    };
    std::string out = stub.feed(std::string_view(input).substr(0, half));
    held(out);
    std::string rest = stub.feed(std::string_view(input).substr(half));
    held(rest);
    check_replies(out + rest, input);
    return 0;
}
