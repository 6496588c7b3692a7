// Scenario files: scripted runs of the kiosk on the emulated board, one step
// a line, each step checked against what the board does in virtual time.
// docs/scenarios.md describes the format; this is its parser and runner.
//
// A run starts from power-on. The runner drives the board only through the
// inputs a person has (console, touch panel, keypad) and judges it only by
// what a person sees (console text, panel picture, digit and LEDs), so a
// scenario is a test of the image as a whole, independent of its symbols
// (the calibration step alone looks at the frame buffer, to know when a mark
// is drawn while the panel may still be dark).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "evaluation_board.h"

namespace sim::scenario {

enum class Op {
    Calibrate,   // play the operator at the touch calibration
    Setup,       // answer the console set-up dialog
    Send,        // bytes to the console
    Expect,      // console text, a substring
    ExpectRegex, // console text, an ECMAScript regular expression
    Touch,       // touch (x, y) for a time
    Key,         // one key stroke
    Type,        // several key strokes
    Wait,        // let virtual time pass
    Digit,       // the seven-segment digit shows a glyph for a span
    Led,         // LEDs lit or dark for a span
    Screenshot,  // write the panel as a PNG
    Screen,      // compare the panel with a PNG
};

struct Step {
    int line = 0;
    std::string text;  // the line as written, without comment and blanks around
    Op op = Op::Wait;
    std::string str;   // Send/Expect text, regex, keys, glyph, file
    std::string mask;  // Screen: mask file ("" = none)
    int x = 0, y = 0;  // Touch position; Led: selector (1 left, 2 right, 3 both), y = lit
    int tolerance = 0;         // Screen: per-pixel difference allowed (PNG values 0-255)
    unsigned max_pixels = 0;   // Screen: differing pixels allowed
    vtime hold = 0;    // Touch/Key/Type hold; Digit/Led span ("for")
    vtime gap = 0;     // Touch/Key/Type: released time after each stroke
    vtime within = 0;  // time-out
    int clock[7] = {}; // Setup: hour, minute, second, day of month, day of week, month, year
};

struct Script {
    std::string name;  // file name, for messages
    std::vector<Step> steps;
};

// Parses a scenario; false with `error` ("name:line: what") on the first bad line.
bool parse(const std::string &text, const std::string &name, Script &out, std::string &error);
bool load(const std::string &path, Script &out, std::string &error);

// The operator's start-up steps, shared with whoever automates them.
struct CalibrationMark {
    unsigned x, y;  // a pixel of the mark that shows ink while it is drawn
};
// The three marks in the order the driver asks for them: top-left corner,
// bottom-right corner, the cross in the middle.
const std::vector<CalibrationMark> &calibration_marks();
// The seven answer lines of the set-up dialog (each ended by "\n").
std::string setup_answers(const int clock[7]);

struct RunOptions {
    std::string base_dir = ".";  // reference pictures and masks are found here
    std::string out_dir = ".";   // screenshots and diff images are written here
    std::function<void(const std::string &)> log;   // one line per step
    std::function<void(uint8_t)> console;           // every byte the board sends
    // How the board runs a slice (a debugger may stand in); default run_until.
    std::function<StopReason(vtime until)> run;
    // A screen comparison that fails writes what the panel shows at the end
    // of its wait over the reference picture, and passes.
    bool update = false;
};

struct Result {
    bool ok = true;
    int line = 0;         // the failed step's line
    std::string message;  // "name:line: step: what was seen instead"
    std::string diff_image;  // written for a failed screen comparison
};

class Runner {
public:
    Runner(Board &m, RunOptions opts);
    Result run(const Script &s);

    const std::string &console() const { return console_; }

private:
    bool step(const Step &s, std::string &why);
    // Runs the board until `until`; false (with `why`) if it faulted or halted.
    bool advance(vtime until, std::string &why);
    // Runs until `ready` holds, checking every millisecond, up to `timeout`.
    bool wait_until(const std::function<bool()> &ready, vtime timeout, std::string &why);
    bool stroke(int key, vtime hold, vtime gap, std::string &why);
    bool calibrate(const Step &s, std::string &why);
    bool setup(const Step &s, std::string &why);
    bool expect(const Step &s, std::string &why);
    bool span(const Step &s, std::string &why);
    bool screen(const Step &s, std::string &why, std::string &diff);
    std::string out_path(const std::string &file) const;
    std::string in_path(const std::string &file) const;
    std::string console_tail() const;

    Board &m_;
    RunOptions opts_;
    std::string console_;
    size_t cursor_ = 0;  // console text before here is spent by earlier expectations
};

}  // namespace sim::scenario
