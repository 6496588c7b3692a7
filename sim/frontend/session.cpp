/*
 * Turns a simulator command's arguments into board options and carries one run from them.
 * CommandLine's cursor moves forward through the arguments, and SessionOptions::take uses it to
 * claim an option together with its value. Session::open then builds the board, and
 * connect_debugger puts a GdbStub on it when a port was given; run_until and serve_debugger go
 * through that stub if it exists. open has to succeed before the calls that use the board, since
 * m_ is null until then.
 */
#include "session.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace sim::frontend {

bool CommandLine::next(std::string &arg)
{
    // The cursor starts at 0 and is raised before the read, so the first call gives argv_[1] and
    // skips the program's name.
    if (++i_ >= argc_) return false;
    arg = arg_ = argv_[i_];
    return true;
}

std::string CommandLine::value()
{
    if (i_ + 1 >= argc_) {
        complain(arg_ + " needs a value");
        std::exit(2);
    }
    return argv_[++i_];
}

bool CommandLine::optional_value(std::string &out)
{
    if (i_ + 1 >= argc_ || argv_[i_ + 1][0] == '-') return false;
    out = argv_[++i_];
    return true;
}

void CommandLine::complain(const std::string &text) const
{
    std::fprintf(stderr, "%s: %s\n", program_, text.c_str());
}

bool parse_port(const std::string &s, int &port)
{
    char *end = nullptr;
    long p = std::strtol(s.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "80x" leaves *end at 'x' and fails. An
    // empty string leaves *end at NUL and needs its own test. port is written only on success.
    if (s.empty() || *end || p < 0 || p > 65535) return false;
    port = static_cast<int>(p);
    return true;
}

SessionOptions::SessionOptions(const std::string &firmware, const std::string &boot)
{
    board.firmware = firmware;
    board.boot = boot;
}

SessionOptions::Taken SessionOptions::take(CommandLine &cl, const std::string &arg, const char *port_words)
{
    if (arg == "--firmware") board.firmware = cl.value();
    else if (arg == "--boot") board.boot = cl.value();
    else if (arg == "--sdram") {
        const std::string v = cl.value();
        if (!parse_sdram_fill(v, board.sdram)) {
            cl.complain("--sdram needs zero, pattern, random or random:SEED, not '" + v + "'");
            return Taken::Bad;
        }
    } else if (arg == "--load") {
        const std::string v = cl.value();
        if (!parse_image_load(v, board.load)) {
            cl.complain("--load needs bin or elf, not '" + v + "'");
            return Taken::Bad;
        }
    } else if (arg == "--bin") {
        board.binary = cl.value();
        // Options apply in the order given, so a later --load elf overrides the format set here.
        board.load = ImageLoad::Bin;
    } else if (arg == "--gdb") {
        if (!parse_port(cl.value(), gdb_port)) {
            cl.complain(std::string("--gdb needs ") + port_words);
            return Taken::Bad;
        }
    } else return Taken::No;
    return Taken::Yes;
}

namespace {
std::atomic<bool> g_quit{false};
void on_signal(int) { g_quit = true; }
}  // namespace

int guarded_main(const char *program, int (*body)(int, char **), int argc, char **argv)
{
    try {
        return body(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unexpected failure\n", program);
    }
    return 1;
}

std::atomic<bool> &quit_on_signals()
{
    // Zeroed flags leave SA_RESTART off, so a signal can break a blocking system call and let its
    // caller look at the flag.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    return g_quit;
}

// Members are destroyed in reverse order of declaration, so gdb_ goes before the board it was
// built on.
Session::~Session() = default;

bool Session::open(const SessionOptions &o)
{
    try {
        m_ = std::make_unique<Board>(o.board);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", program_, e.what());
        return false;
    }
    if (o.gdb_port >= 0) gdb_port_ = o.gdb_port;
    return true;
}

bool Session::connect_debugger(const std::atomic<bool> &quit, bool show_command)
{
    if (gdb_port_ < 0) return true;
    gdb_ = std::make_unique<GdbStub>(*m_);
    if (!gdb_->listen(static_cast<uint16_t>(gdb_port_))) {
        std::fprintf(stderr, "%s: %s\n", program_, gdb_->error().c_str());
        return false;
    }
    // The port is asked of the stub because gdb_port_ may be 0, which names no port to connect to.
    unsigned port = gdb_->port();
    if (show_command)
        std::fprintf(stderr, "%s: waiting for gdb on 127.0.0.1:%u (target remote 127.0.0.1:%u)\n", program_, port, port);
    else
        std::fprintf(stderr, "%s: waiting for gdb on 127.0.0.1:%u\n", program_, port);
    return gdb_->wait_for_client(quit);
}

bool Session::serve_debugger(const std::atomic<bool> &quit) { return gdb_ && gdb_->serve(quit); }

StopReason Session::run_until(vtime t) { return gdb_ ? gdb_->run_until(t) : m_->core().run_until(t); }

void Session::finish(int status)
{
    if (gdb_) gdb_->finished(status);
}

}  // namespace sim::frontend
