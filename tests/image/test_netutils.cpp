// Network frame utilities: block copy, fill and compare, the pseudo-random
// generator, the Internet checksum, and the dumps as a terminal on UART0
// receives them.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "board.h"
#include "uart.h"

namespace kiosk_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs the image's network helpers on a simulated board and compares their results with known
// values. Input goes into the board's scratch memory through put, the routine gets its address,
// and the outcome is read back with get, from the return value, or as terminal text with received.
// The console only grows, so mark remembers how much of it has been looked at; every received call
// moves it on, and each check sees just the text printed since the last one.
class NetUtils : public ::testing::Test {
protected:
    void SetUp() override
    {
        b.call_and_stay("sys_init");
        b.run_for(ms(100));  // the banner leaves the line
        mark = b.console().size();
    }
    // Copies the bytes into scratch memory and returns their board address. Two calls with the
    // same offset overwrite each other, so blocks needed together take different offsets. Empty
    // input writes nothing but still yields a valid address for zero-length calls.
    uint32_t put(const Bytes &bytes, size_t offset = 0)
    {
        if (!bytes.empty()) b.m().core().write_mem(b.scratch(offset), bytes.data(), bytes.size());
        return b.scratch(offset);
    }
    Bytes get(uint32_t addr, size_t n)
    {
        Bytes out(n);
        b.m().core().read_mem(addr, out.data(), n);
        return out;
    }
    // What the terminal received since the last look.
    std::string received()
    {
        // Lets characters still on the line arrive before mark moves; late ones would otherwise
        // turn up in the next look.
        b.run_for(ms(5));
        std::string s = b.console().substr(mark);
        mark = b.console().size();
        return s;
    }
    std::string dump(const char *fn, const Bytes &header)
    {
        b.call(fn, {put(header)});
        return received();
    }
    Board b;
    size_t mark = 0;
};

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

TEST_F(NetUtils, memcpy_copies_forward_byte_by_byte)
{
    // Offsets count from a block rewritten before each case. Copying upwards by one within the
    // block reads bytes just written: A goes to offset 1, is read from there and goes to offset 2,
    // and so on, leaving six A's. Copying downwards reads each byte before it is overwritten.
    struct Case {
        const char *what;
        size_t dst, src, len;
        std::string after;  // the 12 bytes from offset 0 afterwards
    } cases[] = {
        {"apart, aligned", 8, 0, 4, "ABCDEFGHABCD"},
        {"apart, unaligned", 9, 1, 3, "ABCDEFGHIBCD"},
        {"length 0", 0, 4, 0, "ABCDEFGHIJKL"},
        {"overlapping, destination below", 0, 2, 6, "CDEFGHGHIJKL"},
        {"overlapping, destination above: the first byte repeats", 1, 0, 5, "AAAAAAGHIJKL"},
    };
    for (const auto &c : cases) {
        uint32_t base = put(text("ABCDEFGHIJKL"));
        b.call("memcpy", {base + static_cast<uint32_t>(c.dst), base + static_cast<uint32_t>(c.src),
                          static_cast<uint32_t>(c.len)});
        EXPECT_EQ(get(base, 12), text(c.after)) << c.what;
    }
}

TEST_F(NetUtils, memset_fills_the_block_and_nothing_else)
{
    uint32_t base = put(text("ABCDEFGH"));
    // Starts one byte in and stops two short of the end, so that A, G and H reveal a write outside
    // the block.
    b.call("memset", {base + 1, 'z', 5});
    EXPECT_EQ(get(base, 8), text("AzzzzzGH"));
    b.call("memset", {base, 'y', 0});
    EXPECT_EQ(get(base, 8), text("AzzzzzGH"));
    b.call("memset", {base + 7, 0x1FF, 1});  // only the low byte of the value
    EXPECT_EQ(get(base + 7, 1), Bytes{0xFF});
}

