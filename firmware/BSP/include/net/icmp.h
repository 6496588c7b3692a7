// ICMP header (echo layout), laid over the received bytes.
#pragma once

#include "common_types.h"

// Message types.
constexpr uint8 ICMP_ECHOREPLY      = 0;   // echo reply
constexpr uint8 ICMP_DEST_UNREACH   = 3;   // destination unreachable
constexpr uint8 ICMP_SOURCE_QUENCH  = 4;   // source quench
constexpr uint8 ICMP_REDIRECT       = 5;   // redirect (change route)
constexpr uint8 ICMP_ECHO           = 8;   // echo request
constexpr uint8 ICMP_TIME_EXCEEDED  = 11;  // time exceeded
constexpr uint8 ICMP_PARAMETERPROB  = 12;  // parameter problem
constexpr uint8 ICMP_TIMESTAMP      = 13;  // timestamp request
constexpr uint8 ICMP_TIMESTAMPREPLY = 14;  // timestamp reply
constexpr uint8 ICMP_INFO_REQUEST   = 15;  // information request
constexpr uint8 ICMP_INFO_REPLY     = 16;  // information reply
constexpr uint8 ICMP_ADDRESS        = 17;  // address mask request
constexpr uint8 ICMP_ADDRESSREPLY   = 18;  // address mask reply

// Multi-byte fields in network byte order.
struct __attribute__((packed)) icmphdr {
    uint8  icmp_type;
    uint8  icmp_code;
    uint16 icmp_cksum;
    uint16 icmp_id;
    uint16 icmp_seq;
};

static_assert(sizeof(icmphdr) == 8, "ICMP header layout");
