// The next events of virtual time: which of the board's models must next do
// something by itself (an interrupt, a byte leaving the UART), and when.
//
// Each model announces its next deadline through Device::next_event(); the
// scheduler keeps what each last announced and their minimum, so that an
// ordinary translated block costs the core one compare against next(). It
// does not own virtual time (the core's run state does) and never runs the
// core: it only advances models whose deadline has come.
#pragma once

#include <cstddef>
#include <vector>

#include "device.h"
#include "vtime.h"

namespace sim {

class Scheduler {
public:
    // Models in the order they are advanced; the index is the model's number.
    size_t add(Device *d)
    {
        devices_.push_back(d);
        state_.next.push_back(kNever);
        return devices_.size() - 1;
    }
    const std::vector<Device *> &devices() const { return devices_; }

    // The earliest deadline of any model, as last announced.
    vtime next() const { return state_.earliest; }

    // Asks every model again.
    void reschedule();
    // After a register read only the model read can have moved its own
    // deadline by itself; any other model it consulted can at most have
    // passed events of its own, which leaves its remembered deadline early,
    // never late, and an early one only costs one more look at a block
    // boundary. Writes reach other models through the board's wiring, so
    // they take the full reschedule().
    void reschedule_after_read(size_t index);
    // Every model whose deadline is at or before `now` advances; then all are asked again.
    void advance_due(vtime now);
    // Every model brings itself up to date (the clocks are about to change).
    void advance_all();
    // The clocks changed: every model re-bases its counts, then all are asked again.
    void clocks_changed();

    // What a snapshot keeps: the announced deadlines as they were, early
    // ones included, so that a restored run looks at the same block
    // boundaries as the first.
    struct State {
        std::vector<vtime> next;
        vtime earliest = kNever;
    };
    const State &state() const { return state_; }
    void set_state(const State &s) { state_ = s; }

private:
    std::vector<Device *> devices_;
    State state_;
};

}  // namespace sim
