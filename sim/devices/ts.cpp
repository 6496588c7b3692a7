/*
 * Plays scheduled finger presses and releases into the signals a resistive panel shows the board.
 * Host calls put events on a timeline, and advance() applies those that are due, updating the
 * touch state and the detection line. port_e() records which measurement the board is driving, and
 * adc_input() answers from that pattern and the current touch. The detection line depends on both,
 * so a change of either one goes through drive_line().
 */
#include "ts.h"

#include <algorithm>

namespace sim {

namespace {
constexpr int kLastX = 319;
constexpr int kLastY = 239;
constexpr int kMaxReading = 1023;

int lerp_rounded(int at_0, int at_last, int pixel, int last)
{
    int num = (at_last - at_0) * pixel;
    // Integer division cuts toward zero, so the half added for rounding takes the sign of num. For
    // 900 to 110 at pixel 120 of 239: (-189600 - 239) / 478 = -397, giving 503.
    int q = (2 * num + (num >= 0 ? last : -last)) / (2 * last);  // to the nearest
    return std::clamp(at_0 + q, 0, kMaxReading);
}
}  // namespace

TouchPanel::TouchPanel(DeviceHost &host) : Device(host, "touch panel", kBase, kSize) { reset(); }

// ---- host API -------------------------------------------------------------

void TouchPanel::schedule(vtime at, const Event &e)
{
    // Applies what is already due before adding the new event, so that earlier events take effect
    // first.
    advance();
    events_.add(std::max(at, host().now()), e);
    advance();  // a time already reached applies at once
    host().reschedule();
}

void TouchPanel::press(int x, int y, vtime at)
{
    if (x < 0 || x > kLastX || y < 0 || y > kLastY)
        guest_error("touch outside the screen: clamped to its edge");
    schedule(at, {static_cast<int16_t>(std::clamp(x, 0, kLastX)),
                  static_cast<int16_t>(std::clamp(y, 0, kLastY)), true});
}

void TouchPanel::release(vtime at) { schedule(at, {0, 0, false}); }

void TouchPanel::touch(int x, int y, vtime duration, vtime at)
{
    // Fixed once, so that the release is measured from the real start even when `at` is 0 or
    // already past.
    vtime start = std::max(at, host().now());
    press(x, y, start);
    release(start + duration);
}

bool TouchPanel::touched() const
{
    bool down = down_;
    // Looks at due events without consuming them; the last one decides. Applying them stays with
    // advance(), which also drives the line.
    events_.peek_due(host().now(), [&](const Event &e) { down = e.down; });
    return down;
}

void TouchPanel::set_noise(unsigned amplitude, uint64_t seed)
{
    noise_ = amplitude;
    rng_ = seed;
}

uint16_t TouchPanel::raw_x(int x) const
{
    return static_cast<uint16_t>(lerp_rounded(map_.x_at_left, map_.x_at_right, x, kLastX));
}

uint16_t TouchPanel::raw_y(int y) const
{
    return static_cast<uint16_t>(lerp_rounded(map_.y_at_top, map_.y_at_bottom, y, kLastY));
}

// splitmix64: the same seed gives the same readings on every host.
uint16_t TouchPanel::noisy(uint16_t v)
{
    if (noise_ == 0) return v;
    rng_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = rng_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // An amplitude of 2 takes z modulo 5, so 0 to 4 becomes -2 to 2.
    int delta = static_cast<int>(z % (2 * noise_ + 1)) - static_cast<int>(noise_);
    return static_cast<uint16_t>(std::clamp(static_cast<int>(v) + delta, 0, kMaxReading));
}

// ---- board wiring ---------------------------------------------------------

void TouchPanel::port_e(uint32_t levels, uint32_t outputs)
{
    advance();
    bool driven = (outputs & kDrivePins.mask()) == kDrivePins.mask();
    pattern_ = driven ? static_cast<int>(kDrivePins.get(levels)) : -1;
    drive_line();
}

uint16_t TouchPanel::adc_input(unsigned ch)
{
    advance();
    // Input and pattern must match: input 1 gives x only under the x pattern, and any other
    // pairing falls through to the idle value.
    if (down_ && ch == kXInput && pattern_ == kMeasureX) return noisy(raw_x(x_));
    if (down_ && ch == kYInput && pattern_ == kMeasureY) return noisy(raw_y(y_));
    return idle_;
}

void TouchPanel::drive_line()
{
    bool level = !(down_ && pattern_ == kStandby);
    // Listeners hear changes only, so callers may call this freely after touching down_ or
    // pattern_.
    if (level == line_) return;
    line_ = level;
    on_detect(level);
}

// ---- registers: none --------------------------------------------------------

uint32_t TouchPanel::read(uint32_t, unsigned) { return 0; }
void TouchPanel::write(uint32_t, uint32_t, unsigned) {}

// ---- time step ------------------------------------------------------------

void TouchPanel::advance()
{
    events_.take_due(host().now(), [&](const Event &e) {
        down_ = e.down;
        // A release carries the position 0, 0, so it must not overwrite the last touch position.
        if (e.down) {
            x_ = e.x;
            y_ = e.y;
        }
        drive_line();  // every edge, even of a tap shorter than a step
    });
}

vtime TouchPanel::next_event() const { return events_.next(); }

// ---- reset ----------------------------------------------------------------

// The pattern is port E's, which reports it itself.
void TouchPanel::reset()
{
    line_ = down_ && pattern_ == kStandby;  // the opposite of the level: drive it again
    drive_line();
}

// ---- saved state ----------------------------------------------------------

template <class V> void TouchPanel::visit_state(V &v)
{
    v("map", map_);
    v("idle", idle_);
    v("noise", noise_);
    v("rng", rng_);
    v("pattern", pattern_);
    v("down", down_);
    v("x", x_);
    v("y", y_);
    v("line", line_);
    v("events", events_);
}

void TouchPanel::save(StateWriter &out) const { save_state(*this, out); }

bool TouchPanel::load(StateReader &in)
{
    // Releases pass this check as well, since their 0, 0 lies on the screen.
    auto on_screen = [](const Event &e) { return e.x >= 0 && e.x <= kLastX && e.y >= 0 && e.y <= kLastY; };
    if (!load_state(*this, in) || !events_.consistent(on_screen)) return in.ok = false;
    return true;
}

}  // namespace sim
