// Ethernet (IEEE 802.3) frame header, laid over the received bytes.
#pragma once

#include "common_types.h"

constexpr uint32 ETH_ALEN      = 6;     // bytes of a MAC address
constexpr uint32 ETH_HLEN      = 14;    // bytes of the header
constexpr uint32 ETH_ZLEN      = 60;    // shortest frame, without the FCS
constexpr uint32 ETH_DATA_LEN  = 1500;  // longest payload
constexpr uint32 ETH_FRAME_LEN = 1514;  // longest frame, without the FCS
constexpr uint32 ETH_FCS_LEN   = 4;     // frame check sequence

// EtherTypes.
constexpr uint16 ETHERTYPE_PUP      = 0x0200;  // Xerox PUP
constexpr uint16 ETHERTYPE_SPRITE   = 0x0500;  // Sprite
constexpr uint16 ETHERTYPE_IP       = 0x0800;  // IPv4
constexpr uint16 ETHERTYPE_ARP      = 0x0806;  // address resolution
constexpr uint16 ETHERTYPE_REVARP   = 0x8035;  // reverse address resolution
constexpr uint16 ETHERTYPE_AT       = 0x809B;  // AppleTalk
constexpr uint16 ETHERTYPE_AARP     = 0x80F3;  // AppleTalk address resolution
constexpr uint16 ETHERTYPE_VLAN     = 0x8100;  // IEEE 802.1Q VLAN tag
constexpr uint16 ETHERTYPE_IPX      = 0x8137;  // IPX
constexpr uint16 ETHERTYPE_IPV6     = 0x86DD;  // IPv6
constexpr uint16 ETHERTYPE_LOOPBACK = 0x9000;  // loop-back test

// Multi-byte fields in network byte order.
struct __attribute__((packed)) etherhdr {
    uint8  ether_dhost[ETH_ALEN];  // destination MAC address
    uint8  ether_shost[ETH_ALEN];  // source MAC address
    uint16 ether_type;
};

static_assert(sizeof(etherhdr) == ETH_HLEN, "Ethernet header layout");
