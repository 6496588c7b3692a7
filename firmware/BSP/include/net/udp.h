// UDP header, laid over the received bytes.
#pragma once

#include "common_types.h"

// Multi-byte fields in network byte order.
struct __attribute__((packed)) udphdr {
    uint16 uh_sport;  // source port
    uint16 uh_dport;  // destination port
    uint16 uh_ulen;   // length of header and data
    uint16 uh_sum;    // checksum
};

static_assert(sizeof(udphdr) == 8, "UDP header layout");
