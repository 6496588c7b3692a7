#include "progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace sim::frontend {

namespace {

std::string number(double v, int decimals)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string duration(double s)
{
    long n = std::lround(s);
    char buf[48];
    if (n < 60) std::snprintf(buf, sizeof buf, "%ld s", n);
    else if (n < 3600) std::snprintf(buf, sizeof buf, "%ld min %02ld s", n / 60, n % 60);
    else std::snprintf(buf, sizeof buf, "%ld h %02ld min", n / 3600, n / 60 % 60);
    return buf;
}

}  // namespace

ProgressLine::ProgressLine(std::string what, std::string unit, double total, int decimals, bool on)
    : what_(std::move(what)), unit_(std::move(unit)), total_(total), decimals_(decimals), on_(on)
{
}

ProgressLine::ProgressLine(std::string what, std::string unit, double total, int decimals)
    : ProgressLine(std::move(what), std::move(unit), total, decimals, ::isatty(2) == 1)
{
}

ProgressLine::~ProgressLine() { clear(); }

std::string ProgressLine::text(const std::string &what, const std::string &unit, double done, double total,
                               int decimals, double elapsed_s)
{
    std::string s = what + ": " + number(done, decimals) + " of " + number(total, decimals) + " " + unit;
    if (total > 0) s += " (" + number(std::floor(100 * done / total), 0) + " %)";
    if (elapsed_s <= 0 || done <= 0) return s;
    double rate = done / elapsed_s;
    s += ", " + number(rate, rate < 10 ? 2 : 1) + " " + unit + "/s";
    if (total > done) s += ", about " + duration((total - done) / rate) + " left";
    return s;
}

void ProgressLine::update(double done)
{
    if (!on_) return;
    Clock::time_point now = Clock::now();
    // Paced even after a clear(), so that output between draws does not make it flicker.
    if (last_ != Clock::time_point{} && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    double elapsed = std::chrono::duration<double>(now - start_).count();
    // "\x1b[K" erases what a longer line before left; the cursor goes back
    // to the line's start, so that output this program does not see (a
    // library's own lines) writes over the line instead of after it.
    std::fprintf(stderr, "\r%s\x1b[K\r", text(what_, unit_, done, total_, decimals_, elapsed).c_str());
    std::fflush(stderr);
    shown_ = true;
}

void ProgressLine::clear()
{
    if (!shown_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace sim::frontend
