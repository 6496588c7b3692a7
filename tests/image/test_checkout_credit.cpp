// What one customer paid in never pays for the next one: each check-out
// counts its own coins from nothing.
#include "kiosk_fixture.h"

namespace kiosk_test {
namespace {

using CheckoutCredit = KioskTest;

TEST_F(CheckoutCredit, a_check_out_after_a_paid_one_starts_from_no_credit)
{
    // Both registrations still run at 14:10: $1.49 each, no surcharge.
    boot(at_time(kMonday, 14, 10));
    seed({{"1111AAA", 15, 0, 149}, {"2222BBB", 15, 0, 149}});

    enter_plate(at::kCheckoutIcon, "1111AAA");
    ASSERT_TRUE(on_checkout_screen());
    coin(kCoin100);
    coin(kCoin100);
    tap(at::kPay);
    b.run_for(sec(5));  // the change message, then the welcome screen
    ASSERT_TRUE(on_welcome_screen());
    ASSERT_EQ(places(), 9) << "the first car has left";

    enter_plate(at::kCheckoutIcon, "2222BBB");
    ASSERT_TRUE(on_checkout_screen());
    b.run_for(2 * kPass);
    EXPECT_EQ(pay_tick_colour(), 10) << "payable before any coin";
    coin(kCoin10);
    EXPECT_EQ(credit(), "$0.10");
    tap(at::kPay);
    EXPECT_TRUE(on_checkout_screen()) << "paid $1.49 with 10 cents";
    EXPECT_EQ(places(), 9);
}

}  // namespace
}  // namespace kiosk_test
