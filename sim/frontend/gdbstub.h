// The debugger connection: the GDB remote serial protocol over TCP on
// 127.0.0.1, for gdb-multiarch with firmware.elf's symbols.
//
// Served: the core's registers (r0-r12, sp, lr, pc, cpsr; described to gdb
// as org.gnu.gdb.arm.core), flash and SDRAM (read; SDRAM also written, by M
// and X), breakpoints on any instruction (Z0/Z1), write, read and access
// watchpoints on memory and on the chip's registers (Z2/Z3/Z4, any length;
// the stop comes after the instruction that made the access and names the
// address, T05watch:ADDR;), continue, single step (also by vCont), Ctrl-C,
// detach and kill. One debugger at a time. Reverse execution (bs, bc:
// gdb's reverse-stepi, reverse-step, reverse-continue, reverse-finish) over
// the history recorded since the debugger came (history.h): stops at the
// breakpoints and watchpoints met on the way back, and at the history's
// beginning with T05replaylog:begin;. Going forward again re-runs the
// history exactly, with its inputs, until its end; then the board is live.
//
// Not served: reading the chip's registers (reading them has effects: gdb's
// reads answer an error; a watched register answers the value the core last
// read or wrote there, so that gdb can show old and new values), threads
// beyond the one core, and Thumb.
//
// Hostile peers: the port is reachable by anything on this machine, web
// pages included (a browser can POST to it). So a connection must speak the
// protocol from its first byte ('+', '-', '$' or Ctrl-C) and keep to it
// between packets, or it is closed before anything is obeyed; a packet
// longer than the advertised PacketSize closes it too. Replies wait in an
// outgoing buffer, sent as the socket takes them, so that a debugger that
// stops reading cannot stall the board; past kMaxBacklog it is dropped.
//
// Threading: everything here runs on the board's thread, between its run
// slices: serve() answers the debugger and, while the debugger holds the
// board stopped, blocks (virtual time does not move) until it is resumed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "evaluation_board.h"
#include "history.h"

namespace sim {

class GdbStub {
public:
    // The longest packet body taken (advertised as PacketSize, in hex).
    static constexpr size_t kPacketSize = 0x1000;
    // Replies not yet taken by the debugger beyond which it is dropped.
    static constexpr size_t kMaxBacklog = 1u << 20;
    // Breakpoints one debugger may set (each is an engine hook).
    static constexpr size_t kMaxBreakpoints = 64;
    // Watchpoints one debugger may set, and the longest range of one.
    static constexpr size_t kMaxWatchpoints = 16;
    static constexpr uint32_t kMaxWatchLength = 1u << 20;

    // `log` hears why a connection was closed (default: standard error).
    explicit GdbStub(Board &m, std::function<void(const std::string &)> log = {});
    ~GdbStub();
    GdbStub(const GdbStub &) = delete;
    GdbStub &operator=(const GdbStub &) = delete;

    // Listens on 127.0.0.1:port (0: a free port); false, with error(), if
    // the port cannot be had.
    bool listen(uint16_t port);
    uint16_t port() const { return port_; }
    const std::string &error() const { return error_; }

    // Waits for a debugger to connect and speak the protocol, the board
    // stopped; false if `quit` rose.
    bool wait_for_client(const std::atomic<bool> &quit);

    // Between run slices: answers the debugger; while it keeps the board
    // stopped, waits here for it. True if it waited (the caller's real-time
    // pacing should not make up for that time).
    bool serve(const std::atomic<bool> &quit);

    // A run slice in place of Core::run_until: a stop at one of the
    // debugger's breakpoints, or a fault, is reported to it and holds the
    // board until it resumes.
    StopReason run_until(vtime t);

    // The run is over: the debugger hears that the program exited.
    void finished(int status);

    bool connected() const { return open_; }
    bool stopped() const { return stopped_; }
    bool kill_requested() const { return killed_; }

    // The protocol without a socket (tests, fuzzing): open_buffer() begins a
    // connection as if one had just been accepted; feed() hands it bytes from
    // the debugger and returns what the stub sent back.
    void open_buffer();
    std::string feed(std::string_view bytes);
    // Bytes held for the connection: the packet being read, replies unsent.
    size_t buffered() const { return body_.size() + out_.size(); }

private:
    enum class Scan { First, Between, Body, Sum1, Sum2 };

    void begin_connection(int fd);
    bool accept_client(int timeout_ms);
    void drop_client(const std::string &why = {});
    // Waits up to timeout_ms for the socket, sends what it takes and
    // handles what the debugger sent; false if the connection is gone.
    bool pump(int timeout_ms);
    void flush();
    // The protocol's framing, one byte at a time; handles complete packets.
    void consume(const char *data, size_t n);
    void packet_done();
    void send_raw(std::string_view bytes);
    void send_packet(const std::string &body);
    void report_stop(int signal);
    // Handles one packet; the board resumes when it returns false.
    bool handle(const std::string &p);
    std::string read_registers() const;
    bool write_registers(const std::string &hex);
    bool write_register(unsigned n, uint32_t v);
    std::string read_memory(uint32_t addr, uint32_t len) const;
    std::string write_memory(const std::string &args, bool binary);
    std::string breakpoint(const std::string &p);
    std::string features(const std::string &annex, uint32_t off, uint32_t len) const;
    void do_step();
    void report_watch();
    void reverse(bool step);
    bool watch_met() const;

    Board &m_;
    std::function<void(const std::string &)> log_;
    int listen_ = -1;
    int client_ = -1;       // the socket; -1 for a buffer connection
    bool open_ = false;     // a debugger connection (socket or buffer)
    uint16_t port_ = 0;
    std::string error_;
    Scan scan_ = Scan::First;
    std::string body_;      // the packet being read
    unsigned sum_ = 0;      // its running checksum
    int sum_hi_ = 0;        // the first checksum digit (-1: not hex)
    std::string out_;       // replies not yet sent
    bool greeted_ = false;  // the peer's first byte was the protocol's
    bool ack_ = true;       // until QStartNoAckMode
    bool stopped_ = false;  // the debugger holds the board
    bool killed_ = false;
    bool told_not_gdb_ = false;  // a peer that is no debugger has been logged
    std::set<uint32_t> breakpoints_;
    struct Watch {
        uint32_t addr, len;
        WatchKind kind;
        bool operator==(const Watch &o) const { return addr == o.addr && len == o.len && kind == o.kind; }
    };
    std::vector<Watch> watches_;
    std::unique_ptr<History> history_;
    void begin_history();
};

}  // namespace sim
