// Console fuzzing of the image: bytes typed at the terminal on UART0, fed
// to the operator's set-up dialog or to the UART0 line readers alone, on a
// board restored from one snapshot for every input.
//
// Coverage is the image's, not the emulator's: every translated block the
// core enters bumps a counter for the edge (previous block, this block) in
// the counters that libFuzzer reads (its extra-counters section).
//
// Properties checked on every input (a broken one is reported by name):
// - "dialog answers": the dialog either completes with every answer in its
//   range, exactly those that the console reader yields for the lines
//   typed, or keeps asking; its console text is the prompts and error lines
//   those answers call for, byte for byte.
// - "reader result": a line reader returns what its conversion of the line
//   gives (uart0_gets: the first 255 characters and the terminator).
// - "reader writes": while a line reader runs it writes nothing outside its
//   caller's buffer (uart0_gets) or its own stack frame, and no character of
//   the line lands on the registers its frame saved.
// - "guard bytes": around the buffer handed to uart0_gets, nothing changed.
// - "waits for input": once everything typed is consumed the core does
//   nothing but poll UART0's receive status (UFSTAT0), within a virtual
//   time bounded by the input's length.
// - "no fault": the board never faults (abort, write into the code).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board.h"

namespace kiosk_fuzz {

enum class Target {
    Dialog,   // the set-up dialog, from its first prompt
    Readers,  // uart0_gets / uart0_getint / uart0_gethex called alone
};

struct Verdict {
    bool ok = true;
    std::string property;  // which one broke
    std::string detail;
};

// The readers' conversions of one line (the bytes before its line feed), as
// the console driver documents them; numbers leaving 32 bits saturate.
int32_t expected_getint(const std::string &line);
uint32_t expected_gethex(const std::string &line);
std::string expected_gets(const std::string &line);  // what the buffer holds

// What the set-up dialog sends after its first prompt for the bytes typed,
// and the answers it ends with.
struct DialogOutcome {
    std::string console;        // after the first prompt, "* Hour <= "
    bool complete = false;
    int answers[7] = {};        // hour, minute, second, mday, wday, month, year
};
DialogOutcome expected_dialog(const std::string &typed);

class ConsoleFuzz {
public:
    // Boots a board for `target` (the kiosk image for the dialog, the test
    // image for the readers) and takes the snapshot every input starts from:
    // setup about to read its first answer, or UART0 set up by sys_init.
    // Throws std::runtime_error if the board does not get there.
    explicit ConsoleFuzz(Target target);
    ~ConsoleFuzz();

    Verdict run(const uint8_t *data, size_t size);

    // Instructions of the functions under test that have run so far.
    std::string coverage_report() const;

    sim::Board &machine() { return board_->m(); }

private:
    struct Hooks;
    Verdict run_dialog(const std::string &typed);
    Verdict run_readers(const std::string &input);
    // Runs until nothing typed is left and the core only polls the receive
    // status; false (with the verdict filled) if that does not happen by `limit`.
    bool settle(sim::vtime limit, Verdict &v);
    bool polling_receive_status();

    Target target_;
    std::unique_ptr<kiosk_test::Board> board_;
    std::unique_ptr<Hooks> hooks_;
    size_t console_mark_ = 0;
    uint32_t stack_ = 0;        // the SVC stack pointer the readers are called with
    uint32_t dialog_done_ = 0;  // where setup returns to
    std::string dialog_pending_;  // the dialog's opening not yet on the console
    sim::vtime started_ = 0;      // when the current input began
};

}  // namespace kiosk_fuzz
