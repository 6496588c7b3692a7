// The firmware's main loop as the emulator's tools watch it: the dispatcher
// that runs the released tasks, the task table it walks, and the task that
// runs the transactions.
#pragma once

#include "evaluation_board.h"
#include "profile.h"

namespace sim::kiosk {

// The firmware's own spellings.
constexpr const char *kDispatcher = "dispacher";
constexpr const char *kTaskTable = "tasks";        // task_t[MAX_TASKS]
constexpr const char *kTransactionTask = "mainTask";

// The task table for the profiler: the dispatcher's code and the step
// function of every slot, read from the image's symbols and its debug
// information (the slot's layout). Throws std::out_of_range or
// std::runtime_error naming what the image lacks.
TaskMap task_map(const Board &m);

}  // namespace sim::kiosk
