#include "netutils.h"

#include "arp.h"
#include "ethernet.h"
#include "icmp.h"
#include "ip.h"
#include "uart.h"
#include "udp.h"

namespace {

// The generator's register. Zero at load: the first numbers are 1, 2, 4, 9.
uint32 num;

constexpr uint32 FOLD_MASK = 0xFFFF;

// Frame-dump offsets are padded to five digits.
constexpr uint16 OFFSET_PAD_BOUNDS[] = {9999, 999, 99, 9};

constexpr char LF = '\n';

void put_byte_hex(uint8 b)
{
    uart0_puthex(b >> 4);
    uart0_puthex(b & 0xF);
}

void put_line(const char* label, uint32 addr)
{
    uart0_puts(label);
    uart0_putIp(addr);
    uart0_putchar(LF);
}

// One line of a frame dump: `count` bytes from frame[first], shown at
// offset `first`.
void put_frame_row(const uint8* frame, uint16 first, uint16 count)
{
    uart0_puts("    ");
    for (uint16 bound : OFFSET_PAD_BOUNDS)
        if (first <= bound)
            uart0_putchar('0');
    uart0_putint(first);
    uart0_puts(" - ");
    for (uint16 col = 0; col < count; ++col) {
        put_byte_hex(frame[first + col]);
        uart0_putchar(':');
    }
    uart0_putchar(LF);
}

}  // namespace

