// ARP packet for IPv4 over Ethernet, laid over the received bytes.
#pragma once

#include "common_types.h"
#include "ethernet.h"

// Hardware types.
constexpr uint16 ARPHRD_NETROM     = 0;   // NET/ROM pseudo
constexpr uint16 ARPHRD_ETHER      = 1;   // Ethernet 10/100 Mb/s
constexpr uint16 ARPHRD_EETHER     = 2;   // experimental Ethernet
constexpr uint16 ARPHRD_AX25       = 3;   // AX.25 level 2
constexpr uint16 ARPHRD_PRONET     = 4;   // PROnet token ring
constexpr uint16 ARPHRD_CHAOS      = 5;   // Chaosnet
constexpr uint16 ARPHRD_IEEE802    = 6;   // IEEE 802.2 Ethernet, token ring
constexpr uint16 ARPHRD_ARCNET     = 7;   // ARCnet
constexpr uint16 ARPHRD_APPLETLK   = 8;   // APPLEtalk
constexpr uint16 ARPHRD_DLCI       = 15;  // frame relay DLCI
constexpr uint16 ARPHRD_ATM        = 19;  // ATM
constexpr uint16 ARPHRD_METRICOM   = 23;  // Metricom STRIP
constexpr uint16 ARPHRD_IEEE1394   = 24;  // IEEE 1394 IPv4
constexpr uint16 ARPHRD_EUI64      = 27;  // EUI-64
constexpr uint16 ARPHRD_INFINIBAND = 32;  // InfiniBand

// Operations.
constexpr uint16 ARPOP_REQUEST   = 1;   // ARP request
constexpr uint16 ARPOP_REPLY     = 2;   // ARP reply
constexpr uint16 ARPOP_RREQUEST  = 3;   // RARP request
constexpr uint16 ARPOP_RREPLY    = 4;   // RARP reply
constexpr uint16 ARPOP_InREQUEST = 8;   // InARP request
constexpr uint16 ARPOP_InREPLY   = 9;   // InARP reply
constexpr uint16 ARPOP_NAK       = 10;  // (ATM)ARP NAK

// Multi-byte fields in network byte order; packed, so the 32-bit addresses
// sit unaligned at offsets 14 and 24 as on the wire.
struct __attribute__((packed)) arphdr {
    uint16 arp_hrd;            // hardware type
    uint16 arp_pro;            // protocol type
    uint8  arp_hln;            // hardware address length
    uint8  arp_pln;            // protocol address length
    uint16 arp_op;             // operation
    uint8  arp_sha[ETH_ALEN];  // sender MAC address
    uint32 arp_spa;            // sender IPv4 address
    uint8  arp_tha[ETH_ALEN];  // target MAC address
    uint32 arp_tpa;            // target IPv4 address
};

static_assert(sizeof(arphdr) == 28, "ARP packet layout");
static_assert(__builtin_offsetof(arphdr, arp_spa) == 14 && __builtin_offsetof(arphdr, arp_tpa) == 24,
              "ARP addresses unaligned, as on the wire");
