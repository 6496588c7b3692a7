#include "gdbstub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <memory>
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

// The longest memory read answered: its reply fills one PacketSize.
constexpr size_t kMaxRead = GdbStub::kPacketSize / 2;

// The registers as gdb numbers them from the description below: r0-r12,
// sp, lr, pc, then cpsr as number 16.
constexpr int kRegs[17] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                           UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                           UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                           UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,  UC_ARM_REG_PC,
                           UC_ARM_REG_CPSR};
constexpr unsigned kNumRegs = sizeof kRegs / sizeof kRegs[0];
constexpr unsigned kRegCpsr = 16;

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
    "<reg name=\"cpsr\" bitsize=\"32\" regnum=\"16\"/>\n"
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

bool unhex(std::string_view s, std::vector<uint8_t> &out)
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

bool unhex32(std::string_view s, uint32_t &v)
{
    std::vector<uint8_t> b;
    if (s.size() != 8 || !unhex(s, b)) return false;
    v = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    return true;
}

// A big-endian hex number of at most 32 bits.
bool parse_hex(std::string_view s, uint32_t &v)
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

// "addr,len", ended by `stop` (by the end of s when stop is 0); *rest is
// where what follows the stop begins.
bool parse_addr_len(std::string_view s, uint32_t &addr, uint32_t &len, char stop = 0,
                    size_t *rest = nullptr)
{
    size_t comma = s.find(',');
    if (comma == std::string_view::npos) return false;
    size_t end = stop ? s.find(stop, comma) : s.size();
    if (end == std::string_view::npos) return false;
    if (!parse_hex(s.substr(0, comma), addr) || !parse_hex(s.substr(comma + 1, end - comma - 1), len))
        return false;
    if (rest) *rest = stop ? end + 1 : end;
    return true;
}

// The range does not run past the top of the address space.
bool fits(uint32_t addr, uint32_t len) { return uint64_t{addr} + len <= uint64_t{1} << 32; }

// What a rejected connection began with, printable, for the log.
std::string preview(const char *data, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n && i < 40 && data[i] != '\r' && data[i] != '\n'; ++i)
        s += data[i] >= 0x20 && data[i] < 0x7F ? data[i] : '.';
    return s;
}

}  // namespace

GdbStub::GdbStub(Board &m, std::function<void(const std::string &)> log) : m_(m), log_(std::move(log))
{
    if (!log_) log_ = [](const std::string &t) { std::fprintf(stderr, "gdb: %s\n", t.c_str()); };
}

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

void GdbStub::begin_connection(int fd)
{
    client_ = fd;
    open_ = true;
    scan_ = Scan::First;
    body_.clear();
    out_.clear();
    ack_ = true;
    greeted_ = false;
    // The board stops when the peer's first byte shows it is a debugger.
    stopped_ = false;
}

bool GdbStub::accept_client(int timeout_ms)
{
    if (listen_ < 0 || open_) return open_;
    pollfd p{listen_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    // Non-blocking: a debugger that stops reading must not stall the board.
    int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) return false;
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    begin_connection(c);
    return true;
}

void GdbStub::open_buffer()
{
    drop_client();
    begin_connection(-1);
}

