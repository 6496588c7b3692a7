// The debugger connection against peers that are no debugger or misuse the
// protocol: each case connects over TCP to a stub serving a booted board
// and checks both what comes back and that the board is as it was.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "gdbstub.h"
#include "memory_map.h"

namespace {

using kiosk_test::Board;

// gdb's framing: $body#checksum, the checksum the sum of the body's bytes mod 256.
std::string packet(const std::string &body)
{
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    return "$" + body + tail;
}

// What a debugger can see of the board.
struct State {
    std::vector<uint32_t> regs;
    std::vector<uint8_t> sdram;
    bool operator==(const State &o) const { return regs == o.regs && sdram == o.sdram; }
};

State state_of(sim::Board &m)
{
    State s;
    for (int r : {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4, UC_ARM_REG_R5,
                  UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                  UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_CPSR})
        s.regs.push_back(m.core().reg(r));
    s.sdram.resize(sim::kSdramSize);
    EXPECT_TRUE(m.core().read_mem(sim::kSdramBase, s.sdram.data(), s.sdram.size()));
    return s;
}

// A stub serving the board on a thread of its own, as the emulator's board
// thread does: debugger after debugger, until stop().
class Served {
public:
    explicit Served(sim::Board &m)
        : stub_(m, [this](const std::string &t) {
              std::lock_guard<std::mutex> l(mu_);
              log_ += t + "\n";
          })
    {
        EXPECT_TRUE(stub_.listen(0)) << stub_.error();
        thread_ = std::thread([this] {
            while (stub_.wait_for_client(quit_)) {
                while (!quit_ && stub_.connected())
                    if (!stub_.serve(quit_)) std::this_thread::yield();
                std::lock_guard<std::mutex> l(mu_);
                ended_ = true;
                cv_.notify_all();
            }
        });
    }
    ~Served() { stop(); }
    void stop()
    {
        quit_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The board's thread is done with its debugger (and not stuck in a
    // send); the bound only turns a hang into a failure.
    bool released()
    {
        std::unique_lock<std::mutex> l(mu_);
        return cv_.wait_for(l, std::chrono::seconds(30), [this] { return ended_; });
    }
    uint16_t port() const { return stub_.port(); }
    // After stop().
    const sim::GdbStub &stub() const { return stub_; }
    const std::string &log() const { return log_; }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool ended_ = false;
    std::string log_;
    sim::GdbStub stub_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

int connect_to(uint16_t port, int rcvbuf = 0)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    return fd;
}

// Sends all it can of `bytes` (a peer that closes ends it); returns how much.
size_t send_all(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, std::min<size_t>(bytes.size() - done, 1 << 16), MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// Reads until `until` has arrived or the stub closes the connection.
struct Received {
    std::string bytes;
    bool closed = false;
};
Received receive(int fd, const std::string &until)
{
    Received r;
    for (;;) {
        if (!until.empty() && r.bytes.find(until) != std::string::npos) return r;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) return r;  // a hang: the caller's checks fail
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            r.closed = true;
            return r;
        }
        r.bytes.append(buf, static_cast<size_t>(n));
    }
}

// The replies' bodies; acknowledgements skipped, every checksum checked.
std::vector<std::string> bodies(const std::string &s)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '+') { ++i; continue; }
        size_t hash = s.find('#', i);
        if (s[i] != '$' || hash == std::string::npos || hash + 2 >= s.size()) {
            ADD_FAILURE() << "not a packet at " << i << ": " << s.substr(i, 40);
            break;
        }
        std::string body = s.substr(i + 1, hash - i - 1);
        EXPECT_EQ(packet(body), s.substr(i, hash + 3 - i)) << "checksum of " << body;
        out.push_back(body);
        i = hash + 3;
    }
    return out;
}

const std::string kHttpHead = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n\r\n";

