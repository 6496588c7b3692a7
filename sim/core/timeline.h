// Inputs scheduled at virtual times (key presses, touches): kept in time
// order, events at the same time in the order they were scheduled.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "vtime.h"

namespace sim {

template <typename T>
class Timeline {
public:
    void add(vtime when, const T &what)
    {
        Entry e{when, seq_++, what};
        auto pos = std::upper_bound(events_.begin(), events_.end(), e, before);
        events_.insert(pos, e);
    }

    vtime next() const { return events_.empty() ? kNever : events_.front().when; }

    // Visits the events due by `now` in order, without taking them.
    template <typename F> void peek_due(vtime now, F &&f) const
    {
        for (const Entry &e : events_) {
            if (e.when > now) break;
            f(e.what);
        }
    }

    // Applies the events due by `now` in order and drops them.
    template <typename F> void take_due(vtime now, F &&f)
    {
        size_t n = 0;
        while (n < events_.size() && events_[n].when <= now) f(events_[n++].what);
        events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(n));
    }

    // Saved state. T visits its own fields (or is an integer).
    template <class V> void visit_state(V &v)
    {
        v("seq", seq_);
        v("events", events_);
    }
    // After a load: the events in order, each numbered before the next
    // number, and every payload accepted by `valid`.
    template <typename F> bool consistent(F &&valid) const
    {
        for (size_t i = 0; i < events_.size(); ++i) {
            if (events_[i].seq >= seq_ || !valid(events_[i].what)) return false;
            if (i > 0 && !before(events_[i - 1], events_[i])) return false;
        }
        return true;
    }

private:
    struct Entry {
        vtime when;
        uint64_t seq;
        T what;
        template <class V> void visit_state(V &v)
        {
            v("when", when);
            v("seq", seq);
            v("what", what);
        }
    };
    static bool before(const Entry &a, const Entry &b)
    {
        return a.when != b.when ? a.when < b.when : a.seq < b.seq;
    }
    std::vector<Entry> events_;
    uint64_t seq_ = 0;
};

}  // namespace sim
