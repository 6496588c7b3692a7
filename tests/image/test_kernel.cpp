// The cooperative kernel on the running image: its table driven by calls
// from the harness, and the real 100 Hz tick.
#include <vector>

#include "board.h"

namespace kiosk_test {
namespace {

constexpr uint32_t I_ISPC = 0x01E00024;
constexpr uint32_t kSlotSize = 16;  // pfunction, period, ticks, ready (+3 bytes of padding)
constexpr uint32_t MAX_TASKS = 10;

class Kernel : public ::testing::Test {
protected:
    Kernel() : b(Board::Options{test_firmware_path()}) {}

    uint32_t slot(uint32_t id, uint32_t field) { return b.read32(b.sym("tasks") + id * kSlotSize + field); }
    uint32_t pfunction(uint32_t id) { return slot(id, 0); }
    uint32_t period(uint32_t id) { return slot(id, 4); }
    uint32_t ticks(uint32_t id) { return slot(id, 8); }
    uint8_t ready(uint32_t id) { return b.m().core().read8(b.sym("tasks") + id * kSlotSize + 12); }
    uint32_t probe(int n) { return b.sym("probe_task_" + std::to_string(n)); }
    uint32_t create(int n, uint32_t per) { return b.call("create_task", {probe(n), per}); }
    void tick(int n = 1)
    {
        for (int i = 0; i < n; ++i) b.call_isr("scheduler");
    }
    std::vector<int> log()
    {
        std::vector<int> out;
        uint32_t len = b.read32("probe_log_len");
        for (uint32_t i = 0; i < len; ++i) out.push_back(b.m().core().read8(b.sym("probe_log") + i));
        return out;
    }
    void clear_log() { b.write32("probe_log_len", 0); }

