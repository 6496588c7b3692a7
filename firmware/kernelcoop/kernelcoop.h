// Cooperative kernel: a fixed table of periodic tasks, released by the
// timer-0 tick and run to completion, in slot order, by the main loop.
#pragma once

#include "common_types.h"

constexpr uint32 MAX_TASKS     = 10;
constexpr uint32 TICKS_PER_SEC = 100;  // one tick = 10 ms

typedef struct {
    void (*pfunction)(void);  // task step; NULL marks a free slot
    uint32 period;            // release period, ticks
    uint32 ticks;             // ticks since the last release
    boolean ready;            // released and not yet run
} task_t;

#if defined(__arm__)
static_assert(sizeof(task_t) == 16, "slot layout seen by the test harness");
#endif

extern "C" {

extern task_t tasks[MAX_TASKS];

void scheduler_init(void);

// Fills the lowest free slot and makes the task's initialisation call.
// Returns the slot id, or MAX_TASKS (nothing stored, nothing called) when
// the table is full.
uint32 create_task(void (*pfunction)(void), uint32 period);

// Ids of MAX_TASKS and above are ignored.
void delete_task(uint32 id);

// The timer-0 interrupt handler: acknowledges the tick and releases tasks.
void scheduler(void);

void dispacher(void);

}  // extern "C"
