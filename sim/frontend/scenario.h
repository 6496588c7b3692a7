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
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "evaluation_board.h"
#include "operator.h"
#include "png.h"

namespace re2 {
class RE2;
}

namespace sim::scenario {

// One struct per step, with only what that step has.
namespace op {
struct Calibrate {  // play the operator at the touch calibration
    vtime within = 0;  // for each mark to come, and to go once touched
};
struct Setup {  // answer the console set-up dialog
    kiosk::SetupClock clock;
    vtime within = 0;
};
struct Send {  // bytes to the console
    std::string text;
};
struct Expect {  // console text: a substring, or an RE2 regular expression
    std::string text;
    bool regex = false;
    vtime within = 0;
};
struct Touch {  // touch (x, y) for a time
    int x = 0, y = 0;
    vtime hold = 0, gap = 0;  // gap: released time after it
};
struct Keys {  // key strokes (key, coin, type): codes 0-15 as 0-9, A-F
    std::string keys;
    vtime hold = 0, gap = 0;  // per stroke
};
struct Wait {  // let virtual time pass
    vtime span = 0;
};
struct Digit {  // the seven-segment digit shows a glyph for a span
    std::string glyph;  // as SevenSegment::decode names it
    vtime hold = 0, within = 0;
};
struct Led {  // LEDs lit or dark for a span
    int which = 0;  // Leds::kLeft, kRight or kBoth
    bool lit = false;
    vtime hold = 0, within = 0;
};
struct Screenshot {  // write the panel as a PNG
    std::string file;
};
struct Screen {  // compare the panel with a PNG
    std::string file;
    std::string mask;           // "" = none
    int tolerance = 0;          // per-pixel difference allowed (PNG values 0-255)
    unsigned max_pixels = 0;    // differing pixels allowed
    vtime within = 0;
};
}  // namespace op

using Op = std::variant<op::Calibrate, op::Setup, op::Send, op::Expect, op::Touch, op::Keys, op::Wait,
                        op::Digit, op::Led, op::Screenshot, op::Screen>;

struct Step {
    int line = 0;
    std::string text;  // the line as written, without comment and blanks around
    Op op;
};

struct Script {
    std::string name;  // file name, for messages
    std::vector<Step> steps;
};

// Parses a scenario; false with `error` ("name:line: what") on the first bad line.
bool parse(const std::string &text, const std::string &name, Script &out, std::string &error);
bool load(const std::string &path, Script &out, std::string &error);
// An expectation's expression; null (with `error`) if it is bad or too large.
std::unique_ptr<re2::RE2> compile_regex(const std::string &pattern, std::string &error);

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
    ~Runner();
    Runner(const Runner &) = delete;
    Runner &operator=(const Runner &) = delete;
    Result run(const Script &s);

    const std::string &console() const { return console_; }

private:
    struct Act;  // visits a step's op
    // Runs the board until `until`; false (with `why`) if it faulted or halted.
    bool advance(vtime until, std::string &why);
    // Runs until `ready` holds, checking every millisecond, up to `timeout`.
    bool wait_until(const std::function<bool()> &ready, vtime timeout, std::string &why);
    bool stroke(int key, vtime hold, vtime gap, std::string &why);
    bool calibrate(const op::Calibrate &s, std::string &why);
    bool setup(const op::Setup &s, std::string &why);
    bool expect(const op::Expect &s, std::string &why);
    // A state of the digit or the LEDs held over a span (see scenario.cpp).
    struct Span;
    bool span(const Span &s, vtime hold, vtime within, std::string &why);
    bool screenshot(const op::Screenshot &s, std::string &why);
    bool screen(const op::Screen &s, std::string &why, std::string &diff);
    bool load_reference(const op::Screen &s, GreyImage &ref, GreyImage &mask, bool &missing,
                        std::string &why) const;
    std::string report_difference(const op::Screen &s, const GreyImage &seen, const GreyImage &ref,
                                  const GreyImage &mask, const PictureComparison &cmp,
                                  std::string &diff_path) const;
    std::string out_path(const std::string &file) const;
    std::string in_path(const std::string &file) const;
    std::string console_tail() const;

    Board &m_;
    RunOptions opts_;
    uint32_t console_sub_ = 0;  // the subscription to the console's bytes
    std::string console_;
    size_t cursor_ = 0;  // console text before here is spent by earlier expectations
};

}  // namespace sim::scenario
