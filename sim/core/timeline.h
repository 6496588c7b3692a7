// Inputs scheduled at virtual times (key presses, touches): kept in time
// order, events at the same time in the order they were scheduled.
#pragma once

#include <algorithm>
#include <type_traits>
#include <vector>

#include "device.h"
#include "vtime.h"

namespace sim {

template <typename T>
class Timeline {
    // Saved byte for byte: no padding, so the saved state is deterministic.
    static_assert(std::has_unique_object_representations_v<T>, "payload without padding");

public:
    void add(vtime when, const T &what)
    {
        Entry e{when, seq_++, what};
        auto pos = std::upper_bound(events_.begin(), events_.end(), e, [](const Entry &a, const Entry &b) {
            return a.when != b.when ? a.when < b.when : a.seq < b.seq;
        });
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

    void save(StateWriter &out) const
    {
        out.put(seq_);
        out.put(static_cast<uint64_t>(events_.size()));
        for (const Entry &e : events_) {
            out.put(e.when);
            out.put(e.seq);
            out.put(e.what);
        }
    }

    bool load(StateReader &in)
    {
        in.get(seq_);
        uint64_t n = 0;
        in.get(n);
        events_.clear();
        for (uint64_t i = 0; i < n && in.ok; ++i) {
            Entry e{};
            in.get(e.when);
            in.get(e.seq);
            in.get(e.what);
            events_.push_back(e);
        }
        return in.ok;
    }

private:
    struct Entry {
        vtime when;
        uint64_t seq;
        T what;
    };
    std::vector<Entry> events_;
    uint64_t seq_ = 0;
};

}  // namespace sim
