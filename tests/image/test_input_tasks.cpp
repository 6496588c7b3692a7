// The input tasks, stepped every 50 ms as the kernel releases them: the
// touch scan (one message per touch, posted after the release with the
// position sampled at its start; short taps never hold the loop), the plate
// keypad (typing, F deleting, seven characters at most, one character per
// press) and the coin acceptor (keys C-F, one coin per press).
#include <vector>

#include "app_records.h"
#include "keypad.h"
#include "ts.h"

namespace kiosk_test {
namespace {

constexpr vtime kPeriod = ms(50);

class InputTasks : public ::testing::Test {
protected:
    void SetUp() override
    {
        b.call_and_stay("sys_init");
        b.call("timers_init");
        b.call("keypad_init");
        next = b.m().now() + kPeriod;
    }
    void calibrate()
    {
        b.start("ts_init");
        ASSERT_TRUE(b.calibrate_touch());
        ASSERT_TRUE(b.finish());
        b.call("ts_on");
        next = b.m().now() + kPeriod;
    }
    // One release of `task`, on the 50 ms grid; the time the step took.
    vtime step(const std::string &task)
    {
        if (b.m().now() < next) b.run_for(next - b.m().now());
        vtime t0 = b.m().now();
        b.call(task, {}, sec(10));
        vtime took = b.m().now() - t0;
        next += kPeriod;
        while (next <= b.m().now()) next += kPeriod;  // periods missed collapse into one call
        return took;
    }
    void steps(const std::string &task, int n)
    {
        for (int i = 0; i < n; ++i) step(task);
    }
    // A key held for `held`, pressed 10 ms before the next step, and steps
    // until well after its release.
    void press(const std::string &task, int key, vtime held = ms(120))
    {
        b.m().keypad().tap(key, held, next - ms(10));
        steps(task, static_cast<int>(held / kPeriod) + 3);
    }
    std::string text() { return rd_text(b, "keypad_text_mbox", rec::kKbText); }
    int counter() { return rd8(b, "keypad_text_mbox", rec::kKbCounter); }
    int kb_flag() { return rd8(b, "keypad_text_mbox", rec::kKbFlag); }
    void clear_kb_flag() { wr8(b, "keypad_text_mbox", rec::kKbFlag, 0); }
    int coin_flag() { return rd8(b, "coinAcceptorMsg", 1); }
    int coin_cents() { return rd8(b, "coinAcceptorMsg", 0); }
    // Plate entry opened as the option actions open it, after the task's
    // creation call (made, as in main, while can_write is FALSE).
    void open_plate_entry()
    {
        b.call("keypad_task");
        wr8(b, "keypad_text_mbox", rec::kKbCanWrite, 1);
        b.call("initialize_keypad_text_buffer");
        steps("keypad_task", 2);  // idle, then watching the keypad
    }

