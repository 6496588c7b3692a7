// The transaction's time-outs at their exact virtual times, and the paths
// that end a transaction early: invalid plate, full car park, closed hours,
// touches and coins at the wrong moment.
#include "kiosk_fixture.h"

namespace kiosk_test {
namespace {

using KioskTimeout = KioskTest;

// The option screen goes back 10 s after it was entered, touches or not.
TEST_F(KioskTimeout, option_screen_returns_after_100_passes)
{
    boot();
    tap_on_pass(at::kStart);
    vtime entered = run_to_call("plot_start_screen", sec(1));
    ASSERT_NE(entered, kMissed);
    Reached gone = run_counting_passes("lcd_clear", sec(11));
    EXPECT_EQ(gone.passes, 100);
    EXPECT_NEAR((gone.at - pass_start(entered)) / 1e9, 10000.0, 1.0) << "ms";

    // Again, with touches on neither icon: still 100 passes.
    b.run_for(ms(200));
    tap_on_pass(at::kStart);
    ASSERT_NE(run_to_call("plot_start_screen", sec(1)), kMissed);
    for (int i = 1; i <= 3; ++i)
        b.m().touch().touch(at::kNowhere.x, at::kNowhere.y, ms(250), b.m().now() + i * sec(2));
    b.run_for(ms(1));
    gone = run_counting_passes("lcd_clear", sec(12));
    EXPECT_EQ(gone.passes, 100);
    b.run_for(kPass + ms(5));
    EXPECT_TRUE(on_welcome_screen());
}

// Plate entry: 15 s without a keypad change, each key restarting it;
// touches do not.
TEST_F(KioskTimeout, plate_entry_ends_150_passes_after_the_last_key)
{
    boot();
    tap(at::kStart);
    tap_on_pass(at::kPlateIcon);
    vtime entered = run_to_call("plot_plate_screen", sec(1));
    ASSERT_NE(entered, kMissed);
    Reached gone = run_counting_passes("button_cancel", sec(16));
    EXPECT_EQ(gone.passes, 150);
    EXPECT_NEAR((gone.at - pass_start(entered)) / 1e9, 15000.0, 1.0) << "ms";

    b.run_for(ms(200));
    tap(at::kStart);
    tap(at::kPlateIcon);
    ASSERT_TRUE(on_plate_screen());
    b.run_for(sec(5));
    b.m().keypad().tap(1, ms(120));
    vtime typed = run_to_pass_with("keypad_text_mbox", rec::kKbFlag, sec(1));
    ASSERT_NE(typed, kMissed);
    b.m().touch().touch(at::kNowhere.x, at::kNowhere.y, ms(250), b.m().now() + sec(3));
    gone = run_counting_passes("button_cancel", sec(16));
    EXPECT_EQ(gone.passes, 150);
    b.run_for(kPass + ms(5));
    EXPECT_TRUE(on_welcome_screen()) << "a time-out shows no message";
}

// Hour selection: 50 s, restarted by every touch.
TEST_F(KioskTimeout, hour_selection_ends_500_passes_after_the_last_touch)
{
    boot();
    enter_plate(at::kPlateIcon, "1234ABC");
    ASSERT_TRUE(on_hour_screen());
    b.run_for(sec(20));
    b.m().touch().touch(at::kNowhere.x, at::kNowhere.y, ms(250));
    vtime touched = run_to_pass_with("tsPressedMsg", 4, sec(1));
    ASSERT_NE(touched, kMissed);
    Reached gone = run_counting_passes("button_cancel", sec(51));
    EXPECT_EQ(gone.passes, 500);
    b.run_for(kPass + ms(5));
    EXPECT_TRUE(on_welcome_screen());
    EXPECT_EQ(places(), 10);
}

// Payment: 50 s, restarted by every coin; touches do not.
TEST_F(KioskTimeout, payment_ends_500_passes_after_the_last_coin)
{
    boot();
    seed({{"1234ABC", 13, 20, 447}});
    enter_plate(at::kCheckoutIcon, "1234ABC");
    ASSERT_TRUE(on_checkout_screen());
    b.run_for(sec(20));
    b.m().keypad().tap(kCoin20, ms(120));
    vtime paid_in = run_to_pass_with("coinAcceptorMsg", 1, sec(1));
    ASSERT_NE(paid_in, kMissed);
    b.m().touch().touch(at::kNowhere.x, at::kNowhere.y, ms(250), b.m().now() + sec(10));
    Reached gone = run_counting_passes("button_cancel", sec(51));
    EXPECT_EQ(gone.passes, 500);
    b.run_for(kPass + ms(5));
    EXPECT_TRUE(on_welcome_screen());
    EXPECT_EQ(places(), 9) << "a time-out keeps the registration";
}

// Every message stays 40 passes, 4 s.
TEST_F(KioskTimeout, the_cancellation_message_stays_4_s)
{
    boot();
    tap(at::kStart);
    tap(at::kPlateIcon);
    tap_on_pass(at::kPlateCancel);
    vtime shown = run_to_call("plot_cancelation_screen", sec(1));
    ASSERT_NE(shown, kMissed);
    Reached gone = run_counting_passes("button_cancel", sec(5));
    EXPECT_EQ(gone.passes, 40);
    EXPECT_NEAR((gone.at - pass_start(shown)) / 1e9, 4000.0, 1.0) << "ms";
}

TEST_F(KioskTimeout, an_unregistered_plate_at_check_out_is_invalid_for_4_s)
{
    boot();
    tap(at::kStart);
    tap(at::kCheckoutIcon);
    type("1234ABC");
    tap_on_pass(at::kPlateAccept);
    vtime shown = run_to_call("plot_invalid_plate_screen", sec(1));
    ASSERT_NE(shown, kMissed);
    b.run_for(ms(5));
    EXPECT_EQ(message(97, 9, 8), "MATRICULA/INVALIDA");
    Reached gone = run_counting_passes("button_cancel", sec(5));
    EXPECT_EQ(gone.passes, 40);
    b.run_for(kPass + ms(5));
    EXPECT_TRUE(on_welcome_screen());
}

TEST_F(KioskTimeout, a_full_car_park_refuses_a_new_plate_silently_but_checks_out)
{
    boot();
    std::vector<Entry> full;
    for (int i = 0; i < 10; ++i) full.push_back({"000000" + std::to_string(i), 12, 0, 149});
    seed(full);
    b.run_for(kPass);
    EXPECT_EQ(headline(), "  Parking lleno  ");
    EXPECT_EQ(text(236, 139, 2), "0 ");
    tap(at::kStart);
    tap(at::kPlateIcon);
    type("1234ABC");
    b.m().touch().touch(at::kPlateAccept.x, at::kPlateAccept.y, ms(250));
    ASSERT_NE(run_to_pass_with("tsPressedMsg", 4, sec(1)), kMissed);
    Reached back = run_counting_passes("button_cancel", sec(1));
    EXPECT_EQ(back.passes, 0) << "not cancelled in the accepting pass";
    b.run_for(kPass + ms(5));
    EXPECT_TRUE(on_welcome_screen()) << "no message of its own";
    EXPECT_EQ(places(), 0);
    b.run_for(sec(2));
    EXPECT_EQ(places(), 0);
    // Checking out is still possible.
    enter_plate(at::kCheckoutIcon, "0000003");
    EXPECT_TRUE(on_checkout_screen());
}

// Opening hours at their edges: the headline, and whether a touch of the
// upper band starts a transaction.
struct HoursCase {
    const char *name;
    int wday, hour, min;
    bool open;
};
class KioskHours : public KioskTest, public ::testing::WithParamInterface<HoursCase> {};

TEST_P(KioskHours, the_upper_band_starts_a_transaction_only_while_open)
{
    const HoursCase &c = GetParam();
    boot(at_time(c.wday, c.hour, c.min));
    b.run_for(kPass);
    EXPECT_EQ(headline(), c.open ? "Pulse la pantalla" : " Parking cerrado ");
    tap(at::kStart);
    EXPECT_EQ(on_option_screen(), c.open);
    if (c.open) return;
    // Closed: the language buttons still work, other touches do nothing.
    tap(at::kEn);
    EXPECT_EQ(headline(), "Parking is closed");
    EXPECT_EQ(ink(173, 201, 42, 28), 15);
    EXPECT_EQ(ink(104, 201, 42, 28), 10);
    tap(at::kStart);
    EXPECT_TRUE(on_welcome_screen());
    tap(at::kEs);
    EXPECT_EQ(headline(), " Parking cerrado ");
}

INSTANTIATE_TEST_SUITE_P(
    Edges, KioskHours,
    ::testing::Values(HoursCase{"monday_8_59", kMonday, 8, 59, false},
                      HoursCase{"monday_9_00", kMonday, 9, 0, true},
                      HoursCase{"monday_21_59", kMonday, 21, 59, true},
                      HoursCase{"monday_22_00", kMonday, 22, 0, false},
                      HoursCase{"saturday_15_59", kSaturday, 15, 59, true},
                      HoursCase{"saturday_16_00", kSaturday, 16, 0, false},
                      HoursCase{"sunday_15_59", kSunday, 15, 59, true},
                      HoursCase{"sunday_16_00", kSunday, 16, 0, false}),
    [](const auto &info) { return std::string(info.param.name); });

// The start band ends at y = 90 inclusive: a touch posted at y 90 starts a
// transaction, one at y 91 is consumed without effect.
TEST_F(KioskTimeout, the_start_band_ends_at_line_90)
{
    struct Case { uint16_t y; bool starts; } cases[] = {{90, true}, {91, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.y);
        b = Board();
        boot();
        wr16(b, "tsPressedMsg", 0, 160);  // x
        wr16(b, "tsPressedMsg", 2, c.y);
        wr8(b, "tsPressedMsg", 4, 1);     // flag
        b.run_for(kPass + ms(10));
        EXPECT_EQ(on_option_screen(), c.starts);
        EXPECT_EQ(rd8(b, "tsPressedMsg", 4), 0) << "the touch was not consumed";
    }
}

// A touch during a message stays pending and is handled by the first pass
// of the welcome screen after it.
TEST_F(KioskTimeout, a_touch_during_a_message_is_handled_after_it)
{
    boot();
    tap(at::kStart);
    tap(at::kPlateIcon);
    tap(at::kPlateCancel);
    ASSERT_TRUE(on_cancelled_screen());
    tap(at::kStart);
    EXPECT_TRUE(on_cancelled_screen());
    vtime ended = run_to_call("button_cancel", sec(4));
    ASSERT_NE(ended, kMissed);
    Reached started = run_counting_passes("plot_start_screen", sec(1));
    EXPECT_EQ(started.passes, 1);
    b.run_for(ms(5));
    EXPECT_TRUE(on_option_screen());
}

// Coins keyed outside a payment are discarded, never credited.
TEST_F(KioskTimeout, coins_keyed_outside_a_payment_are_never_credited)
{
    boot();
    seed({{"1234ABC", 13, 20, 447}});
    coin(kCoin100);
    EXPECT_EQ(rd8(b, "coinAcceptorMsg", 1), 1);
    enter_plate(at::kCheckoutIcon, "1234ABC");
    ASSERT_TRUE(on_checkout_screen());
    b.run_for(sec(1));
    EXPECT_EQ(credit(), "$0.00");
    EXPECT_EQ(pay_tick_colour(), 10);
}

// With seven characters typed only Accept responds; after F, Cancel does.
TEST_F(KioskTimeout, cancel_is_ignored_while_the_plate_is_complete)
{
    boot();
    tap(at::kStart);
    tap(at::kPlateIcon);
    type("1234ABC");
    EXPECT_EQ(text_x2(26, 88, 7), "1234ABC");
    tap(at::kPlateCancel);
    EXPECT_TRUE(on_plate_screen());
    key(kKeyF);
    EXPECT_EQ(text_x2(26, 88, 7), "1234AB_");
    tap(at::kPlateCancel);
    EXPECT_TRUE(on_cancelled_screen());
}

}  // namespace
}  // namespace kiosk_test
