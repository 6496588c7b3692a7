// Test probes linked into firmware_test.elf only: tasks that record when
// they run, so that tests can watch the kernel from outside.
#include "common_types.h"
#include "kernelcoop.h"

extern "C" {

// Every probe call appends its id here; the initialisation call (the first
// one, made inside create_task) appends id + 100 together with the state of
// the slot that create_task has just filled.
constexpr uint32 PROBE_LOG_SIZE = 256;
__attribute__((used)) volatile uint8 probe_log[PROBE_LOG_SIZE];
__attribute__((used)) volatile uint32 probe_log_len;
__attribute__((used)) volatile uint32 probe_runs[11];
__attribute__((used)) volatile uint32 probe_init_slot_state[11][3];  // period, ticks, ready
// Busy-wait length (loop passes) of probe_task_0 on each of its runs.
__attribute__((used)) volatile uint32 probe_spin;

static void probe_record(uint32 id)
{
    if (probe_log_len < PROBE_LOG_SIZE) probe_log[probe_log_len++] = static_cast<uint8>(id);
}

// The slot whose pfunction is f: where create_task put it.
static void probe_note_init(uint32 id, void (*f)(void))
{
    for (uint32 i = 0; i < MAX_TASKS; ++i) {
        if (tasks[i].pfunction == f) {
            probe_init_slot_state[id][0] = tasks[i].period;
            probe_init_slot_state[id][1] = tasks[i].ticks;
            probe_init_slot_state[id][2] = tasks[i].ready;
        }
    }
}

#define PROBE_TASK(n)                                                   \
    __attribute__((used, noinline)) void probe_task_##n(void)           \
    {                                                                   \
        static boolean init = TRUE;                                     \
        if (init) {                                                     \
            init = FALSE;                                               \
            probe_note_init(n, probe_task_##n);                         \
            probe_record(100 + n);                                      \
            return;                                                     \
        }                                                               \
        probe_runs[n] = probe_runs[n] + 1;                              \
        probe_record(n);                                                \
        for (volatile uint32 i = 0; n == 0 && i < probe_spin; i = i + 1) \
            ;                                                           \
    }

PROBE_TASK(0)
PROBE_TASK(1)
PROBE_TASK(2)
PROBE_TASK(3)
PROBE_TASK(4)
PROBE_TASK(5)
PROBE_TASK(6)
PROBE_TASK(7)
PROBE_TASK(8)
PROBE_TASK(9)
PROBE_TASK(10)

}  // extern "C"

// --- Drawing probes (widget tests) ------------------------------------------
// The harness passes at most four arguments in registers; the drawing
// operations with more (lcd_print_p, plot_price, lcd_draw_hline) are called
// through this trampoline with their arguments as words in memory.
extern "C" {

__attribute__((used, noinline)) void probe_call6(uint32 fn, const uint32 *args)
{
    auto f = reinterpret_cast<void (*)(uint32, uint32, uint32, uint32, uint32, uint32)>(fn);
    f(args[0], args[1], args[2], args[3], args[4], args[5]);
}

}  // extern "C"
// --- end of drawing probes ---------------------------------------------------