    Board b;
};

// The table may hold anything at power-on: emptying a slot stores all four
// fields, and only that slot's.
TEST_F(Kernel, delete_task_and_scheduler_init_empty_slots_whatever_they_held)
{
    const uint32_t table = b.sym("tasks");
    auto fill = [&] {
        for (uint32_t a = table; a < table + MAX_TASKS * kSlotSize; a += 4) b.write32(a, 0xA5A5A5A5);
    };
    auto expect_empty = [&](uint32_t id, const char *after) {
        EXPECT_EQ(pfunction(id), 0u) << "slot " << id << " after " << after;
        EXPECT_EQ(period(id), 0u) << "slot " << id << " after " << after;
        EXPECT_EQ(ticks(id), 0u) << "slot " << id << " after " << after;
        EXPECT_EQ(ready(id), 0u) << "slot " << id << " after " << after;
    };
    fill();
    b.call("delete_task", {3});
    expect_empty(3, "delete_task(3)");
    for (uint32_t id : {2u, 4u}) EXPECT_EQ(period(id), 0xA5A5A5A5u) << "neighbour " << id << " written";
    fill();
    b.call("scheduler_init");
    for (uint32_t id = 0; id < MAX_TASKS; ++id) expect_empty(id, "scheduler_init");
}

TEST_F(Kernel, create_task_fills_slots_in_order_and_calls_each_task_once_inside)
{
    b.call("scheduler_init");
    for (int n = 0; n < 8; ++n) EXPECT_EQ(create(n, 5), static_cast<uint32_t>(n)) << "task " << n;
    for (uint32_t id = 0; id < 8; ++id) EXPECT_EQ(pfunction(id), probe(static_cast<int>(id)));
    EXPECT_EQ(pfunction(8), 0u);
    EXPECT_EQ(pfunction(9), 0u);
    // Only the initialisation calls so far, in creation order; each saw its
    // slot already filled with ticks 0 and ready FALSE.
    EXPECT_EQ(log(), (std::vector<int>{100, 101, 102, 103, 104, 105, 106, 107}));
    for (int n = 0; n < 8; ++n) {
        uint32_t st = b.sym("probe_init_slot_state") + static_cast<uint32_t>(n) * 12;
        EXPECT_EQ(b.read32(st), 5u) << "period seen by task " << n;
        EXPECT_EQ(b.read32(st + 4), 0u) << "ticks seen by task " << n;
        EXPECT_EQ(b.read32(st + 8), 0u) << "ready seen by task " << n;
    }
    // Free slots are skipped by the tick and by the dispatcher.
    tick(5);
    EXPECT_EQ(ticks(8), 0u);
    EXPECT_EQ(ready(9), 0u);
}

TEST_F(Kernel, a_full_table_is_reported_without_writing_or_calling)
{
    b.call("scheduler_init");
    for (int n = 0; n < 10; ++n) create(n, 7);
    clear_log();
    std::vector<uint8_t> before(MAX_TASKS * kSlotSize);
    b.m().core().read_mem(b.sym("tasks"), before.data(), before.size());
    EXPECT_EQ(create(10, 3), MAX_TASKS);
    std::vector<uint8_t> after(before.size());
    b.m().core().read_mem(b.sym("tasks"), after.data(), after.size());
    EXPECT_EQ(before, after);
    EXPECT_TRUE(log().empty()) << "the eleventh task was called";
    // Nothing beyond the table was touched either: the word after it.
    EXPECT_EQ(b.read32(b.sym("tasks") + MAX_TASKS * kSlotSize), 0u);
}

TEST_F(Kernel, the_kiosk_periods_release_together_and_dispatch_in_slot_order)
{
    b.call("scheduler_init");
    const uint32_t periods[8] = {5, 5, 5, 10, 10, 10, 10, 200};
    for (int n = 0; n < 8; ++n) create(n, periods[n]);
    clear_log();
    tick(10);
    for (uint32_t id = 0; id < 7; ++id) EXPECT_EQ(ready(id), 1) << "slot " << id;
    EXPECT_EQ(ready(7), 0);
    EXPECT_EQ(ticks(7), 10u);
    b.call("dispacher");
    EXPECT_EQ(log(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    for (uint32_t id = 0; id < 8; ++id) EXPECT_EQ(ready(id), 0) << "slot " << id;
    for (uint32_t id = 0; id < 8; ++id) EXPECT_LT(ticks(id), periods[id]) << "slot " << id;
}

TEST_F(Kernel, releases_collapse_and_period_one_runs_every_tick)
{
    b.call("scheduler_init");
    create(0, 1);
    create(1, 2);
    clear_log();
    tick(1);
    EXPECT_EQ(ready(0), 1);
    EXPECT_EQ(ready(1), 0);
    tick(3);  // slot 1 released twice (ticks 2 and 4) before any dispatch
    b.call("dispacher");
    EXPECT_EQ(log(), (std::vector<int>{0, 1}));
    b.call("dispacher");  // nothing released in between: nothing runs
    EXPECT_EQ(log().size(), 2u);
    tick(1);
    b.call("dispacher");
    EXPECT_EQ(log(), (std::vector<int>{0, 1, 0}));
}

TEST_F(Kernel, scheduler_acknowledges_first_even_with_an_empty_table)
{
    b.call("scheduler_init");
    b.m().bus().set_trace(true);
    tick(1);
    ASSERT_FALSE(b.m().bus().trace().empty());
    const auto &first = b.m().bus().trace().front();
    EXPECT_TRUE(first.write);
    EXPECT_EQ(first.addr, I_ISPC);
    EXPECT_EQ(first.value, 0x2000u);
    EXPECT_EQ(b.m().bus().trace().size(), 1u) << "the tick touches no other register";
}

// With the real timer-0 tick: a release that comes while the task itself
// runs is lost; one of a later slot is served in the same pass.
TEST_F(Kernel, a_tick_during_a_task_loses_its_own_release_but_serves_later_slots)
{
    b.call_and_stay("sys_init");
    b.call("timers_init");
    b.call("scheduler_init");
    create(0, 1);
    create(1, 2);
    clear_log();
    b.write32("probe_spin", 0);
    b.call("timer0_open_tick", {b.sym("scheduler"), 100});
    // After the first tick task 0 is ready and task 1 (period 2) is not; task
    // 0 then spins for about 15 ms, so the second tick comes while it runs.
    b.run_for(ms(11));
    ASSERT_EQ(ready(0), 1);
    ASSERT_EQ(ready(1), 0);
    b.write32("probe_spin", 140000);
    b.call("dispacher", {}, ms(200));
    EXPECT_EQ(log(), (std::vector<int>{0, 1}));
    EXPECT_EQ(ready(0), 0) << "the release made while task 0 ran survived";
}

// The real start-up: main opens the 100 Hz tick and sleeps and dispatches.
TEST_F(Kernel, the_tick_runs_periods_5_10_and_200_at_their_rates)
{
    ASSERT_TRUE(b.run_kiosk_start_up());
    b.call("scheduler_init");  // only the probes in the table
    b.call("create_task", {probe(0), 5});
    b.call("create_task", {probe(1), 10});
    b.call("create_task", {probe(2), 200});
    ASSERT_TRUE(b.run_to("sleep", ms(10)));
    b.run_for(sec(1) + ms(1));
    EXPECT_EQ(b.read32(b.sym("probe_runs") + 0), 20u);
    EXPECT_EQ(b.read32(b.sym("probe_runs") + 4), 10u);
    EXPECT_EQ(b.read32(b.sym("probe_runs") + 8), 0u);
    b.run_for(sec(1));
    EXPECT_EQ(b.read32(b.sym("probe_runs") + 8), 1u);
}

}  // namespace
}  // namespace kiosk_test
