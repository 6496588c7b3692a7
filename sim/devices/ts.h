// The resistive touch panel laid over the LCD: a board-level device without
// registers, seen through port E (its drive pins PE4-PE7), the detection
// pin PG2 and ADC inputs 0 and 1.
//
// Modelled: touches at screen positions (x 0-319 from the left, y 0-239
// from the top), begun and ended at virtual times the host schedules; the
// drive pattern on PE7-PE4 as port E shows it (port_e, fed by the ports
// model); what the ADC reads on its inputs 0 and 1; and the detection line
// (on_detect, wired to PG2).
// - Pattern 0x6 (PE5, PE6 high, PE4, PE7 low: x measurement): input 1 reads
//   the x of the touch.
// - Pattern 0x9 (PE4, PE7 high, PE5, PE6 low: y measurement): input 0 reads
//   the y of the touch, the reading growing from the bottom of the screen to
//   its top.
// - Pattern 0xB (PE4, PE5, PE7 high, PE6 low: stand-by): the detection line
//   is low while the panel is touched.
// Readings follow a linear map of the screen onto 0-1023 that is not the
// screen's own scale (set_map; the default gives x 80 at the left edge and
// 940 at the right, y 900 at the top and 110 at the bottom, rounded to the
// nearest count), with optional noise, deterministic from a seed (set_noise;
// off by default).
//
// Not modelled: the panel's resistance and settling (a reading is exact as
// soon as the pattern is driven), pressure, and two fingers at once.
//
// Readings chosen:
// - Without a touch, or with the panel not driven for the input read (any
//   other pattern, or a PE4-PE7 pin not an output), the inputs read the idle
//   value (set_idle; 0 by default), and the detection line is high.
// - Events scheduled for the same time apply in the order they were given;
//   a time already past applies at once. A press while touched moves the
//   touch.
// - The finger belongs to the person at the board: a board reset keeps the
//   touch and the schedule, and drives the detection line again.
#pragma once
#include <cstdint>
#include <vector>

#include "device.h"
#include "hooks.h"
#include "timeline.h"

namespace sim {

class TouchPanel : public Device {
public:
    static constexpr uint32_t kBase = 0;
    static constexpr uint32_t kSize = 0;
    // The drive lines: PE7-PE4 of port E, and the patterns the panel knows
    // on them (PE7 is bit 3).
    static constexpr RegField kDrivePins{4, 4};
    static constexpr uint8_t kMeasureX = 0x6;  // PE5, PE6 high
    static constexpr uint8_t kMeasureY = 0x9;  // PE4, PE7 high
    static constexpr uint8_t kStandby = 0xB;   // PE4, PE5, PE7 high
    static constexpr unsigned kXInput = 1;
    static constexpr unsigned kYInput = 0;

    // Raw reading = at_0 + (at_max - at_0) * pixel / (last pixel), rounded.
    struct Map {
        int x_at_left = 80;
        int x_at_right = 940;
        int y_at_top = 900;
        int y_at_bottom = 110;
        template <class V> void visit_state(V &v)
        {
            v("x_at_left", x_at_left);
            v("x_at_right", x_at_right);
            v("y_at_top", y_at_top);
            v("y_at_bottom", y_at_bottom);
        }
    };

    explicit TouchPanel(DeviceHost &host);

    // Host API. `at` is an absolute virtual time (0: now).
    void press(int x, int y, vtime at = 0);
    void release(vtime at = 0);
    // Touched at (x, y) from `at` (0: now) for `duration`.
    void touch(int x, int y, vtime duration, vtime at = 0);
    bool touched() const;

    void set_map(const Map &m) { map_ = m; }
    const Map &map() const { return map_; }
    // Each reading is moved by a value drawn evenly from [-amplitude, amplitude].
    void set_noise(unsigned amplitude, uint64_t seed);
    void set_idle(uint16_t value) { idle_ = value; }
    // The reading the panel gives for a screen position (no noise).
    uint16_t raw_x(int x) const;
    uint16_t raw_y(int y) const;

    // Board wiring: port E's driven pins changed.
    void port_e(uint32_t levels, uint32_t outputs);
    // What ADC input `ch` reads now.
    uint16_t adc_input(unsigned ch);
    // Level of the detection line (false while touched in stand-by) whenever it changes.
    Signal<bool /*level*/> on_detect;
    // The drive pattern of PE7-PE4, or -1 while one of them is not an output.
    int pattern() const { return pattern_; }

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, uint32_t value, unsigned width) override;
    void advance() override;
    vtime next_event() const override;
    void reset() override;
    void save(StateWriter &out) const override;
    bool load(StateReader &in) override;
    template <class V> void visit_state(V &v);

private:
    struct Event {
        int16_t x, y;
        bool down;
        template <class V> void visit_state(V &v)
        {
            v("x", x);
            v("y", y);
            v("down", down);
        }
    };

    void schedule(vtime at, const Event &e);
    void drive_line();
    uint16_t noisy(uint16_t v);

    Map map_;
    uint16_t idle_ = 0;
    unsigned noise_ = 0;
    uint64_t rng_ = 0;
    int pattern_ = -1;
    bool down_ = false;
    int16_t x_ = 0, y_ = 0;
    bool line_ = true;
    Timeline<Event> events_;
};

}  // namespace sim
