#include "gdbstub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unicorn/unicorn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sim {

namespace {

// gdb's signal numbers in stop replies.
constexpr int kSigInt = 2;
constexpr int kSigTrap = 5;
constexpr int kSigSegv = 11;

// How far one step may wait, in virtual time, for the interrupt that wakes
// an idling core (the kiosk's tick comes every 10 ms).
constexpr vtime kStepTimeout = 1'000'000'000'000;

constexpr size_t kMaxRead = 2048;

// The registers as gdb numbers them from the description below: r0-r12,
// sp, lr, pc, then cpsr as number 16.
constexpr int kRegs[17] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                           UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                           UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                           UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,  UC_ARM_REG_PC,
                           UC_ARM_REG_CPSR};

const char kTargetXml[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
    "<target version=\"1.0\">\n"
    "<architecture>arm</architecture>\n"
    "<feature name=\"org.gnu.gdb.arm.core\">\n"
    "<reg name=\"r0\" bitsize=\"32\"/><reg name=\"r1\" bitsize=\"32\"/>\n"
    "<reg name=\"r2\" bitsize=\"32\"/><reg name=\"r3\" bitsize=\"32\"/>\n"
    "<reg name=\"r4\" bitsize=\"32\"/><reg name=\"r5\" bitsize=\"32\"/>\n"
    "<reg name=\"r6\" bitsize=\"32\"/><reg name=\"r7\" bitsize=\"32\"/>\n"
    "<reg name=\"r8\" bitsize=\"32\"/><reg name=\"r9\" bitsize=\"32\"/>\n"
    "<reg name=\"r10\" bitsize=\"32\"/><reg name=\"r11\" bitsize=\"32\"/>\n"
    "<reg name=\"r12\" bitsize=\"32\"/>\n"
    "<reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "<reg name=\"lr\" bitsize=\"32\"/>\n"
    "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
    "<reg name=\"cpsr\" bitsize=\"32\"/>\n"
    "</feature>\n"
    "</target>\n";

const char kHex[] = "0123456789abcdef";

std::string hex32(uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i) {  // target byte order: little-endian
        uint8_t b = static_cast<uint8_t>(v >> (8 * i));
        s += kHex[b >> 4];
        s += kHex[b & 0xF];
    }
    return s;
}

int nibble(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool unhex(const std::string &s, std::vector<uint8_t> &out)
{
    if (s.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        int a = nibble(s[i]), b = nibble(s[i + 1]);
        if (a < 0 || b < 0) return false;
        out.push_back(static_cast<uint8_t>(a << 4 | b));
    }
    return true;
}

bool unhex32(const std::string &s, uint32_t &v)
{
    std::vector<uint8_t> b;
    if (s.size() != 8 || !unhex(s, b)) return false;
    v = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    return true;
}

bool parse_hex(const std::string &s, uint32_t &v)
{
    if (s.empty() || s.size() > 8) return false;
    v = 0;
    for (char c : s) {
        int n = nibble(c);
        if (n < 0) return false;
        v = v << 4 | static_cast<uint32_t>(n);
    }
    return true;
}

// "addr,len" (and what follows, after `stop`).
bool parse_addr_len(const std::string &s, uint32_t &addr, uint32_t &len, size_t *rest = nullptr,
                    char stop = ':')
{
    size_t comma = s.find(',');
    if (comma == std::string::npos) return false;
    size_t end = s.find(stop, comma);
    if (!parse_hex(s.substr(0, comma), addr)) return false;
    if (!parse_hex(s.substr(comma + 1, end == std::string::npos ? std::string::npos : end - comma - 1), len))
        return false;
    if (rest) *rest = end == std::string::npos ? s.size() : end + 1;
    return true;
}

}  // namespace

GdbStub::GdbStub(Board &m) : m_(m) {}

GdbStub::~GdbStub()
{
    drop_client();
    if (listen_ >= 0) close(listen_);
}

bool GdbStub::listen(uint16_t port)
{
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) {
        error_ = std::string("cannot open a socket: ") + std::strerror(errno);
        return false;
    }
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never beyond this machine
    if (bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || ::listen(listen_, 1) < 0) {
        error_ = errno == EADDRINUSE
                     ? "port " + std::to_string(port) + " on 127.0.0.1 is taken (choose another with --gdb PORT)"
                     : "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        close(listen_);
        listen_ = -1;
        return false;
    }
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    return true;
}

