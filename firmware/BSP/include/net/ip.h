// IPv4 header without options, laid over the received bytes.
#pragma once

#include "common_types.h"

constexpr uint8  IPVERSION    = 4;
constexpr uint32 IP_MAXPACKET = 65535;  // longest datagram

// Protocols.
constexpr uint8 IPPROTO_IP   = 0;    // dummy for IP
constexpr uint8 IPPROTO_ICMP = 1;    // control message protocol
constexpr uint8 IPPROTO_TCP  = 6;    // transmission control protocol
constexpr uint8 IPPROTO_UDP  = 17;   // user datagram protocol
constexpr uint8 IPPROTO_RAW  = 255;  // raw IP packet

// Fields of ip_off (after ntohs).
constexpr uint16 IP_DF      = 0x4000;  // don't fragment
constexpr uint16 IP_MF      = 0x2000;  // more fragments
constexpr uint16 IP_OFFMASK = 0x1FFF;  // fragment offset, in 8-byte units

// Multi-byte fields in network byte order. The first byte holds the version
// in its upper nibble and the header length in its lower one; the compiler
// allocates bit-fields from the least significant bit up.
struct __attribute__((packed)) iphdr {
    uint8  ip_hl : 4;  // header length, 32-bit words
    uint8  ip_v : 4;   // version
    uint8  ip_tos;     // type of service
    uint16 ip_len;     // total length
    uint16 ip_id;      // identification
    uint16 ip_off;     // flags and fragment offset
    uint8  ip_ttl;     // time to live
    uint8  ip_p;       // protocol
    uint16 ip_sum;     // header checksum
    uint32 ip_src;     // source address
    uint32 ip_dst;     // destination address
};

static_assert(sizeof(iphdr) == 20, "IPv4 header layout");