void GdbStub::drop_client(const std::string &why)
{
    if (!open_) return;
    if (!why.empty()) log_(why);
    for (uint32_t a : breakpoints_) m_.core().remove_code_breakpoint(a);
    breakpoints_.clear();
    for (const Watch &w : watches_) m_.core().remove_watchpoint(w.addr, w.len, w.kind);
    watches_.clear();
    history_.reset();  // back to where the board left its history, live
    if (client_ >= 0) {
        // The replies so far (the OK to a detach), as far as the socket takes them.
        if (!out_.empty()) (void)!send(client_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        close(client_);
        out_.clear();  // a buffer connection's last replies are still fed back
    }
    client_ = -1;
    open_ = false;
    stopped_ = false;
    scan_ = Scan::First;
    body_.clear();
}

bool GdbStub::wait_for_client(const std::atomic<bool> &quit)
{
    while (!quit) {
        if (!open_ && !accept_client(100)) continue;
        // Its first bytes decide: a peer that is no debugger is closed and
        // the wait goes on. A debugger that has come (even if it has gone
        // again already) ends it.
        if (!greeted_) pump(100);
        if (greeted_) return true;
    }
    return false;
}

void GdbStub::flush()
{
    while (client_ >= 0 && !out_.empty()) {
        ssize_t n = send(client_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            out_.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            break;
        } else {
            drop_client();  // the debugger went away
            return;
        }
    }
    if (out_.size() > kMaxBacklog)
        drop_client("the debugger does not read its replies (" + std::to_string(out_.size()) +
                    " bytes waiting): connection closed");
}

bool GdbStub::pump(int timeout_ms)
{
    if (client_ < 0) return open_;
    flush();
    if (!open_) return false;
    pollfd p{client_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    if (p.revents & POLLOUT) flush();
    if (open_ && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[4096];
        ssize_t got = recv(client_, buf, sizeof buf, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            drop_client();  // the debugger went away: the board runs on
            return false;
        }
        if (got > 0) consume(buf, static_cast<size_t>(got));
        flush();
    }
    return open_;
}

std::string GdbStub::feed(std::string_view bytes)
{
    consume(bytes.data(), bytes.size());
    std::string out;
    out.swap(out_);
    return out;
}

void GdbStub::consume(const char *data, size_t n)
{
    // Every byte is looked at once: a packet's end is found without going
    // back over what came before it.
    for (size_t i = 0; i < n && open_; ++i) {
        const char c = data[i];
        switch (scan_) {
        case Scan::First:
            if (c != '+' && c != '-' && c != '$' && c != '\x03') {
                // An HTTP request (a web page posting here) or any other
                // protocol: nothing in it is obeyed.
                // Logged once: a page can open such connections by the hundred.
                drop_client(told_not_gdb_ ? std::string()
                                          : "closed a connection that does not speak the GDB protocol (it began \"" +
                                                preview(data + i, n - i) + "\"); further ones are closed silently");
                told_not_gdb_ = true;
                return;
            }
            scan_ = Scan::Between;
            greeted_ = true;
            stopped_ = true;  // a debugger that connects finds the board stopped
            [[fallthrough]];
        case Scan::Between:
            if (c == '$') {
                scan_ = Scan::Body;
                body_.clear();
                sum_ = 0;
            } else if (c == '\x03') {
                if (!stopped_) {
                    stopped_ = true;
                    report_stop(kSigInt);
                }
            } else if (c != '+' && c != '-') {
                char b[8];
                std::snprintf(b, sizeof b, "0x%02x", static_cast<unsigned char>(c));
                drop_client(std::string("byte ") + b + " outside a packet: connection closed");
            }
            break;
        case Scan::Body:
            if (c == '#') {
                scan_ = Scan::Sum1;
            } else if (c == '$') {
                body_.clear();  // a new packet begins; the unfinished one is lost
                sum_ = 0;
            } else if (body_.size() >= kPacketSize) {
                drop_client("a packet longer than " + std::to_string(kPacketSize) + " bytes: connection closed");
            } else {
                body_ += c;
                sum_ += static_cast<unsigned char>(c);
            }
            break;
        case Scan::Sum1:
            sum_hi_ = nibble(c);
            scan_ = Scan::Sum2;
            break;
        case Scan::Sum2: {
            int lo = nibble(c);
            scan_ = Scan::Between;
            bool good = sum_hi_ >= 0 && lo >= 0 && static_cast<unsigned>(sum_hi_ << 4 | lo) == (sum_ & 0xFF);
            if (ack_) send_raw(good ? "+" : "-");
            if (good) packet_done();
            body_.clear();
            break;
        }
        }
    }
}

void GdbStub::packet_done()
{
    std::string p;
    p.swap(body_);
    if (!handle(p)) stopped_ = false;
}

void GdbStub::send_raw(std::string_view bytes)
{
    if (!open_) return;
    out_.append(bytes);
    if (out_.size() > kMaxBacklog) flush();
}

void GdbStub::send_packet(const std::string &body)
{
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    std::string out = "$" + body + "#";
    out += kHex[(sum >> 4) & 0xF];
    out += kHex[sum & 0xF];
    send_raw(out);
    // Acknowledgement ('+') comes back and is skipped between packets.
}

void GdbStub::report_stop(int signal)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "S%02x", signal);
    send_packet(buf);
}