TEST_F(NetUtils, memcmp_answers_zero_only_for_equal_blocks)
{
    // The result is the difference of the first unequal bytes modulo 256: 'A' - 'B' is -1 and
    // comes back as 255, 0x10 - 0x01 as 0x0F. It is never negative, so its sign says nothing about
    // which block is smaller.
    struct Case { std::string a, b; uint32_t len, result; } cases[] = {
        {"ABCD", "ABCD", 4, 0},   {"ABCD", "ABCE", 0, 0},  {"A", "B", 1, 255},
        {"B", "A", 1, 1},         {"ABX", "ABY", 2, 0},    {"ABX", "ABY", 3, 255},
        {"AB", "BA", 2, 255},     // stops at the first difference
        {"\x10", "\x01", 1, 0x0F},
    };
    for (const auto &c : cases) {
        uint32_t pa = put(text(c.a), 0), pb = put(text(c.b), 0x100);
        EXPECT_EQ(b.call("memcmp", {pa, pb, c.len}), c.result) << c.a << " / " << c.b << " " << c.len;
    }
}

TEST_F(NetUtils, random_runs_the_lfsr_sequence)
{
    // An argument of 0 means go on from the current state, which is itself 0 on a fresh board.
    // Each step shifts left and brings in a new low bit: 4 becomes 9 with a 1, 9 becomes 18 with a
    // 0.
    const uint32_t from_zero[] = {1, 2, 4, 9, 18, 36, 73, 146};
    for (uint32_t want : from_zero) EXPECT_EQ(b.call("random", {0}), want);
    // A seed restarts the sequence from it.
    EXPECT_EQ(b.call("random", {4}), 9u);
    // Goes on from the 9 that the seeded call produced, not from where the first sequence stopped.
    EXPECT_EQ(b.call("random", {0}), 18u);
    // All ones is the fixed point.
    EXPECT_EQ(b.call("random", {0xFFFFFFFF}), 0xFFFFFFFFu);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(b.call("random", {0}), 0xFFFFFFFFu);
}

TEST_F(NetUtils, checksum_is_the_internet_checksum)
{
    // Big-endian 16-bit words are added, carries are folded back in and the sum is inverted. The
    // first case adds up to 0x2DDF0, folds to 0xDDF2 and inverts to 0x220D. In the double fold,
    // 0x1FFFF becomes 0x10000 and then 1, hence 0xFFFE. A header that already holds its checksum
    // gives 0.
    struct Case { const char *what; Bytes data; uint32_t sum; } cases[] = {
        {"eight bytes", {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}, 0x220D},
        {"an IPv4 header",
         {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11, 0x00, 0x00, 0xC0, 0xA8,
          0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7},
         0xB861},
        {"the same header with its checksum",
         {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11, 0xB8, 0x61, 0xC0, 0xA8,
          0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7},
         0x0000},
        {"carries folded twice", {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01}, 0xFFFE},
        {"an odd byte left out", {0x00, 0x01, 0xF2}, 0xFFFE},
        {"nothing", {}, 0xFFFF},
    };
    for (const auto &c : cases) {
        uint32_t p = put(c.data);
        EXPECT_EQ(b.call("checksum", {p, static_cast<uint32_t>(c.data.size())}), c.sum) << c.what;
    }
}

TEST_F(NetUtils, putIp_prints_four_dotted_decimal_bytes)
{
    // The address is passed by value, highest byte first. The header dumps print ports, lengths
    // and offsets in this same form, so 8080, which is 31 * 256 + 144, appears as 0.0.31.144.
    struct Case { uint32_t addr; const char *shown; } cases[] = {
        {0xC0A80001, "192.168.0.1"}, {0, "0.0.0.0"}, {53, "0.0.0.53"},
        {8080, "0.0.31.144"},        {0xFFFFFFFF, "255.255.255.255"},
    };
    for (const auto &c : cases) {
        b.call("uart0_putIp", {c.addr});
        EXPECT_EQ(received(), c.shown);
    }
}

