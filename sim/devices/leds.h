// The board's two user LEDs: left on PB9, right on PB10.
//
// Modelled: each LED is lit while its pin is an output (PCONB bit clear) and
// drives 0; the board wiring reports port B through port_b(). A time-stamped
// history of every change of the pair lets a test ask how long they were lit.
//
// Not modelled: brightness and the LEDs' own switching time.
//
// Readings chosen: a pin on its bus function (PCONB bit set) leaves its LED
// dark, whatever the data latch holds. The LEDs have no registers of their
// own (size 0: the board maps nothing for them). They power up dark; a board
// reset darkens them (port B returns to its bus functions) and keeps the
// history.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "device.h"

namespace sim {

class Leds : public Device {
public:
    // LED selector bits, as the firmware numbers them; ORed for both.
    static constexpr int kLeft = 1;
    static constexpr int kRight = 2;
    static constexpr int kBoth = kLeft | kRight;
    static constexpr unsigned kLeftPin = 9;
    static constexpr unsigned kRightPin = 10;

    struct Change {
        vtime when;
        bool left;
        bool right;
        template <class V> void visit_state(V &v)
        {
            v("when", when);
            v("left", left);
            v("right", right);
        }
    };
    // An interval during which the selected LEDs were all lit; `ended` is
    // false while they still are (then `end` is now).
    struct Span {
        vtime begin;
        vtime end;
        bool ended;
        vtime length() const { return end - begin; }
    };

    explicit Leds(DeviceHost &host);

    // Port B's pin levels and which of its pins are outputs.
    void port_b(uint32_t levels, uint32_t outputs);

    // True while every selected LED is lit.
    bool lit(int led) const;
    bool lit_at(int led, vtime t) const;
    const std::vector<Change> &history() const { return history_; }
    void clear_history() { history_.clear(); }
    // The first span at or after `from` during which the selected LEDs were
    // all lit (it begins at `from` if they were lit then).
    std::optional<Span> lit_span(int led, vtime from) const;
    // Its length, or 0 if there is none.
    vtime lit_for(int led, vtime from) const;

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, uint32_t value, unsigned width) override;
    void reset() override;
    void save(StateWriter &out) const override;
    bool load(StateReader &in) override;
    template <class V> void visit_state(V &v);

private:
    void set(bool left, bool right);
    static bool selected_lit(int led, bool left, bool right);

    bool left_ = false;
    bool right_ = false;
    // State before the first recorded change (also after clear_history()).
    bool first_left_ = false;
    bool first_right_ = false;
    std::vector<Change> history_;
};

}  // namespace sim
