// The kiosk's start-up end to end: the first pass of the transaction and
// the order in which the eight tasks are dispatched.
#include <map>

#include "kiosk_fixture.h"

namespace kiosk_test {
namespace {

using KioskStart = KioskTest;

TEST_F(KioskStart, the_first_pass_draws_the_spanish_welcome_screen_with_ten_free_places)
{
    b.boot_kiosk();
    EXPECT_FALSE(on_welcome_screen()) << "drawn before the tick started";
    vtime first = run_to_call("mainTask", sec(1));
    ASSERT_NE(first, kMissed);
    EXPECT_GE(first - b.tick_start(), ms(100));
    EXPECT_LT(first - b.tick_start(), ms(101));
    b.run_for(ms(20));
    EXPECT_EQ(headline(), "Pulse la pantalla");
    EXPECT_EQ(text_x2(24, 76, 17), "  para comenzar  ");
    EXPECT_EQ(text(67, 139, 21), "Plazas disponibles : ");
    EXPECT_EQ(text(236, 139, 2), "10");
    EXPECT_EQ(ink(104, 201, 42, 28), 15) << "ES is the language in use";
    EXPECT_EQ(ink(173, 201, 42, 28), 10) << "EN is not";
    EXPECT_EQ(places(), 10);
}

// Slot order on every tick on which several are due: the input tasks before
// mainTask, the output tasks after it, the registry task last.
TEST_F(KioskStart, tasks_are_dispatched_in_slot_order_on_ticks_of_5_10_and_200)
{
    b.boot_kiosk();
    const char *const names[8] = {"tsScanTask",     "keypad_task", "coinsAcceptorTask",
                                  "mainTask",       "coinsMoverTask", "clockTask",
                                  "ticketPrinterTask", "deliver_entry_task"};
    std::map<uint32_t, int> slot_of;
    for (int i = 0; i < 8; ++i) {
        slot_of[b.sym(names[i])] = i;
        b.m().core().add_breakpoint(b.sym(names[i]));
    }
    const long kTicks = 400;  // two releases of the registry task
    std::map<long, std::vector<int>> ran;
    vtime end = b.tick_start() + kTicks * ms(10) + ms(9);
    while (b.m().core().run_until(end) == sim::StopReason::Breakpoint)
        ran[(b.m().now() - b.tick_start()) / ms(10)].push_back(slot_of.at(b.m().core().pc()));
    for (int i = 0; i < 8; ++i) b.m().core().remove_breakpoint(b.sym(names[i]));

    for (long tick = 0; tick <= kTicks; ++tick) {
        std::vector<int> want;
        if (tick > 0 && tick % 5 == 0) want = {0, 1, 2};
        if (tick > 0 && tick % 10 == 0) want = {0, 1, 2, 3, 4, 5, 6};
        if (tick > 0 && tick % 200 == 0) want.push_back(7);
        EXPECT_EQ(ran[tick], want) << "tick " << tick;
    }
}

}  // namespace
}  // namespace kiosk_test
