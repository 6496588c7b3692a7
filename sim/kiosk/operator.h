// The operator at the kiosk's power-up, as the image asks for them: the touch
// calibration's three marks on the LCD, then the console set-up dialog's
// seven questions. Front-ends (kiosk-sim, the scenario runner, the test
// harness) play the operator with these steppers between their own run
// slices; each keeps its own time-outs and messages.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "evaluation_board.h"
#include "screen.h"

namespace sim::kiosk {

// --- the set-up dialog ------------------------------------------------------

// The answers, in the order the dialog asks for them.
struct SetupClock {
    int hour = 0, min = 0, sec = 0;
    int mday = 1;
    int wday = 1;  // 1 = Monday ... 7 = Sunday
    int mon = 1;
    int year = 0;  // two digits

    // A calendar time as the dialog takes it.
    static SetupClock from(const std::tm &t);
    // The i-th answer (0 = the hour ... 6 = the year).
    int answer(unsigned i) const;
};

constexpr unsigned kSetupQuestions = 7;
// Each prompt ends the line the dialog waits on; the console has no echo,
// and each answer is read as one line.
extern const std::array<const char *, kSetupQuestions> kSetupPrompts;
// The dialog's last line: everything after it on the console is tickets.
extern const char kSetupDone[];
// All seven answers, each ended by "\n", to be typed at the first prompt.
std::string setup_answers(const SetupClock &c);

// Answers the dialog prompt by prompt, as a person at a terminal does.
class SetupDialog {
public:
    // The question whose prompt has appeared on `console` since the last
    // one returned, or none yet. Each prompt is returned once.
    std::optional<unsigned> next_prompt(const std::string &console);
    bool done() const { return asked_ == kSetupQuestions; }

private:
    unsigned asked_ = 0;
    size_t seen_ = 0;  // console text before here holds the prompts already returned
};

// --- the touch calibration --------------------------------------------------

struct CalibrationMark {
    unsigned x, y;     // a pixel of the mark that shows ink while it is drawn
    const char *name;  // "top-left corner", ...
};
// The three marks in the order the driver asks for them: top-left corner,
// bottom-right corner, the cross in the middle.
const std::array<CalibrationMark, 3> &calibration_marks();

// As long as a person's tap.
constexpr vtime kCalibrationTouch = 100'000'000'000;  // 100 ms

// Touches each mark once the driver has drawn it, and moves on to the next
// once the driver has erased it (it took the touch). It only looks and
// touches: the caller runs the board between steps and keeps the time-outs.
class CalibrationWalk {
public:
    enum class Event {
        None,     // nothing changed
        Touched,  // mark() has just been drawn and touched
        Taken,    // the driver erased the last mark touched
        Done,     // every mark taken
    };

    // The three marks, each touched exactly where it is drawn, so that the
    // calibration passes.
    explicit CalibrationWalk(vtime hold = kCalibrationTouch);
    // One mark, touched at (x, y): a touch beside a mark, as a test of the
    // driver's checks wants it.
    CalibrationWalk(const CalibrationMark &mark, int x, int y, vtime hold = kCalibrationTouch);

    // Looks at the frame buffer now and acts on what it shows: a mark that
    // has appeared is touched, an erased one makes the next one awaited.
    // Throws std::out_of_range if the image has no frame buffer.
    Event step(Board &m);

    bool done() const { return next_ == count_; }
    // The mark awaited now (the last one once done).
    const CalibrationMark &mark() const { return aims_[next_ < count_ ? next_ : count_ - 1].mark; }
    // True while the mark awaited has been touched and its erasure is awaited.
    bool touched() const { return touched_; }
    // The virtual time at which the present wait began (the first step's
    // time for the first mark).
    vtime since() const { return since_; }

private:
    struct Aim {
        CalibrationMark mark;
        int x, y;  // where to touch
    };
    std::array<Aim, 3> aims_{};
    size_t count_ = 0, next_ = 0;
    vtime hold_;
    bool touched_ = false;
    bool started_ = false;
    vtime since_ = 0;
    std::optional<FrameBuffer> fb_;
};

}  // namespace sim::kiosk