TEST_F(NetUtils, putMac_prints_two_lower_case_digits_per_byte)
{
    b.call("uart0_putMac", {put({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E})});
    EXPECT_EQ(received(), "00:1a:2b:3c:4d:5e");
    b.call("uart0_putMac", {put({0xFF, 0x01, 0x10, 0xA0, 0x0B, 0xC7})});
    EXPECT_EQ(received(), "ff:01:10:a0:0b:c7");
}

TEST_F(NetUtils, ethernet_header_dump)
{
    // The frame holds the destination first and the source second, while the dump prints the
    // source first. The type is printed in hexadecimal without leading zeros, so 0x0806 shows as
    // 806.
    const Bytes macs = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    struct Case { uint8_t hi, lo; const char *type; } cases[] = {
        {0x08, 0x06, "806"}, {0x08, 0x00, "800"}, {0x86, 0xDD, "86dd"}, {0x00, 0x2E, "2e"}};
    for (const auto &c : cases) {
        Bytes h = macs;
        h.push_back(c.hi);
        h.push_back(c.lo);
        EXPECT_EQ(dump("uart0_putEthHeader", h),
                  std::string("Cabecera Ethernet:\nTipo: ") + c.type +
                      " SRC: 00:1a:2b:3c:4d:5e -> DST: ff:ff:ff:ff:ff:ff\n");
    }
}

TEST_F(NetUtils, arp_header_dump)
{
    struct Case { uint8_t op; const char *name; } cases[] = {
        {1, "REQUEST"}, {2, "REPLY"}, {3, "UNKNOWN"}, {0, "UNKNOWN"}};
    for (const auto &c : cases) {
        // The operation is the 16-bit word at offset 6. The sender's MAC and IP follow at 8 and
        // 14, the target's at 18 and 24.
        const Bytes h = {0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, c.op,
                         0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0xC0, 0xA8, 0x00, 0x01,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0xFE};
        EXPECT_EQ(dump("uart0_putArpHeader", h),
                  std::string("Cabecera ARP:\nOperacion:   ") + c.name +
                      "\nMAC origen:  00:1a:2b:3c:4d:5e\nIP origen:   192.168.0.1\n"
                      "MAC destino: 00:00:00:00:00:00\nIP destino:  10.0.0.254\n");
    }
}

TEST_F(NetUtils, ip_header_dump)
{
    // In the 16-bit flags word 0x4000 is DF, 0x2000 is MF and the low 13 bits are the offset,
    // printed as stored: 0x7FFF gives both flags and 0x1FFF, or 31.255. Each flag name brings its
    // own trailing space.
    struct Case { uint8_t flags_hi, flags_lo, protocol; const char *proto, *offset, *flags; } cases[] = {
        {0x40, 0x00, 17, "UDP", "0.0.0.0", "DF "},
        {0x00, 0x00, 1, "ICMP", "0.0.0.0", ""},
        {0x20, 0x05, 6, "TCP", "0.0.0.5", "MF "},
        {0x7F, 0xFF, 2, "UNKNOWN", "0.0.31.255", "DF MF "},
        {0x81, 0x02, 255, "UNKNOWN", "0.0.1.2", ""},  // the reserved flag is not shown
    };
    for (const auto &c : cases) {
        const Bytes h = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, c.flags_hi, c.flags_lo, 0x40, c.protocol,
                         0xB8, 0x61, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};
        EXPECT_EQ(dump("uart0_putIpHeader", h),
                  std::string("Cabecera IP:\nVersion:    4\nProtocolo:  ") + c.proto +
                      "\nIP origen:  192.168.0.1\nIP destino: 192.168.0.199\nTamanno:    0.0.0.115\n"
                      "Offset:     " + c.offset + "\nFlags:      " + c.flags + "\n");
    }
    // The version is the upper nibble of the first byte.
    const Bytes v6 = {0x65, 0, 0x05, 0xDC, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    // The remaining fields are still read at their IPv4 positions, whatever the version.
    EXPECT_EQ(dump("uart0_putIpHeader", v6),
              "Cabecera IP:\nVersion:    6\nProtocolo:  UNKNOWN\nIP origen:  1.2.3.4\n"
              "IP destino: 5.6.7.8\nTamanno:    0.0.5.220\nOffset:     0.0.0.0\nFlags:      \n");
}

