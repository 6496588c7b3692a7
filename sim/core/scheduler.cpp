#include "scheduler.h"

#include <algorithm>

namespace sim {

void Scheduler::reschedule()
{
    vtime earliest = kNever;
    for (size_t i = 0; i < devices_.size(); ++i) {
        state_.next[i] = devices_[i]->next_event();
        earliest = std::min(earliest, state_.next[i]);
    }
    state_.earliest = earliest;
}

void Scheduler::reschedule_after_read(size_t index)
{
    const vtime was = state_.next[index];
    const vtime now = devices_[index]->next_event();
    state_.next[index] = now;
    if (now <= state_.earliest) {
        state_.earliest = now;
    } else if (was <= state_.earliest) {
        state_.earliest = *std::min_element(state_.next.begin(), state_.next.end());
    }
}

void Scheduler::advance_due(vtime now)
{
    for (Device *d : devices_)
        if (d->next_event() <= now) d->advance();
    reschedule();
}

void Scheduler::advance_all()
{
    for (Device *d : devices_) d->advance();
}

void Scheduler::clocks_changed()
{
    for (Device *d : devices_) d->clocks_changed();
    reschedule();
}

}  // namespace sim