extern "C" {

// Written as plain byte loops on purpose: they are the routines the
// compiler's own block copies end up in, so they must not be turned back
// into calls to themselves.
__attribute__((optimize("no-tree-loop-distribute-patterns")))
void memcpy(uint8* dst, uint8* src, uint32 len)
{
    while (len != 0) {
        *dst++ = *src++;
        --len;
    }
}

__attribute__((optimize("no-tree-loop-distribute-patterns")))
void memset(uint8* dst, uint8 val, uint32 len)
{
    while (len != 0) {
        *dst++ = val;
        --len;
    }
}

uint8 memcmp(uint8* pdata1, uint8* pdata2, uint32 len)
{
    uint8 cmp = 0;
    while (len != 0 && cmp == 0) {
        cmp = static_cast<uint8>(*pdata1++ - *pdata2++);
        --len;
    }
    return cmp;
}

uint32 random(uint32 seed)
{
    if (seed != 0)
        num = seed;
    // Inverted exclusive-or of the taps 31, 21, 1 and 0: 1 when they hold an
    // even number of ones, so the all-zero state moves on and all ones stays.
    uint32 bit = ~((num >> 31) ^ (num >> 21) ^ (num >> 1) ^ num) & 1;
    num = (num << 1) | bit;
    return num;
}

uint16 checksum(uint8* pdata, uint16 len)
{
    uint32 acc = 0;
    for (uint16 i = 0; i < len / 2; ++i)
        acc += static_cast<uint32>(pdata[2 * i]) * 256 + pdata[2 * i + 1];
    while (acc > FOLD_MASK)
        acc = (acc & FOLD_MASK) + (acc >> 16);
    return static_cast<uint16>(~acc);
}

void uart0_putMac(uint8* addr)
{
    for (uint32 i = 0; i < ETH_ALEN; ++i) {
        if (i != 0)
            uart0_putchar(':');
        put_byte_hex(addr[i]);
    }
}

void uart0_putIp(uint32 addr)
{
    uart0_putint(static_cast<int32>((addr >> 24) & 0xFF));
    uart0_putchar('.');
    uart0_putint(static_cast<int32>((addr >> 16) & 0xFF));
    uart0_putchar('.');
    uart0_putint(static_cast<int32>((addr >> 8) & 0xFF));
    uart0_putchar('.');
    uart0_putint(static_cast<int32>(addr & 0xFF));
}

void uart0_putEthHeader(uint8* frame)
{
    etherhdr* h = reinterpret_cast<etherhdr*>(frame);
    uart0_puts("Cabecera Ethernet:\n");
    uart0_puts("Tipo: ");
    uart0_puthex(ntohs(h->ether_type));
    uart0_puts(" SRC: ");
    uart0_putMac(h->ether_shost);
    uart0_puts(" -> DST: ");
    uart0_putMac(h->ether_dhost);
    uart0_putchar(LF);
}

void uart0_putArpHeader(uint8* frame)
{
    arphdr* h = reinterpret_cast<arphdr*>(frame);
    uint16 op = ntohs(h->arp_op);
    uart0_puts("Cabecera ARP:\n");
    uart0_puts("Operacion:   ");
    uart0_puts(op == ARPOP_REQUEST ? "REQUEST" : op == ARPOP_REPLY ? "REPLY" : "UNKNOWN");
    uart0_putchar(LF);
    uart0_puts("MAC origen:  ");
    uart0_putMac(h->arp_sha);
    uart0_putchar(LF);
    put_line("IP origen:   ", ntohl(h->arp_spa));
    uart0_puts("MAC destino: ");
    uart0_putMac(h->arp_tha);
    uart0_putchar(LF);
    put_line("IP destino:  ", ntohl(h->arp_tpa));
}

// The header length, type of service, identification, time to live and
// checksum are left out. Lengths and the fragment offset go through the
// address printer, as 0.0.high.low.
void uart0_putIpHeader(uint8* frame)
{
    iphdr* h = reinterpret_cast<iphdr*>(frame);
    uint16 off = ntohs(h->ip_off);
    uart0_puts("Cabecera IP:\n");
    uart0_puts("Version:    ");
    uart0_putint(h->ip_v);
    uart0_putchar(LF);
    uart0_puts("Protocolo:  ");
    switch (h->ip_p) {
    case IPPROTO_ICMP: uart0_puts("ICMP"); break;
    case IPPROTO_TCP:  uart0_puts("TCP"); break;
    case IPPROTO_UDP:  uart0_puts("UDP"); break;
    default:           uart0_puts("UNKNOWN"); break;
    }
    uart0_putchar(LF);
    put_line("IP origen:  ", ntohl(h->ip_src));
    put_line("IP destino: ", ntohl(h->ip_dst));
    put_line("Tamanno:    ", ntohs(h->ip_len));
    put_line("Offset:     ", off & IP_OFFMASK);
    uart0_puts("Flags:      ");
    if (off & IP_DF)
        uart0_puts("DF ");
    if (off & IP_MF)
        uart0_puts("MF ");
    uart0_putchar(LF);
}

void uart0_putIcmpHeader(uint8* frame)
{
    icmphdr* h = reinterpret_cast<icmphdr*>(frame);
    uart0_puts("Cabecera ICMP:\n");
    uart0_puts("Tipo:    ");
    uart0_puts(h->icmp_type == ICMP_ECHOREPLY ? "ECHO REPLY"
               : h->icmp_type == ICMP_ECHO    ? "ECHO REQUEST"
                                              : "UNKNOWN");
    uart0_putchar(LF);
    uart0_puts("Codigo : 0x");
    uart0_puthex(h->icmp_code);
    uart0_putchar(LF);
}

// Ports and the length print as 0.0.high.low (port 53 as 0.0.0.53).
void uart0_putUdpHeader(uint8* frame)
{
    udphdr* h = reinterpret_cast<udphdr*>(frame);
    uart0_puts("Cabecera UDP\n");
    put_line("Puerto origen:  ", ntohs(h->uh_sport));
    put_line("Puerto destino: ", ntohs(h->uh_dport));
    put_line("Tamanno:        ", ntohs(h->uh_ulen));
}

void uart0_putFrame(uint8* frame, uint16 len)
{
    uint16 rows = len / BYTESxROW;
    for (uint16 row = 0; row < rows; ++row)
        put_frame_row(frame, static_cast<uint16>(row * BYTESxROW), BYTESxROW);
    if (len % BYTESxROW != 0)
        put_frame_row(frame, static_cast<uint16>(rows * BYTESxROW), len % BYTESxROW);
}

}  // extern "C"