TEST_F(NetUtils, icmp_header_dump)
{
    struct Case { uint8_t type, code; const char *shown; } cases[] = {
        {0, 0, "Cabecera ICMP:\nTipo:    ECHO REPLY\nCodigo : 0x0\n"},
        {8, 0, "Cabecera ICMP:\nTipo:    ECHO REQUEST\nCodigo : 0x0\n"},
        {3, 0x1F, "Cabecera ICMP:\nTipo:    UNKNOWN\nCodigo : 0x1f\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dump("uart0_putIcmpHeader", {c.type, c.code, 0xF7, 0xFF, 0x00, 0x01, 0x00, 0x02}),
                  c.shown);
}

TEST_F(NetUtils, udp_header_dump)
{
    // The final word, the checksum 0xABCD, does not appear in the dump.
    EXPECT_EQ(dump("uart0_putUdpHeader", {0x00, 0x35, 0x1F, 0x90, 0x00, 0x20, 0xAB, 0xCD}),
              "Cabecera UDP\nPuerto origen:  0.0.0.53\nPuerto destino: 0.0.31.144\n"
              "Tamanno:        0.0.0.32\n");
}

// The expected dump line of `count` bytes 0, 1, 2 ... from `first`.
std::string row(const char *offset, unsigned first, unsigned count)
{
    std::string s = std::string("    ") + offset + " - ";
    for (unsigned i = first; i < first + count; ++i) {
        char buf[4];
        // Two digits, the colon and the terminator fill buf exactly. The mask follows the frame's
        // wrapping bytes: offset 9990 holds 0x06.
        std::snprintf(buf, sizeof buf, "%02x:", i & 0xFF);
        s += buf;
    }
    return s + "\n";
}

TEST_F(NetUtils, frame_dump_prints_ten_bytes_per_line)
{
    Bytes frame(40);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
    uint32_t p = put(frame);
    // Every byte is followed by a colon, even the last of a line. Length 0 prints nothing, and a
    // full line of ten is not followed by an empty one.
    struct Case { uint32_t len; std::string shown; } cases[] = {
        {0, ""},
        {10, row("00000", 0, 10)},
        {14, row("00000", 0, 10) + row("00010", 10, 4)},
        {25, row("00000", 0, 10) + row("00010", 10, 10) + row("00020", 20, 5)},
        {3, row("00000", 0, 3)},
    };
    for (const auto &c : cases) {
        b.call("uart0_putFrame", {p, c.len});
        EXPECT_EQ(received(), c.shown) << "len " << c.len;
    }
}

TEST_F(NetUtils, frame_dump_offsets_of_five_digits_lose_their_padding)
{
    Bytes frame(10005);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
    // A thousand lines: the line runs at 2 Mbaud (UBRDIV0 1 at 64 MHz) for
    // them, with the terminal to match; the dump does not depend on the rate.
    b.m().uart0().write(0x28, 1, 4);
    // Both ends must change together, since 64 MHz / (16 * (1 + 1)) is the 2,000,000 baud the UART
    // now sends at.
    b.m().uart0().set_terminal_baud(2000000);
    b.call("uart0_putFrame", {put(frame), 10005}, sec(10));
    std::string s = received();
    // A thousand full lines and one of five bytes.
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 1001);
    for (const char *offset : {"    00000 - ", "    00090 - ", "    00100 - ", "    00990 - ",
                               "    01000 - ", "    09990 - "})
        EXPECT_NE(s.find(offset), std::string::npos) << offset;
    const std::string tail = row("09990", 9990, 10) + row("10000", 10000, 5);
    // Without this, a short output would make the subtraction below wrap and substr throw.
    ASSERT_GE(s.size(), tail.size());
    EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
}

}  // namespace
}  // namespace kiosk_test