std::string GdbStub::read_registers() const
{
    std::string s;
    for (int r : kRegs) s += hex32(m_.core().reg(r));
    return s;
}

bool GdbStub::write_register(unsigned n, uint32_t v)
{
    if (n >= kNumRegs) return false;
    m_.core().set_reg(kRegs[n], v);
    // The engine keeps only the CPSR bits an ARMv4T core has and refuses
    // a mode it does not know: what it did not take is an error.
    return n != kRegCpsr || m_.core().reg(kRegs[n]) == v;
}

bool GdbStub::write_registers(const std::string &hex)
{
    if (hex.size() != 8 * kNumRegs) return false;
    uint32_t v[kNumRegs];
    for (unsigned i = 0; i < kNumRegs; ++i)  // all checked before any is written
        if (!unhex32(std::string_view(hex).substr(8 * i, 8), v[i])) return false;
    bool ok = true;
    for (unsigned i = 0; i < kNumRegs; ++i) ok = write_register(i, v[i]) && ok;
    return ok;
}

std::string GdbStub::read_memory(uint32_t addr, uint32_t len) const
{
    if (len == 0) return "";
    len = static_cast<uint32_t>(std::min<uint64_t>({len, kMaxRead, (uint64_t{1} << 32) - addr}));
    std::vector<uint8_t> buf(len);
    uint32_t got = len;
    if (!m_.core().read_mem(addr, buf.data(), len)) {
        // Whatever part of it is memory (a read may run off SDRAM's end), or
        // a watched register as the core last saw it.
        got = 0;
        while (got < len && (m_.core().read_mem(addr + got, &buf[got], 1) ||
                             m_.core().watched_register_byte(addr + got, buf[got])))
            ++got;
    }
    if (got == 0) return "E01";
    std::string s;
    for (uint32_t i = 0; i < got; ++i) {
        s += kHex[buf[i] >> 4];
        s += kHex[buf[i] & 0xF];
    }
    return s;
}

// M addr,len:hex and X addr,len:binary (with '}' escaping '#', '$', '}'
// and '*' as the byte xor 0x20).
std::string GdbStub::write_memory(const std::string &args, bool binary)
{
    uint32_t addr, len;
    size_t rest;
    if (!parse_addr_len(args, addr, len, ':', &rest) || !fits(addr, len)) return "E00";
    std::string_view data = std::string_view(args).substr(rest);
    std::vector<uint8_t> bytes;
    if (binary) {
        for (size_t i = 0; i < data.size(); ++i) {
            if (data[i] != '}') {
                bytes.push_back(static_cast<uint8_t>(data[i]));
            } else if (++i < data.size()) {
                bytes.push_back(static_cast<uint8_t>(data[i] ^ 0x20));
            } else {
                return "E00";
            }
        }
    } else if (!unhex(data, bytes)) {
        return "E00";
    }
    if (bytes.size() != len) return "E00";
    return len == 0 || m_.core().write_mem(addr, bytes.data(), len) ? "OK" : "E01";
}

// Z0/Z1 (software and hardware breakpoints are the same here: a hook on the
// address, the image left untouched) and z0/z1; Z2/Z3/Z4 (write, read and
// access watchpoints, any length) and z2/z3/z4.
std::string GdbStub::breakpoint(const std::string &p)
{
    if (p.size() < 2 || p[1] < '0' || p[1] > '4') return "";
    std::string_view args = std::string_view(p).substr(2);
    args = args.substr(0, args.find(';'));  // conditions are not served
    uint32_t addr, kind;
    if (args.empty() || args[0] != ',' || !parse_addr_len(args.substr(1), addr, kind)) return "E00";
    if (p[1] >= '2') {
        const Watch w{addr, kind, static_cast<WatchKind>(p[1] - '0')};
        if (p[0] == 'Z') {
            if (std::find(watches_.begin(), watches_.end(), w) != watches_.end()) return "OK";
            if (watches_.size() >= kMaxWatchpoints || kind == 0 || kind > kMaxWatchLength ||
                !fits(addr, kind))
                return "E01";
            if (!m_.core().add_watchpoint(addr, kind, w.kind)) return "E01";
            watches_.push_back(w);
        } else {
            auto it = std::find(watches_.begin(), watches_.end(), w);
            if (it != watches_.end()) {
                m_.core().remove_watchpoint(addr, kind, w.kind);
                watches_.erase(it);
            }
        }
        return "OK";
    }
    if (p[0] == 'Z') {
        if (breakpoints_.count(addr)) return "OK";
        if (breakpoints_.size() >= kMaxBreakpoints) return "E01";
        m_.core().add_code_breakpoint(addr);
        breakpoints_.insert(addr);
    } else if (breakpoints_.erase(addr)) {
        m_.core().remove_code_breakpoint(addr);
    }
    return "OK";
}