TEST(gdbstub, closes_what_is_not_a_debugger_and_obeys_nothing_of_it)
{
    struct Case {
        const char *name;
        std::string input;
        std::vector<std::string> replies;  // before the connection is closed
        const char *logged;
    } cases[] = {
        {"an HTTP POST holding a kill", kHttpHead + "$k#6b", {}, "does not speak the GDB protocol"},
        {"an HTTP POST holding a memory write", kHttpHead + packet("M0c100000,4:deadbeef"), {},
         "it began \"POST / HTTP/1.1\""},
        {"a GET", "GET /$k#6b HTTP/1.1\r\n\r\n", {}, "does not speak"},
        {"a line of text", "k\n", {}, "does not speak"},
        {"stray text after a packet", packet("qC") + "GET / HTTP/1.1\r\n" + packet("k"), {"QC1"},
         "byte 0x47 outside a packet"},
        {"a packet just over PacketSize", "+" + packet(std::string(sim::GdbStub::kPacketSize + 1, 'k')), {},
         "a packet longer than 4096 bytes"},
    };
    Board b;
    const State before = state_of(b.m());
    for (const Case &c : cases) {
        Served s(b.m());
        int fd = connect_to(s.port());
        send_all(fd, c.input);
        Received r = receive(fd, "");
        close(fd);
        EXPECT_TRUE(r.closed) << c.name;
        EXPECT_EQ(bodies(r.bytes), c.replies) << c.name;
        s.stop();
        EXPECT_NE(s.log().find(c.logged), std::string::npos) << c.name << ": " << s.log();
        EXPECT_FALSE(s.stub().kill_requested()) << c.name;
        EXPECT_TRUE(state_of(b.m()) == before) << c.name;
    }
}

TEST(gdbstub, peers_that_are_no_debugger_are_logged_once)
{
    Board b;
    Served s(b.m());
    for (int i = 0; i < 3; ++i) {
        int fd = connect_to(s.port());
        send_all(fd, kHttpHead + "$k#6b");
        EXPECT_TRUE(receive(fd, "").closed) << i;
        close(fd);
    }
    s.stop();
    EXPECT_EQ(std::count(s.log().begin(), s.log().end(), '\n'), 1) << s.log();
    EXPECT_FALSE(s.stub().kill_requested());
}

TEST(gdbstub, a_packet_without_end_is_cut_off_at_packet_size)
{
    Board b;
    const State before = state_of(b.m());
    Served s(b.m());
    int fd = connect_to(s.port());
    // 64 MB that never end: the stub keeps no more than one packet of it
    // and closes; the peer's sending fails long before it is all sent.
    std::string flood = "$" + std::string(64u << 20, 'M');
    size_t sent = send_all(fd, flood);
    Received r = receive(fd, "");
    close(fd);
    EXPECT_TRUE(r.closed);
    EXPECT_LT(sent, flood.size());
    EXPECT_TRUE(s.released());
    s.stop();
    EXPECT_NE(s.log().find("a packet longer than"), std::string::npos) << s.log();
    EXPECT_TRUE(state_of(b.m()) == before);
}

TEST(gdbstub, a_debugger_that_stops_reading_is_dropped_and_the_board_runs_on)
{
    Board b;
    const State before = state_of(b.m());
    Served s(b.m());
    int fd = connect_to(s.port(), 4096);
    // Each request asks for 2 KB of memory (4 KB of reply); none is read.
    std::string requests;
    for (int i = 0; i < 4000; ++i) requests += packet("m0c000000,800");
    send_all(fd, requests);
    EXPECT_TRUE(s.released());  // not held by a blocked send
    s.stop();
    close(fd);
    EXPECT_NE(s.log().find("does not read its replies"), std::string::npos) << s.log();
    // No more than the backlog and the reply that went over it was held.
    unsigned long waiting = 0;
    ASSERT_EQ(std::sscanf(s.log().c_str(), "the debugger does not read its replies (%lu", &waiting), 1) << s.log();
    EXPECT_LE(waiting, sim::GdbStub::kMaxBacklog + sim::GdbStub::kPacketSize + 8);
    EXPECT_TRUE(state_of(b.m()) == before);
}

