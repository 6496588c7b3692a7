// One line on a terminal that a long run rewrites as it goes ("\r"): how far
// it is, how fast it goes and how long it still needs. Quiet when stderr is
// not a terminal (a log, CTest), so that no log fills with half lines. The
// host clock only paces the redraws (four a second); it never reaches the
// run, whose time stays virtual.
#pragma once

#include <chrono>
#include <string>

namespace sim::frontend {

class ProgressLine {
public:
    // `what`: the run's name ("soak"); `unit`: what is counted ("virtual s",
    // "inputs"), `total` of it, shown with `decimals` decimals. `on`: drawn at
    // all (default: stderr is a terminal).
    ProgressLine(std::string what, std::string unit, double total, int decimals, bool on);
    ProgressLine(std::string what, std::string unit, double total, int decimals);
    ~ProgressLine();  // clears the line
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    // `done` of the total so far; redrawn at most four times a second.
    void update(double done);
    // Erases the line (before other output on the terminal); the next
    // update draws it again.
    void clear();

    // The line's text, from what is done after `elapsed_s` host seconds:
    // "soak: 1200.0 of 7200.0 virtual s (17 %), 40.0 virtual s/s, about 2 min 30 s left".
    static std::string text(const std::string &what, const std::string &unit, double done, double total,
                            int decimals, double elapsed_s);

private:
    using Clock = std::chrono::steady_clock;
    std::string what_, unit_;
    double total_;
    int decimals_;
    bool on_;
    bool shown_ = false;
    Clock::time_point start_ = Clock::now(), last_{};
};

}  // namespace sim::frontend
