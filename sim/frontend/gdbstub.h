// The debugger connection: the GDB remote serial protocol over TCP on
// 127.0.0.1, for gdb-multiarch with firmware.elf's symbols.
//
// Served: the core's registers (r0-r12, sp, lr, pc, cpsr; described to gdb
// as org.gnu.gdb.arm.core), flash and SDRAM (read; SDRAM also written),
// breakpoints on any instruction (Z0/Z1), continue, single step (also by
// vCont), Ctrl-C, detach and kill. One debugger at a time.
//
// Not served: the chip's registers (reading them has effects: gdb's reads
// answer an error), watchpoints, threads beyond the one core, and Thumb.
//
// Threading: everything here runs on the board's thread, between its run
// slices: serve() answers the debugger and, while the debugger holds the
// board stopped, blocks (virtual time does not move) until it is resumed.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>

#include "evaluation_board.h"

namespace sim {

class GdbStub {
public:
    explicit GdbStub(Board &m);
    ~GdbStub();
    GdbStub(const GdbStub &) = delete;
    GdbStub &operator=(const GdbStub &) = delete;

    // Listens on 127.0.0.1:port (0: a free port); false, with error(), if
    // the port cannot be had.
    bool listen(uint16_t port);
    uint16_t port() const { return port_; }
    const std::string &error() const { return error_; }

    // Waits for a debugger to connect, the board stopped; false if `quit` rose.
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

    bool connected() const { return client_ >= 0; }
    bool stopped() const { return stopped_; }
    bool kill_requested() const { return killed_; }

private:
    bool accept_client(int timeout_ms);
    void drop_client();
    // Reads what the debugger sent; false if it went away.
    bool pump(int timeout_ms);
    bool next_packet(std::string &packet);
    void send_packet(const std::string &body);
    void report_stop(int signal);
    // Handles one packet; the board resumes when it returns false.
    bool handle(const std::string &p);
    std::string read_registers() const;
    bool write_registers(const std::string &hex);
    bool reg_number(unsigned n, int &uc) const;
    std::string read_memory(uint32_t addr, uint32_t len) const;
    std::string features(const std::string &annex, uint32_t off, uint32_t len) const;
    void do_step();

    Board &m_;
    int listen_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
    std::string error_;
    std::string in_;        // bytes from the debugger not yet handled
    bool ack_ = true;       // until QStartNoAckMode
    bool stopped_ = true;   // the debugger holds the board
    bool killed_ = false;
    bool interrupted_ = false;  // Ctrl-C seen while running
    std::set<uint32_t> breakpoints_;
};

}  // namespace sim