// T05watch:ADDR; (rwatch, awatch): the data address, inside the watched
// range, for gdb to tell which watchpoint it was.
void GdbStub::report_watch()
{
    const WatchHit &h = m_.core().watch_hit();
    const char *name = h.kind == WatchKind::Write ? "watch" : h.kind == WatchKind::Read ? "rwatch" : "awatch";
    char buf[48];
    std::snprintf(buf, sizeof buf, "T%02x%s:%x;", kSigTrap, name, h.addr);
    send_packet(buf);
}

bool GdbStub::watch_met() const
{
    return !watches_.empty() && m_.core().watch_hit_pending();
}

std::string GdbStub::features(const std::string &annex, uint32_t off, uint32_t len) const
{
    if (annex != "target.xml") return "E00";
    std::string doc = kTargetXml;
    if (off >= doc.size()) return "l";
    std::string part = doc.substr(off, std::min<size_t>(len, kPacketSize - 1));
    return (off + part.size() >= doc.size() ? "l" : "m") + part;
}

// The history a debugger can go back in begins when the board first runs
// under it: a session that only looks costs no snapshot of the board.
void GdbStub::begin_history()
{
    if (!history_ && greeted_) history_ = std::make_unique<History>(m_, History::Options{});
}

void GdbStub::do_step()
{
    begin_history();
    std::string why;
    StopReason r = history_ ? history_->step(kStepTimeout, &why) : m_.core().step(kStepTimeout);
    if (!why.empty()) log_(why);
    if (history_) history_->note();
    if (r != StopReason::Fault && watch_met()) report_watch();
    else report_stop(r == StopReason::Fault ? kSigSegv : kSigTrap);
}

// bs and bc: back in the history, one instruction or to the last stop
// (breakpoint or watchpoint) before this point; at its beginning, the
// standard reply. The history is re-run exactly from the snapshot before.
void GdbStub::reverse(bool step)
{
    if (!history_) {
        // Nothing has run since the debugger came: this is the beginning.
        send_packet("T05replaylog:begin;");
        return;
    }
    const uint64_t here = m_.core().instructions();
    std::string why;
    if (step) {
        if (here <= history_->begin()) {
            history_->go_to(history_->begin(), &why);
            send_packet("T05replaylog:begin;");
        } else if (history_->go_to(here - 1, &why)) {
            report_stop(kSigTrap);
        } else {
            log_("going back failed: " + why);
            report_stop(kSigTrap);
        }
        return;
    }
    StopReason reason = StopReason::Breakpoint;
    switch (history_->back_to_last_stop(here, &reason, &why)) {
    case History::Found::Stop:
        if (reason == StopReason::Watchpoint && watch_met()) report_watch();
        else report_stop(kSigTrap);
        break;
    case History::Found::Begin: send_packet("T05replaylog:begin;"); break;
    case History::Found::Failed:
        log_("going back failed: " + why);
        report_stop(kSigTrap);
        break;
    }
}