TEST(gdbstub, malformed_requests_get_errors_and_change_nothing)
{
    const std::string e = "E[0-9a-f]{2}";
    struct Case {
        std::string request;
        std::string reply;  // a regular expression
    } cases[] = {
        {"m0c100000,0", ""},  // zero bytes: an empty reply, not an error
        {"m0c000000,ffffffff", "[0-9a-f]{4096}"},  // no more than a packet's worth
        {"mffffffff,2", e},
        {"m0c100000", e},
        {"m0c100000,4:00", e},
        {"M0c100000,3:abcde", e},  // odd number of digits
        {"M0c100000,2:zz11", e},   // not hex
        {"M0c100000,4:00", e},     // fewer bytes than the length
        {"M0c100000,1:0000", e},   // more
        {"Mfffffffe,4:00000000", e},  // runs past the top of the address space
        {"M10c100000,1:00", e},       // an address of more than 32 bits
        {"M0c100000,ffffffff:00", e},
        {"M0c100000,4", e},
        {"X0c100000,4:ab", e},
        {"Xfffffffe,4:abcd", e},
        {"X0c100000,1:}", e},  // an escape with nothing after it
        {"G" + std::string(135, '0'), e},
        {"G" + std::string(137, '0'), e},
        {"G" + std::string(8 * 16, '0') + "zzzzzzzz", e},  // r0-pc fine, cpsr not hex: nothing written
        {"g00", e},
        {"p11", e},  // there is no register 17
        {"p", e},
        {"p100000000", e},
        {"P11=00000000", e},
        {"P0=0000", e},
        {"P0=zzzzzzzz", e},
        {"P0", e},
        {"P10=c0000000", e},  // cpsr with mode bits 00000: no such mode
        {"Z0", e},
        {"Z0,zz,4", e},
        {"Z0,0c100000", e},
        {"Z0x0c100000,4", e},
        {"Z5,0c100000,4", ""},  // no such kind
        {"Z2,0c100000,0", "E01"},  // a watchpoint of no length
        {"czz", e},             // no resumption from a bad address
        {"vCont;x", e},
        {"qXfer:features:read:target.xml:zz,10", e},
        {"qXfer:features:read:other.xml:0,10", e},
    };
    Board b;
    const State before = state_of(b.m());
    for (const Case &c : cases) {
        Served s(b.m());
        int fd = connect_to(s.port());
        // Without acknowledgements; qC last shows the board still held.
        send_all(fd, "+" + packet("QStartNoAckMode") + "+" + packet(c.request) + packet("qC") + packet("D"));
        Received r = receive(fd, "");
        close(fd);
        std::vector<std::string> got = bodies(r.bytes);
        ASSERT_EQ(got.size(), 4u) << c.request << ": " << r.bytes.substr(0, 200);
        EXPECT_TRUE(std::regex_match(got[1], std::regex(c.reply))) << c.request << ": " << got[1].substr(0, 80);
        EXPECT_EQ(got[2], "QC1") << c.request;
        EXPECT_TRUE(s.released()) << c.request;
        s.stop();
        EXPECT_TRUE(state_of(b.m()) == before) << c.request;
    }
}

TEST(gdbstub, breakpoints_are_bounded)
{
    Board b;
    Served s(b.m());
    int fd = connect_to(s.port());
    std::string in = "+" + packet("QStartNoAckMode") + "+";
    char addr[32];
    for (unsigned i = 0; i <= sim::GdbStub::kMaxBreakpoints; ++i) {
        std::snprintf(addr, sizeof addr, "Z0,%x,4", 0x0C100000 + 4 * i);
        in += packet(addr);
    }
    send_all(fd, in + packet("D"));
    Received r = receive(fd, "");
    close(fd);
    std::vector<std::string> got = bodies(r.bytes);
    ASSERT_EQ(got.size(), sim::GdbStub::kMaxBreakpoints + 3);
    EXPECT_EQ(got[sim::GdbStub::kMaxBreakpoints], "OK");
    EXPECT_EQ(got[sim::GdbStub::kMaxBreakpoints + 1], "E01");
}

// Register 16 is cpsr (the description's 17th register); values are in
// the target's byte order, little-endian.
TEST(gdbstub, register_and_memory_writes_take_effect)
{
    Board b;
    const uint32_t cpsr = b.m().core().cpsr();
    const uint32_t flags = cpsr | 0xF0000000;  // N, Z, C and V set, the mode kept
    char le[9];
    std::snprintf(le, sizeof le, "%02x%02x%02x%02x", flags & 0xFF, flags >> 8 & 0xFF, flags >> 16 & 0xFF,
                  flags >> 24);
    const uint32_t scratch = b.scratch();
    char m[64], x[64], rd[64];
    std::snprintf(m, sizeof m, "M%x,4:deadbeef", scratch);
    std::snprintf(x, sizeof x, "X%x,2:}\x03" "A", scratch + 4);  // '#' escaped, then 'A'
    std::snprintf(rd, sizeof rd, "m%x,6", scratch);
    Served s(b.m());
    int fd = connect_to(s.port());
    send_all(fd, "+" + packet("QStartNoAckMode") + "+" + packet(std::string("P10=") + le) + packet("p10") +
                     packet(m) + packet(x) + packet(rd) + packet("D"));
    Received r = receive(fd, "");
    close(fd);
    s.stop();
    std::vector<std::string> got = bodies(r.bytes);
    std::vector<std::string> want = {"OK", "OK", le, "OK", "OK", "deadbeef2341", "OK"};
    EXPECT_EQ(got, want);
    EXPECT_EQ(b.m().core().cpsr(), flags);
    EXPECT_EQ(b.read32(scratch), 0xEFBEADDEu);
}

}  // namespace
