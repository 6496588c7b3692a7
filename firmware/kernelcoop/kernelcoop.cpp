#include "kernelcoop.h"

#include "s3c44b0x.h"

extern "C" {

task_t tasks[MAX_TASKS];

}  // extern "C"

namespace {

// The tick handler and the main loop share the table without a lock; each
// field goes through a volatile access so that every load and store happens
// where the code says, as one byte or word access.
volatile task_t& slot(uint32 id)
{
    return tasks[id];
}

}  // namespace

extern "C" {

void scheduler_init(void)
{
    for (uint32 id = 0; id < MAX_TASKS; ++id)
        delete_task(id);
}

uint32 create_task(void (*pfunction)(void), uint32 period)
{
    for (uint32 id = 0; id < MAX_TASKS; ++id) {
        volatile task_t& t = slot(id);
        if (t.pfunction == NULL) {
            t.pfunction = pfunction;
            t.period = period;
            t.ticks = 0;
            t.ready = FALSE;
            pfunction();  // the task's initialisation call
            return id;
        }
    }
    return MAX_TASKS;
}

void delete_task(uint32 id)
{
    if (id >= MAX_TASKS)
        return;
    volatile task_t& t = slot(id);
    t.pfunction = NULL;
    t.period = 0;
    t.ticks = 0;
    t.ready = FALSE;
}

// Entered with further interrupts masked, so it never nests. The tick is
// acknowledged before anything else so that a slow pass can never make the
// controller see the same tick twice.
__attribute__((interrupt("IRQ"))) void scheduler(void)
{
    reg32(I_ISPC) = BIT_TIMER0;
    for (uint32 id = 0; id < MAX_TASKS; ++id) {
        volatile task_t& t = slot(id);
        if (t.pfunction == NULL)
            continue;
        uint32 n = t.ticks + 1;
        if (n == t.period) {
            t.ticks = 0;
            t.ready = TRUE;
        } else {
            t.ticks = n;
        }
    }
}

// ready is cleared after the task returns: a release made while the task
// itself runs is absorbed, so it never runs twice in a row for one period.
void dispacher(void)
{
    for (uint32 id = 0; id < MAX_TASKS; ++id) {
        volatile task_t& t = slot(id);
        if (t.ready == TRUE) {
            t.pfunction();
            t.ready = FALSE;
        }
    }
}

}  // extern "C"