bool GdbStub::handle(const std::string &p)
{
    if (p.empty()) { send_packet(""); return true; }
    switch (p[0]) {
    case '?':
        report_stop(kSigTrap);
        return true;
    case 'g':
        send_packet(p.size() == 1 ? read_registers() : "E00");
        return true;
    case 'G':
        send_packet(write_registers(p.substr(1)) ? "OK" : "E01");
        return true;
    case 'p': {
        uint32_t n;
        if (!parse_hex(std::string_view(p).substr(1), n) || n >= kNumRegs) { send_packet("E00"); return true; }
        send_packet(hex32(m_.core().reg(kRegs[n])));
        return true;
    }
    case 'P': {
        size_t eq = p.find('=');
        uint32_t n, v;
        if (eq == std::string::npos || !parse_hex(std::string_view(p).substr(1, eq - 1), n) || n >= kNumRegs ||
            !unhex32(std::string_view(p).substr(eq + 1), v)) {
            send_packet("E00");
            return true;
        }
        send_packet(write_register(n, v) ? "OK" : "E01");
        return true;
    }
    case 'm': {
        uint32_t addr, len;
        if (!parse_addr_len(std::string_view(p).substr(1), addr, len)) { send_packet("E00"); return true; }
        send_packet(read_memory(addr, len));
        return true;
    }
    case 'M':
    case 'X':
        send_packet(write_memory(p.substr(1), p[0] == 'X'));
        return true;
    case 'c':
    case 's': {
        if (p.size() > 1) {
            uint32_t addr;
            if (!parse_hex(std::string_view(p).substr(1), addr)) { send_packet("E00"); return true; }
            m_.core().set_reg(UC_ARM_REG_PC, addr);
        }
        if (p[0] == 's') {
            do_step();
            return true;
        }
        return false;
    }
    case 'Z':
    case 'z':
        send_packet(breakpoint(p));
        return true;
    case 'b':
        if (p == "bs" || p == "bc") reverse(p == "bs");
        else send_packet("");
        return true;
    case 'H':
    case 'T':
        send_packet("OK");
        return true;
    case 'D':
        send_packet("OK");
        flush();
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
        char size[16];
        std::snprintf(size, sizeof size, "%zx", kPacketSize);
        send_packet(std::string("PacketSize=") + size + ";qXfer:features:read+;QStartNoAckMode+;vContSupported+;ReverseStep+;ReverseContinue+");
    } else if (p == "QStartNoAckMode") {
        send_packet("OK");
        ack_ = false;
    } else if (p.rfind("qXfer:features:read:", 0) == 0) {
        std::string rest = p.substr(std::strlen("qXfer:features:read:"));
        size_t colon = rest.find(':');
        uint32_t off, len;
        if (colon == std::string::npos || !parse_addr_len(std::string_view(rest).substr(colon + 1), off, len))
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
        char action = p.size() > 6 ? p[6] : 0;
        if (action == 's' || action == 'S') {
            do_step();
            return true;
        }
        if (action == 'c' || action == 'C') return false;
        send_packet("E00");
    } else {
        send_packet("");  // not supported
    }
    return true;
}

bool GdbStub::serve(const std::atomic<bool> &quit)
{
    if (!open_) {
        // A debugger may attach (or attach again) at any time.
        if (!accept_client(0)) return false;
    }
    if (!stopped_ && !pump(0)) return false;
    bool waited = false;
    while (stopped_ && open_ && !quit) {
        waited = true;
        pump(100);
    }
    return waited;
}

StopReason GdbStub::run_until(vtime t)
{
    begin_history();
    StopReason r;
    if (history_ && !history_->live()) {
        // Forward through the history: no deadline of the slice's, which
        // would make the re-run another run; it ends at a stop or at the
        // history's end, where the board is live again.
        std::string why;
        r = history_->forward(kNever, &why);
        if (!why.empty()) log_(why);
    } else {
        r = m_.core().run_until(t);
        if (history_) history_->note();
    }
    if (!open_ || scan_ == Scan::First) return r;
    if (r == StopReason::Watchpoint && watch_met()) {
        stopped_ = true;
        report_watch();
    } else if (r == StopReason::Breakpoint && breakpoints_.count(m_.core().pc())) {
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
    if (!open_) return;
    char buf[8];
    std::snprintf(buf, sizeof buf, "W%02x", status & 0xFF);
    send_packet(buf);
    // The last reply is worth a short wait; a debugger that does not read
    // it is left.
    for (int i = 0; i < 10 && client_ >= 0 && !out_.empty(); ++i) {
        pollfd p{client_, POLLOUT, 0};
        if (poll(&p, 1, 100) > 0) flush();
    }
    drop_client();
}

}  // namespace sim
