// Tools for network frames on the console: byte-block copy, fill and
// compare, a pseudo-random generator, the Internet checksum, and dumps of
// headers, addresses and whole frames on UART0.
#pragma once

#include "common_types.h"

constexpr uint16 BYTESxROW = 10;  // bytes per line of a frame dump

constexpr uint32 ANYIP   = 0xFFFFFFFF;  // wildcard address
constexpr uint16 ANYPORT = 0xFFFF;      // wildcard port

// Byte order: the wire is big-endian, the processor little-endian.
constexpr uint16 htons(uint16 x) { return static_cast<uint16>((x << 8) | (x >> 8)); }
constexpr uint16 ntohs(uint16 x) { return htons(x); }
constexpr uint32 htonl(uint32 x)
{
    return (x << 24) | ((x & 0xFF00u) << 8) | ((x >> 8) & 0xFF00u) | (x >> 24);
}
constexpr uint32 ntohl(uint32 x) { return htonl(x); }

// The address a.b.c.d as a number, a in the most significant byte.
constexpr uint32 IP_DIR(uint8 a, uint8 b, uint8 c, uint8 d)
{
    return (static_cast<uint32>(a) << 24) | (static_cast<uint32>(b) << 16) |
           (static_cast<uint32>(c) << 8) | d;
}

static_assert(htons(0x0800) == 0x0008 && htonl(0x11223344) == 0x44332211, "byte swaps");
static_assert(IP_DIR(192, 168, 0, 1) == 0xC0A80001, "dotted address");

extern "C" {

// These stand in for the library routines of the same names, also for the
// block copies and fills the compiler emits itself: its calls pass (dst, src
// or value, length) in the same registers and ignore the result, so these
// signatures serve them too.
//
// Forward byte copy: overlapping blocks are safe only with dst below src.
void memcpy(uint8* dst, uint8* src, uint32 len);
void memset(uint8* dst, uint8 val, uint32 len);
// 0 if the blocks are equal, else the first difference modulo 256: only
// zero against non-zero means anything.
uint8 memcmp(uint8* pdata1, uint8* pdata2, uint32 len);

// Next number of a 32-bit LFSR with XNOR feedback (taps 31, 21, 1, 0); a
// non-zero seed restarts it from the seed. All ones is its fixed point.
uint32 random(uint32 seed);

// Internet checksum (RFC 1071) of len bytes taken as big-endian 16-bit
// words; an odd last byte is left out. The high byte of the result is the
// first byte of the checksum field.
uint16 checksum(uint8* pdata, uint16 len);

void uart0_putMac(uint8* addr);
void uart0_putIp(uint32 addr);
void uart0_putEthHeader(uint8* frame);
void uart0_putArpHeader(uint8* frame);
void uart0_putIpHeader(uint8* frame);
void uart0_putIcmpHeader(uint8* frame);
void uart0_putUdpHeader(uint8* frame);
void uart0_putFrame(uint8* frame, uint16 len);

}  // extern "C"

static_assert(sizeof(uint32) == sizeof(__SIZE_TYPE__), "memcpy's length is the compiler's size_t");
