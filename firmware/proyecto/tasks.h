// The kiosk's eight periodic tasks, in the slot order in which main creates
// them (which is also their dispatch order on a tick where several are due),
// with their periods in kernel ticks of 10 ms.
//
// Every task is a step function without arguments or result. Its first call,
// made inside create_task before the tick starts, only leaves its start-up
// state; every later call performs one short step and returns.
#pragma once

#include "common_types.h"

// Periods, in ticks.
constexpr uint32 INPUT_TASK_PERIOD   = 5;    // 50 ms: touch, plate keypad, coins
constexpr uint32 MAIN_TASK_PERIOD    = 10;   // 100 ms: one pass of the transaction
constexpr uint32 OUTPUT_TASK_PERIOD  = 10;   // 100 ms: change signal, clock, tickets
constexpr uint32 DELIVER_TASK_PERIOD = 200;  // 2 s: storing new registrations

extern "C" {

// Slots 0-2, every INPUT_TASK_PERIOD ticks.
void tsScanTask(void);
void keypad_task(void);
void coinsAcceptorTask(void);

// Slot 3, every MAIN_TASK_PERIOD ticks: the customer transaction.
void mainTask(void);

// Slots 4-6, every OUTPUT_TASK_PERIOD ticks.
void coinsMoverTask(void);
void clockTask(void);
void ticketPrinterTask(void);

// Slot 7, every DELIVER_TASK_PERIOD ticks.
void deliver_entry_task(void);

}  // extern "C"
