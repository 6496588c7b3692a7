// Where the kiosk's processor time goes, by the exact instruction count and
// by the cycle estimate (cycles.h): per task step, per interrupt handler and
// per function, the length of every dispatch, and the load of each 100 ms of
// virtual time. Off unless a Profiler is attached to the machine; it only
// watches the translated blocks that run and never changes the run.
//
// A task step is everything from the entry of one of the task table's step
// functions until control is back in the dispatcher (its callees included,
// interrupts taken meanwhile not); a dispatch is the dispatcher from its
// entry to its return. The core is busy whenever it is not idling in the
// CLKCON idle state. The profiler knows nothing of the firmware: whoever
// does (sim/kiosk) hands it the TaskMap.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core.h"
#include "vtime.h"

namespace sim {

class Board;
class ElfImage;

struct ProfileAccount {
    uint64_t instructions = 0;
    uint64_t cycles = 0;  // estimate
    vtime busy = 0;       // instructions at the master clock
};

constexpr unsigned kMaxProfiledTasks = 10;

// The firmware's scheduler, as the profiler watches it.
struct TaskMap {
    std::string dispatcher_name;        // for the report
    uint32_t dispatcher_begin = 0;      // the dispatcher's code, [begin, end)
    uint32_t dispatcher_end = 0;
    // The step function of each task slot (0 for a free one), read again at
    // every dispatch: the table is filled at start-up, after profiling may
    // begin. Returns the number of slots read.
    std::function<unsigned(std::array<uint32_t, kMaxProfiledTasks> &)> read_slots;
};

class Profiler : public BlockObserver {
public:
    static constexpr vtime kWindow = 100'000'000'000;  // 100 ms
    static constexpr unsigned kMaxTasks = kMaxProfiledTasks;
    // Dispatch lengths: bucket k holds those below 2^k microseconds (the
    // last one everything longer).
    static constexpr unsigned kBuckets = 16;

    Profiler(Board &m, TaskMap tasks);

    // From the machine, for every translated block that runs: its start
    // address, instructions, estimated cycles, and the processor mode.
    void on_block(uint32_t addr, uint32_t instructions, uint32_t cycles, vtime start,
                  vtime ps_per_cycle, uint32_t mode) override;

    struct Task {
        std::string name;  // the step function
        ProfileAccount account;
        uint64_t steps = 0;
        vtime longest_step = 0;
        uint64_t longest_step_instructions = 0;
    };
    struct Window {
        uint64_t instructions = 0, cycles = 0;
    };

    const std::array<Task, kMaxTasks> &tasks() const { return tasks_; }
    unsigned task_count() const { return task_count_; }
    const std::map<std::string, ProfileAccount> &interrupts() const { return interrupts_; }
    const std::map<std::string, ProfileAccount> &functions() const { return functions_; }
    const std::array<uint64_t, kBuckets> &dispatch_histogram() const { return histogram_; }
    uint64_t dispatches() const { return dispatches_; }
    vtime longest_dispatch() const { return longest_dispatch_; }
    const std::vector<Window> &windows() const { return windows_; }
    const ProfileAccount &total() const { return total_; }
    vtime started() const { return started_; }

    // Busy share of one window by instructions and by the estimate (1 = the
    // whole 100 ms), at the master clock of the run.
    double window_load(const Window &w, bool estimate) const;

    // The report as text (cycles marked as estimates) and as JSON (the web
    // panel's bars: each task's share of the processor and its longest step).
    std::string text() const;
    std::string json() const;

private:
    void read_tasks();
    ProfileAccount &function_of(uint32_t addr);

    Board &m_;
    TaskMap map_;
    std::array<uint32_t, kMaxTasks> entries_{};
    std::array<Task, kMaxTasks> tasks_{};
    unsigned task_count_ = 0;

    bool in_dispatch_ = false;
    int task_ = -1;  // slot whose step is running
    vtime dispatch_start_ = 0, step_start_ = 0;
    uint64_t step_instructions_ = 0;
    bool in_interrupt_ = false;
    std::string interrupt_source_;
    std::string interrupt_handler_;
    ProfileAccount interrupt_now_;

    ProfileAccount total_, dispatcher_, other_;
    std::map<std::string, ProfileAccount> interrupts_;
    std::map<std::string, ProfileAccount> functions_;
    std::unordered_map<uint32_t, ProfileAccount *> function_by_block_;
    std::array<uint64_t, kBuckets> histogram_{};
    uint64_t dispatches_ = 0;
    vtime longest_dispatch_ = 0;
    std::vector<Window> windows_;
    vtime started_ = kNever, last_ = 0;
    vtime ps_per_cycle_ = 15625;
};

}  // namespace sim
