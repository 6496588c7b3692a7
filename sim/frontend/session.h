// What the kiosk-sim and kiosk-scenario commands share: reading a command
// line, the board's options on it (--firmware, --boot, --sdram, --load,
// --bin, --gdb), the board
// itself and the debugger connection, and the interrupt that ends a run.
// Each command keeps its own words in its messages.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "gdbstub.h"
#include "evaluation_board.h"

namespace sim::frontend {

// A command line read argument by argument. Messages begin with the
// program's name ("kiosk-sim: ...").
class CommandLine {
public:
    CommandLine(const char *program, int argc, char **argv) : program_(program), argc_(argc), argv_(argv) {}
    const char *program() const { return program_; }

    // The next argument; false at the end.
    bool next(std::string &arg);
    // The value of the option just read; without one, says "ARG needs a
    // value" and exits with status 2.
    std::string value();
    // The value of an option whose value may be left out: the next argument
    // unless it begins with '-'.
    bool optional_value(std::string &out);

    // "PROGRAM: TEXT" on stderr.
    void complain(const std::string &text) const;

private:
    const char *program_;
    int argc_;
    char **argv_;
    int i_ = 0;
    std::string arg_;
};

// A TCP port, 0-65535.
bool parse_port(const std::string &s, int &port);

// The board's options.
struct SessionOptions {
    BoardOptions board;
    int gdb_port = -1;  // serve the GDB remote protocol there; -1: no debugger

    SessionOptions(const std::string &firmware, const std::string &boot);

    enum class Taken { No, Yes, Bad };
    // Takes `arg` with its value if it is one of the board's options. A bad
    // port is told as "--gdb needs <port_words>", a bad value of another
    // option likewise (Bad: exit status 2).
    Taken take(CommandLine &cl, const std::string &arg, const char *port_words);
};

// A command's main: whatever a file given to it does, it ends in one line
// on stderr ("PROGRAM: what") and status 1, never in an escaped exception.
int guarded_main(const char *program, int (*body)(int, char **), int argc, char **argv);

// SIGINT and SIGTERM raise the flag that ends the run loops.
std::atomic<bool> &quit_on_signals();

// One powered board, with its debugger if one was asked for.
class Session {
public:
    explicit Session(const char *program) : program_(program) {}
    ~Session();

    // Builds and powers the board; false (told) if the images cannot be had.
    bool open(const SessionOptions &o);
    // With --gdb: listens, says where ("waiting for gdb on 127.0.0.1:PORT",
    // with gdb's command to connect if `show_command`), and waits, the board
    // stopped at power-on, for the debugger. False if the port cannot be had
    // (told) or a quit came first.
    bool connect_debugger(const std::atomic<bool> &quit, bool show_command);

    Board &board() { return *m_; }
    bool debugging() const { return gdb_ != nullptr; }

    // Between run slices: lets the debugger look and hold the board. True
    // if it held it (virtual time stood still meanwhile).
    bool serve_debugger(const std::atomic<bool> &quit);
    bool debugger_killed() const { return gdb_ && gdb_->kill_requested(); }
    // One run slice, through the debugger when there is one.
    StopReason run_until(vtime t);
    // The run is over with this exit status: the debugger hears it.
    void finish(int status);

private:
    const char *program_;
    int gdb_port_ = -1;
    std::unique_ptr<Board> m_;
    std::unique_ptr<GdbStub> gdb_;
};

}  // namespace sim::frontend
