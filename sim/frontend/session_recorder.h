// A session on the kiosk noted in virtual time, to be written out as a
// scenario file that kiosk-scenario replays to the same console and screen:
// the touches, key presses and console text that reached the board, and the
// board's console output (so that the scenario can expect each ticket).
//
// Every run is noted from power-on, whether a recording is on or not: a
// scenario always starts from a freshly powered board, so the inputs before
// the recording began are the scenario's way to the state it began in (the
// operator's start-up among them, as touches and console lines). start() and
// stop() only mark where the part a person asked for begins and ends; the
// scenario runs from power-on to the stop. Inputs are replayed at the
// virtual times they reached the board, so the replay sees them on the same
// polls of the kiosk's tasks.
//
// What a scenario cannot say is replayed as near as it can and said in a
// comment: a touch dragged while held is replayed at its first point, and a
// press that began while another one was held (a key during a touch) after
// that one's release.
//
// Threads: the note-taking calls come from the board's thread, the others
// from any thread; one mutex guards it all. It knows no HTTP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "vtime.h"

namespace sim::frontend {

class SessionRecorder {
public:
    // Inputs, comments and expectations noted since power-on; past this the
    // run is too long for a scenario (told by scenario()).
    static constexpr size_t kMaxItems = 20000;
    // Bytes of console text typed and of tickets kept since power-on.
    static constexpr size_t kMaxText = 1u << 20;
    // A console line longer than this is no ticket line.
    static constexpr size_t kMaxLine = 256;
    // A ticket is expected this long after its last line was sent, so that
    // the replay finds it there and its wait takes no time.
    static constexpr vtime kExpectMargin = 5'000'000'000;  // 5 ms

    // --- the board's thread ---
    // The board starts again from power-on: what was noted belongs to
    // another run. A recording in progress goes on from this power-on.
    void power_on();
    // The board's time now; start() and stop() are stamped with the latest.
    void clock(vtime now);
    // A touch at (x, y) from `at`; moves while it is held; its release.
    void touch_down(int x, int y, vtime at);
    void touch_move(int x, int y, vtime at);
    void touch_up(vtime at);
    // A touch held from `at` for `hold` (the operator's calibration touches).
    void touch(int x, int y, vtime at, vtime hold, const std::string &why);
    void key_down(int key, vtime at);
    void key_up(int key, vtime at);
    // Console text that reached the board's UART.
    void typed(const std::string &text, vtime at);
    // A byte the board sent on its console.
    void output(uint8_t byte, vtime at);

    // --- any thread ---
    enum class State { Idle, Recording, Stopped };
    struct Status {
        State state = State::Idle;
        vtime from = 0, to = 0;  // the recording's marks (to: while recording, the board's time)
        size_t inputs = 0;       // touches, key presses and console texts since power-on
        size_t tickets = 0;      // tickets seen since power-on
        bool full = false;       // the run has outgrown a scenario
    };
    // Begins a recording now (a new one if one was made before).
    void start();
    // Ends it now, and makes its scenario, which a later power-on leaves
    // as it is; false if no recording was going on.
    bool stop();
    Status status();
    // The scenario from power-on to the stop (or to now while recording);
    // false, with `why`, if there is no recording or the run outgrew it.
    bool scenario(std::string &out, std::string &why);

private:
    struct Item {
        enum Kind { Touch, Key, Send, Expect } kind;
        vtime at = 0;
        vtime end = 0;          // release; 0 while held
        int x = 0, y = 0;       // touch position, or key code in x
        int last_x = 0, last_y = 0;  // where a dragged touch was released
        std::string text;       // what was sent or is expected; why a touch was made
    };
    bool room(size_t text);     // mu_ held: false (and full) past the bounds
    void add(Item it);          // mu_ held
    void line_done(vtime at);   // mu_ held: a console line is complete
    bool render(std::string &out, std::string &why);  // mu_ held: the scenario to now_ or to_

    std::mutex mu_;
    std::vector<Item> items_;
    size_t text_bytes_ = 0;
    size_t inputs_ = 0, tickets_ = 0;
    bool full_ = false;
    long open_touch_ = -1;       // the touch item held now
    long open_key_[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    vtime now_ = 0;
    State state_ = State::Idle;
    vtime from_ = 0, to_ = 0;
    bool began_with_power_on_ = false;  // a reset came while recording
    // The stopped recording's scenario, or why there is none.
    bool stopped_ok_ = false;
    std::string stopped_text_, stopped_why_;
    // Console output being read: the current line, and the ticket it is in.
    std::string line_;
    bool line_too_long_ = false;
    std::string ticket_;
    bool in_ticket_ = false;
};

}  // namespace sim::frontend
