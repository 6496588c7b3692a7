// A model's hook (a byte sent, a pin that changed) with any number of
// subscribers: the board's wiring, a front-end, a test, all at once.
//
// Subscribers are called in the order they subscribed. One may subscribe or
// unsubscribe (itself or another) while it is being called: one taken away
// is not called again, one added is first called at the next emission. The
// slots live in a deque, so that adding one during an emission never moves
// the function being run; GCC's std::function keeps the usual small captures
// (a pointer or two) without allocating.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

namespace sim {

template <class... Args> class Signal {
public:
    using Id = uint32_t;  // 0 is never a subscription

    Signal() = default;
    // Subscribers capture the objects they were made for: a copy would call
    // them from somewhere else.
    Signal(const Signal &) = delete;
    Signal &operator=(const Signal &) = delete;

    template <class F> Id subscribe(F &&f)
    {
        slots_.push_back({++last_, std::function<void(Args...)>(std::forward<F>(f))});
        return last_;
    }

    // Unknown or already removed ids are ignored.
    void unsubscribe(Id id)
    {
        for (Slot &s : slots_)
            if (s.id == id && s.fn) {
                s.fn = nullptr;
                dead_ = true;
            }
        if (depth_ == 0) sweep();
    }

    void operator()(Args... args)
    {
        struct Depth {
            Signal &s;
            Depth(Signal &sig) : s(sig) { ++s.depth_; }
            ~Depth()
            {
                if (--s.depth_ == 0) s.sweep();
            }
        } depth(*this);
        const size_t n = slots_.size();
        for (size_t i = 0; i < n; ++i)
            if (slots_[i].fn) slots_[i].fn(args...);
    }

    size_t size() const
    {
        size_t n = 0;
        for (const Slot &s : slots_) n += s.fn ? 1 : 0;
        return n;
    }
    bool empty() const { return size() == 0; }

private:
    struct Slot {
        Id id;
        std::function<void(Args...)> fn;
    };
    void sweep()
    {
        if (!dead_) return;
        slots_.erase(std::remove_if(slots_.begin(), slots_.end(), [](const Slot &s) { return !s.fn; }),
                     slots_.end());
        dead_ = false;
    }

    std::deque<Slot> slots_;
    Id last_ = 0;
    unsigned depth_ = 0;
    bool dead_ = false;
};

}  // namespace sim
