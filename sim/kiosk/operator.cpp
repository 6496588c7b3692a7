/*
 * Plays the person at power-up with two independent steppers that the caller polls. SetupDialog
 * searches the console text for the next prompt and returns its index, which SetupClock::answer
 * turns into the number to type. CalibrationWalk watches one pixel per mark, touches when it shows
 * ink and moves on when the ink is gone. Neither runs the board, so virtual time must pass between
 * calls.
 */
#include "operator.h"

#include <cstring>

#include "ts.h"

namespace sim::kiosk {

SetupClock SetupClock::from(const std::tm &t)
{
    SetupClock c;
    c.hour = t.tm_hour;
    c.min = t.tm_min;
    c.sec = t.tm_sec;
    c.mday = t.tm_mday;
    // Sunday gives (0 + 6) % 7 + 1 = 7 and Monday (1 + 6) % 7 + 1 = 1.
    c.wday = (t.tm_wday + 6) % 7 + 1;  // tm counts from Sunday = 0
    c.mon = t.tm_mon + 1;
    // tm_year counts from 1900: 2013 is stored as 113 and becomes 13.
    c.year = t.tm_year % 100;
    return c;
}

int SetupClock::answer(unsigned i) const
{
    const int v[kSetupQuestions] = {hour, min, sec, mday, wday, mon, year};
    return i < kSetupQuestions ? v[i] : 0;
}

const std::array<const char *, kSetupQuestions> kSetupPrompts = {
    "* Hour <= ", "* Minute <= ", "* Second <= ", "* Day of month <= ",
    "* Day of week <= ", "* Month <= ", "* Year <= "};

const char kSetupDone[] = "*-- Setup configuration completed --*\n";

std::string setup_answers(const SetupClock &c)
{
    std::string s;
    for (unsigned i = 0; i < kSetupQuestions; ++i) s += std::to_string(c.answer(i)) + "\n";
    return s;
}

std::optional<unsigned> SetupDialog::next_prompt(const std::string &console)
{
    if (done()) return std::nullopt;
    const char *prompt = kSetupPrompts[asked_];
    // The search starts at an offset kept from earlier calls, so the caller must pass the whole
    // console text so far, not just the new part. A half-printed prompt is not found and leaves
    // the state alone; a later call finds it whole.
    size_t at = console.find(prompt, seen_);
    if (at == std::string::npos) return std::nullopt;
    seen_ = at + std::strlen(prompt);
    return asked_++;
}

const std::array<CalibrationMark, 3> &calibration_marks()
{
    static const std::array<CalibrationMark, 3> marks = {{
        {0, 0, "top-left corner"}, {319, 239, "bottom-right corner"}, {160, 120, "cross"}}};
    return marks;
}

CalibrationWalk::CalibrationWalk(vtime hold) : count_(3), hold_(hold)
{
    for (size_t i = 0; i < count_; ++i) {
        const CalibrationMark &mk = calibration_marks()[i];
        aims_[i] = {mk, static_cast<int>(mk.x), static_cast<int>(mk.y)};
    }
}

CalibrationWalk::CalibrationWalk(const CalibrationMark &mark, int x, int y, vtime hold)
    : count_(1), hold_(hold)
{
    aims_[0] = {mark, x, y};
}

CalibrationWalk::Event CalibrationWalk::step(Board &m)
{
    // The frame buffer is bound to the board of the first step, so one walk must stay with one
    // board.
    if (!fb_) fb_.emplace(m);
    if (!started_) {
        started_ = true;
        since_ = m.now();
    }
    // The driver may erase one mark and draw the next between two looks:
    // both are acted on at once, as a person who sees both would.
    Event ev = Event::None;
    while (!done()) {
        const Aim &a = aims_[next_];
        bool ink = fb_->level(a.mark.x, a.mark.y) != 0;
        if (!touched_ && ink) {
            m.inputs().touch(a.x, a.y, hold_);
            touched_ = true;
            since_ = m.now();
            return Event::Touched;  // its erasure takes time
        }
        if (!touched_ || ink) break;
        touched_ = false;
        since_ = m.now();
        ++next_;
        ev = Event::Taken;
    }
    // Done is returned only by the step that sees the last mark erased; later steps return None
    // while done() stays true.
    return done() && ev == Event::Taken ? Event::Done : ev;
}

}  // namespace sim::kiosk