bool GdbStub::accept_client(int timeout_ms)
{
    if (listen_ < 0 || client_ >= 0) return client_ >= 0;
    pollfd p{listen_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return false;
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    client_ = c;
    in_.clear();
    ack_ = true;
    interrupted_ = false;
    stopped_ = true;  // a debugger that connects finds the board stopped
    return true;
}

void GdbStub::drop_client()
{
    if (client_ < 0) return;
    for (uint32_t a : breakpoints_) m_.core().remove_code_breakpoint(a);
    breakpoints_.clear();
    close(client_);
    client_ = -1;
    stopped_ = false;
}

bool GdbStub::wait_for_client(const std::atomic<bool> &quit)
{
    while (!quit) {
        if (accept_client(100)) return true;
    }
    return false;
}

bool GdbStub::pump(int timeout_ms)
{
    if (client_ < 0) return false;
    pollfd p{client_, POLLIN, 0};
    int n = poll(&p, 1, timeout_ms);
    if (n <= 0) return true;
    char buf[4096];
    ssize_t got = recv(client_, buf, sizeof buf, 0);
    if (got <= 0) return false;
    in_.append(buf, static_cast<size_t>(got));
    return true;
}

bool GdbStub::next_packet(std::string &packet)
{
    for (;;) {
        size_t i = 0;
        while (i < in_.size() && in_[i] != '$') {
            if (in_[i] == '\x03') interrupted_ = true;
            ++i;  // acknowledgements and noise
        }
        in_.erase(0, i);
        if (in_.empty()) return false;
        size_t hash = in_.find('#');
        if (hash == std::string::npos || hash + 2 >= in_.size()) return false;
        std::string body = in_.substr(1, hash - 1);
        int a = nibble(in_[hash + 1]), b = nibble(in_[hash + 2]);
        in_.erase(0, hash + 3);
        unsigned sum = 0;
        for (unsigned char c : body) sum += c;
        bool good = a >= 0 && b >= 0 && (sum & 0xFF) == static_cast<unsigned>(a << 4 | b);
        if (ack_) {
            char r = good ? '+' : '-';
            (void)!send(client_, &r, 1, MSG_NOSIGNAL);
        }
        if (!good) continue;
        packet = body;
        return true;
    }
}

void GdbStub::send_packet(const std::string &body)
{
    if (client_ < 0) return;
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    std::string out = "$" + body + "#";
    out += kHex[(sum >> 4) & 0xF];
    out += kHex[sum & 0xF];
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = send(client_, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
    // Acknowledgement ('+') comes back and is skipped by next_packet.
}

void GdbStub::report_stop(int signal)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "S%02x", signal);
    send_packet(buf);
}

bool GdbStub::reg_number(unsigned n, int &uc) const
{
    if (n >= sizeof kRegs / sizeof kRegs[0]) return false;
    uc = kRegs[n];
    return true;
}

std::string GdbStub::read_registers() const
{
    std::string s;
    for (int r : kRegs) s += hex32(m_.core().reg(r));
    return s;
}

bool GdbStub::write_registers(const std::string &hex)
{
    if (hex.size() < 8 * (sizeof kRegs / sizeof kRegs[0])) return false;
    for (size_t i = 0; i < sizeof kRegs / sizeof kRegs[0]; ++i) {
        uint32_t v;
        if (!unhex32(hex.substr(8 * i, 8), v)) return false;
        m_.core().set_reg(kRegs[i], v);
    }
    return true;
}

std::string GdbStub::read_memory(uint32_t addr, uint32_t len) const
{
    len = std::min<uint32_t>(len, kMaxRead);
    std::vector<uint8_t> buf(len);
    uint32_t got = len;
    if (!m_.core().read_mem(addr, buf.data(), len)) {
        // Whatever part of it is memory (a read may run off SDRAM's end).
        got = 0;
        while (got < len && m_.core().read_mem(addr + got, &buf[got], 1)) ++got;
    }
    if (got == 0) return "E01";
    std::string s;
    for (uint32_t i = 0; i < got; ++i) {
        s += kHex[buf[i] >> 4];
        s += kHex[buf[i] & 0xF];
    }
    return s;
}

std::string GdbStub::features(const std::string &annex, uint32_t off, uint32_t len) const
{
    if (annex != "target.xml") return "E00";
    std::string doc = kTargetXml;
    if (off >= doc.size()) return "l";
    std::string part = doc.substr(off, len);
    return (off + part.size() >= doc.size() ? "l" : "m") + part;
}

void GdbStub::do_step()
{
    StopReason r = m_.core().step(kStepTimeout);
    report_stop(r == StopReason::Fault ? kSigSegv : kSigTrap);
}