    Board b;
    vtime next = 0;
};

TEST_F(InputTasks, a_touch_is_posted_once_after_its_release_with_its_first_position)
{
    calibrate();
    b.call("tsScanTask");  // creation call
    // The finger slides to (x1, y1) 200 ms after it came down, well after
    // the sample (30 ms into the scan step, some 80 ms after the touch was
    // first seen).
    struct { int x0, y0, x1, y1; vtime held; } cases[] = {
        {160, 120, 20, 20, sec(2)},
        {0, 0, 300, 200, ms(400)},
        {319, 239, 160, 120, ms(250)},
        {104, 201, 104, 201, ms(150)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.x0 * 1000 + c.y0);
        wr8(b, "tsPressedMsg", 4, 0);
        vtime down = next - ms(10);
        b.m().touch().press(c.x0, c.y0, down);
        b.m().touch().press(c.x1, c.y1, down + ms(200));
        b.m().touch().release(down + c.held);
        step("tsScanTask");  // sees the touch
        EXPECT_EQ(rd8(b, "tsPressedMsg", 4), 0);
        step("tsScanTask");  // samples it and holds the loop until after the release
        vtime back = b.m().now();
        EXPECT_GE(back, down + c.held + ms(100));
        EXPECT_LT(back, down + c.held + ms(110));
        EXPECT_EQ(rd8(b, "tsPressedMsg", 4), 1);
        EXPECT_NEAR(rd16(b, "tsPressedMsg", 0), c.x0, 1);
        EXPECT_NEAR(rd16(b, "tsPressedMsg", 2), c.y0, 1);
        wr8(b, "tsPressedMsg", 4, 0);
        steps("tsScanTask", 5);
        EXPECT_EQ(rd8(b, "tsPressedMsg", 4), 0) << "one touch, one message";
    }
}

TEST_F(InputTasks, a_tap_over_before_its_scan_is_dropped_without_holding_the_loop)
{
    calibrate();
    b.call("tsScanTask");
    b.m().touch().touch(50, 50, ms(20), next - ms(5));
    step("tsScanTask");                         // sees it
    EXPECT_LT(step("tsScanTask"), ms(2));       // already gone: back at once
    EXPECT_EQ(rd8(b, "tsPressedMsg", 4), 0);
    steps("tsScanTask", 2);
    // The next touch is reported as usual.
    b.m().touch().touch(200, 100, ms(150), next - ms(10));
    steps("tsScanTask", 2);
    EXPECT_EQ(rd8(b, "tsPressedMsg", 4), 1);
    EXPECT_NEAR(rd16(b, "tsPressedMsg", 0), 200, 1);
}

TEST_F(InputTasks, plate_typing_fills_seven_places_and_F_deletes)
{
    open_plate_entry();
    EXPECT_EQ(text(), "_______");
    const int keys[] = {1, 2, 10, 3, 4, 11, 12};
    const char *after[] = {"1______", "12_____", "12A____", "12A3___", "12A34__", "12A34B_", "12A34BC"};
    for (int i = 0; i < 7; ++i) {
        clear_kb_flag();
        press("keypad_task", keys[i]);
        EXPECT_EQ(text(), after[i]);
        EXPECT_EQ(counter(), i + 1);
        EXPECT_EQ(kb_flag(), 1) << "key " << i;
    }
    // An eighth key other than F: nothing changes, no activity.
    for (int k : {5, 14, 0}) {
        clear_kb_flag();
        press("keypad_task", k);
        EXPECT_EQ(text(), "12A34BC");
        EXPECT_EQ(counter(), 7);
        EXPECT_EQ(kb_flag(), 0);
    }
    // F deletes from the full buffer, and on down to empty.
    const char *deleted[] = {"12A34B_", "12A34__", "12A3___", "12A____", "12_____", "1______", "_______"};
    for (int i = 0; i < 7; ++i) {
        clear_kb_flag();
        press("keypad_task", 15);
        EXPECT_EQ(text(), deleted[i]);
        EXPECT_EQ(counter(), 6 - i);
        EXPECT_EQ(kb_flag(), 1);
    }
    // F with nothing typed: counter stays 0, the text and the terminator as
    // they are, no activity.
    clear_kb_flag();
    press("keypad_task", 15);
    EXPECT_EQ(text(), "_______");
    EXPECT_EQ(counter(), 0);
    EXPECT_EQ(kb_flag(), 0);
    EXPECT_EQ(rd8(b, "keypad_text_mbox", rec::kKbText + 7), 0);
}

TEST_F(InputTasks, one_press_types_once_however_long_and_a_short_press_is_dropped)
{
    open_plate_entry();
    press("keypad_task", 7, sec(3));
    EXPECT_EQ(text(), "7______");
    // Released within the 50 ms before the scan: nothing is typed.
    b.m().keypad().tap(8, ms(20), next - ms(5));
    steps("keypad_task", 3);
    EXPECT_EQ(text(), "7______");
    // Two keys together: the lower code counts.
    b.m().keypad().tap(9, ms(120), next - ms(10));
    b.m().keypad().tap(4, ms(120), next - ms(10));
    steps("keypad_task", 5);
    EXPECT_EQ(text(), "74_____");
}

TEST_F(InputTasks, without_plate_entry_keys_type_nothing_and_activity_is_cleared)
{
    b.call("keypad_task");  // creation: can_write is FALSE
    b.call("initialize_keypad_text_buffer");
    wr8(b, "keypad_text_mbox", rec::kKbFlag, 1);
    steps("keypad_task", 2);
    EXPECT_EQ(kb_flag(), 0) << "the idle step clears the activity flag";
    for (int k : {1, 10, 11, 12, 15}) press("keypad_task", k);
    EXPECT_EQ(text(), "_______");
    EXPECT_EQ(counter(), 0);
}

TEST_F(InputTasks, coin_keys_post_their_value_once_per_press_and_other_keys_nothing)
{
    b.call("coinsAcceptorTask");
    struct { int key; int cents; } coins[] = {{12, 10}, {13, 20}, {14, 50}, {15, 100}};
    for (const auto &c : coins) {
        wr8(b, "coinAcceptorMsg", 1, 0);
        press("coinsAcceptorTask", c.key);
        EXPECT_EQ(coin_flag(), 1) << c.key;
        EXPECT_EQ(coin_cents(), c.cents) << c.key;
    }
    wr8(b, "coinAcceptorMsg", 1, 0);
    for (int k = 0; k <= 11; ++k) press("coinsAcceptorTask", k);
    EXPECT_EQ(coin_flag(), 0);
    EXPECT_EQ(coin_cents(), 100) << "the last coin's value stays";
    // Held 3 s: one coin. The flag is cleared by hand at the press, so a
    // second coin would raise it again.
    b.m().keypad().tap(13, sec(3), next - ms(10));
    steps("coinsAcceptorTask", 2);
    EXPECT_EQ(coin_cents(), 20);
    wr8(b, "coinAcceptorMsg", 1, 0);
    steps("coinsAcceptorTask", 62);
    EXPECT_EQ(coin_flag(), 0);
    // A press shorter than the 50 ms to the scan is no coin.
    b.m().keypad().tap(14, ms(20), next - ms(5));
    steps("coinsAcceptorTask", 3);
    EXPECT_EQ(coin_flag(), 0);
}

TEST_F(InputTasks, coin_and_plate_tasks_both_see_keys_C_to_F)
{
    open_plate_entry();
    b.call("coinsAcceptorTask");
    b.m().keypad().tap(12, ms(120), next - ms(10));
    for (int i = 0; i < 5; ++i) {
        step("keypad_task");
        next -= kPeriod;  // both on the same release, as the kernel runs them
        step("coinsAcceptorTask");
    }
    EXPECT_EQ(text(), "C______");
    EXPECT_EQ(coin_flag(), 1);
    EXPECT_EQ(coin_cents(), 10);
}

}  // namespace
}  // namespace kiosk_test