bool GdbStub::handle(const std::string &p)
{
    if (p.empty()) { send_packet(""); return true; }
    switch (p[0]) {
    case '?':
        report_stop(kSigTrap);
        return true;
    case 'g':
        send_packet(read_registers());
        return true;
    case 'G':
        send_packet(write_registers(p.substr(1)) ? "OK" : "E01");
        return true;
    case 'p': {
        uint32_t n;
        int uc;
        if (!parse_hex(p.substr(1), n) || !reg_number(n, uc)) { send_packet("E00"); return true; }
        send_packet(hex32(m_.core().reg(uc)));
        return true;
    }
    case 'P': {
        size_t eq = p.find('=');
        uint32_t n, v;
        int uc;
        if (eq == std::string::npos || !parse_hex(p.substr(1, eq - 1), n) || !reg_number(n, uc) ||
            !unhex32(p.substr(eq + 1), v)) {
            send_packet("E00");
            return true;
        }
        m_.core().set_reg(uc, v);
        send_packet("OK");
        return true;
    }
    case 'm': {
        uint32_t addr, len;
        if (!parse_addr_len(p.substr(1), addr, len)) { send_packet("E00"); return true; }
        send_packet(read_memory(addr, len));
        return true;
    }
    case 'M': {
        uint32_t addr, len;
        size_t rest;
        std::vector<uint8_t> bytes;
        std::string body = p.substr(1);
        if (!parse_addr_len(body, addr, len, &rest) || !unhex(body.substr(rest), bytes) ||
            bytes.size() != len) {
            send_packet("E00");
            return true;
        }
        send_packet(len == 0 || m_.core().write_mem(addr, bytes.data(), len) ? "OK" : "E01");
        return true;
    }
    case 'c':
    case 's': {
        if (p.size() > 1) {
            uint32_t addr;
            if (parse_hex(p.substr(1), addr)) m_.core().set_reg(UC_ARM_REG_PC, addr);
        }
        if (p[0] == 's') {
            do_step();
            return true;
        }
        return false;
    }
    case 'Z':
    case 'z': {
        // Z0 (software) and Z1 (hardware) breakpoints are the same here: a
        // hook on the address, the image left untouched.
        uint32_t addr, kind;
        if (p.size() < 3 || (p[1] != '0' && p[1] != '1') ||
            !parse_addr_len(p.substr(3), addr, kind, nullptr, ';')) {
            send_packet("");
            return true;
        }
        if (p[0] == 'Z') {
            m_.core().add_code_breakpoint(addr);
            breakpoints_.insert(addr);
        } else {
            m_.core().remove_code_breakpoint(addr);
            breakpoints_.erase(addr);
        }
        send_packet("OK");
        return true;
    }
    case 'H':
    case 'T':
        send_packet("OK");
        return true;
    case 'D':
        send_packet("OK");
        drop_client();
        return false;
    case 'k':
        killed_ = true;
        drop_client();
        return false;
    default:
        break;
    }
    if (p.rfind("qSupported", 0) == 0) {
        send_packet("PacketSize=1000;qXfer:features:read+;QStartNoAckMode+;vContSupported+");
    } else if (p == "QStartNoAckMode") {
        send_packet("OK");
        ack_ = false;
    } else if (p.rfind("qXfer:features:read:", 0) == 0) {
        std::string rest = p.substr(std::strlen("qXfer:features:read:"));
        size_t colon = rest.find(':');
        uint32_t off, len;
        if (colon == std::string::npos || !parse_addr_len(rest.substr(colon + 1), off, len))
            send_packet("E00");
        else
            send_packet(features(rest.substr(0, colon), off, len));
    } else if (p == "qAttached") {
        send_packet("1");
    } else if (p == "qC") {
        send_packet("QC1");
    } else if (p == "qfThreadInfo") {
        send_packet("m1");
    } else if (p == "qsThreadInfo") {
        send_packet("l");
    } else if (p.rfind("qSymbol", 0) == 0) {
        send_packet("OK");
    } else if (p == "vCont?") {
        send_packet("vCont;c;C;s;S");
    } else if (p.rfind("vCont;", 0) == 0) {
        // One core: the first action decides.
        char action = p.size() > 6 ? p[6] : 'c';
        if (action == 's' || action == 'S') {
            do_step();
            return true;
        }
        return false;
    } else {
        send_packet("");  // not supported
    }
    return true;
}

bool GdbStub::serve(const std::atomic<bool> &quit)
{
    if (client_ < 0) {
        // A debugger may attach (or attach again) at any time.
        if (!accept_client(0)) return false;
    }
    if (!stopped_) {
        if (!pump(0)) {
            drop_client();
            return false;
        }
        std::string pkt;
        while (next_packet(pkt))
            if (!handle(pkt)) break;
        if (interrupted_) {
            interrupted_ = false;
            stopped_ = true;
            report_stop(kSigInt);
        }
    }
    bool waited = false;
    while (stopped_ && client_ >= 0 && !quit) {
        waited = true;
        std::string pkt;
        bool resume = false;
        while (client_ >= 0 && next_packet(pkt)) {
            if (!handle(pkt)) {
                resume = true;
                break;
            }
        }
        interrupted_ = false;
        if (resume) {
            stopped_ = false;
            break;
        }
        if (client_ < 0) break;
        if (!pump(100)) drop_client();  // the debugger went away: the board runs on
    }
    return waited;
}

StopReason GdbStub::run_until(vtime t)
{
    StopReason r = m_.core().run_until(t);
    if (client_ < 0) return r;
    if (r == StopReason::Breakpoint && breakpoints_.count(m_.core().pc())) {
        stopped_ = true;
        report_stop(kSigTrap);
    } else if (r == StopReason::Fault) {
        stopped_ = true;
        report_stop(kSigSegv);
        // Let the debugger look at the fault before the run ends.
        std::atomic<bool> never{false};
        serve(never);
    }
    return r;
}

void GdbStub::finished(int status)
{
    if (client_ < 0) return;
    char buf[8];
    std::snprintf(buf, sizeof buf, "W%02x", status & 0xFF);
    send_packet(buf);
    drop_client();
}

}  // namespace sim
