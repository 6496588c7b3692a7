// Check-outs end to end: the amount due with its surcharge, coins, the pay
// button, the change signal, the payment ticket and the freed place.
#include "kiosk_fixture.h"

namespace kiosk_test {
namespace {

using KioskCheckout = KioskTest;

const std::string kEquals30(30, '=');

// At 14:10, a registration that expired at 13:20.
class KioskPayment : public KioskTest {
protected:
    void SetUp() override
    {
        boot(at_time(kMonday, 14, 10));
        seed({{"1234ABC", 13, 20, fee}});
        enter_plate(at::kCheckoutIcon, "1234ABC");
    }
    // Pays with the pay button; the time of the pass that paid.
    vtime pay()
    {
        b.m().segs().clear_history();
        b.m().leds().clear_history();
        from = b.console().size();
        tap_on_pass(at::kPay);
        return run_to_call("button_pay", sec(1));
    }
    std::string ticket() const { return b.console().substr(from); }
    // The change signal: `glyph` on the digit and both LEDs lit, from the
    // dispatch of the paying pass until the tenth pass after it, 1.0 s.
    void expect_signal(const char *glyph, vtime paid)
    {
        const auto &h = b.m().segs().history();
        ASSERT_FALSE(h.empty()) << "no change signal";
        vtime on = h.front().first;
        EXPECT_STREQ(sim::SevenSegment::decode(h.front().second), glyph);
        EXPECT_LT(on - paid, ms(20)) << "not in the paying dispatch";
        vtime off = on + b.m().segs().shown_for(glyph, on);
        EXPECT_NEAR((off - pass_start(paid)) / 1e9, 1000.0, 1.0) << "ms lit";
        auto leds = b.m().leds().lit_span(sim::Leds::kBoth, on);
        ASSERT_TRUE(leds.has_value()) << "LEDs not lit";
        EXPECT_LT(leds->begin - on, ms(1));
        EXPECT_NEAR((leds->end - off) / 1e9, 0.0, 0.1) << "ms between digit and LEDs";
        EXPECT_TRUE(leds->ended);
        EXPECT_EQ(b.m().segs().shown_at(b.m().now()), "blank");
        EXPECT_FALSE(b.m().leds().lit(sim::Leds::kLeft));
        EXPECT_FALSE(b.m().leds().lit(sim::Leds::kRight));
    }

    int fee = 447;
    size_t from = 0;
};

TEST_F(KioskPayment, with_change_signals_d_for_one_second_and_prints_the_change)
{
    ASSERT_TRUE(on_checkout_screen());
    EXPECT_EQ(text(256, 113, 5), "$4.47");
    EXPECT_EQ(text(256, 130, 5), "$0.04") << "2 cents for each of the hours 13 and 14";
    EXPECT_EQ(text(256, 147, 5), "$4.51");
    EXPECT_EQ(credit(), "$0.00");
    for (int i = 1; i <= 4; ++i) {
        coin(kCoin100);
        EXPECT_EQ(credit(), "$" + std::to_string(i) + ".00");
        EXPECT_EQ(pay_tick_colour(), 10) << "payable at " << i << " coins";
    }
    // The completing coin: the tick mark is still grey after the pass that
    // counts it, and black after the next one.
    b.m().keypad().tap(kCoin100, ms(120));
    ASSERT_NE(run_to_pass_with("coinAcceptorMsg", 1, sec(1)), kMissed);
    ASSERT_NE(run_to_call("mainTask", sec(1)), kMissed);
    EXPECT_EQ(credit(), "$5.00");
    EXPECT_EQ(pay_tick_colour(), 10);
    ASSERT_NE(run_to_call("mainTask", sec(1)), kMissed);
    EXPECT_EQ(pay_tick_colour(), 15);

    vtime paid = pay();
    ASSERT_NE(paid, kMissed);
    b.run_for(ms(50));
    EXPECT_EQ(places(), 10) << "the place is freed at once";
    EXPECT_EQ(message(111, 11, 6, 75), " RECOJA SU /CAMBIO");
    EXPECT_EQ(ticket(), "=== TICKET DE PAGO Y SALIDA ===\n"
                        "Matricula: 1234ABC\n"
                        "Hora actual: 14:10\n"
                        "Fecha: 16/12/13\n"
                        "Coste total: $451\n"
                        "Cambio: $49\n" + kEquals30 + "\n");
    b.run_for(sec(1) + ms(100));
    expect_signal("d", paid);
}

class KioskExactPayment : public KioskPayment {
protected:
    KioskExactPayment() { fee = 446; }  // 450 due with the surcharge
};

TEST_F(KioskExactPayment, shows_A_and_prints_no_change_line)
{
    for (int c : {kCoin100, kCoin100, kCoin100, kCoin100, kCoin50}) coin(c);
    b.run_for(kPass);
    EXPECT_EQ(pay_tick_colour(), 15);
    vtime paid = pay();
    ASSERT_NE(paid, kMissed);
    b.run_for(ms(50));
    EXPECT_TRUE(on_confirmed_screen());
    EXPECT_EQ(ticket(), "=== TICKET DE PAGO Y SALIDA ===\n"
                        "Matricula: 1234ABC\n"
                        "Hora actual: 14:10\n"
                        "Fecha: 16/12/13\n"
                        "Coste total: $450\n" + kEquals30 + "\n");
    b.run_for(sec(1) + ms(100));
    expect_signal("A", paid);
    EXPECT_EQ(places(), 10);
}

TEST_F(KioskPayment, paid_in_then_cancelled_keeps_the_coins_and_the_registration)
{
    coin(kCoin100);
    coin(kCoin50);
    EXPECT_EQ(credit(), "$1.50");
    b.m().segs().clear_history();
    b.m().leds().clear_history();
    from = b.console().size();
    tap(at::kCancelPay);
    EXPECT_TRUE(on_cancelled_screen());
    b.run_for(sec(4));
    ASSERT_TRUE(on_welcome_screen());
    EXPECT_TRUE(b.m().segs().history().empty()) << "change signalled";
    EXPECT_TRUE(b.m().leds().history().empty()) << "change signalled";
    EXPECT_EQ(ticket(), "");
    EXPECT_EQ(places(), 9);
    EXPECT_EQ(entry(0), (Entry{"1234ABC", 13, 20, 447}));

    // The next check-out of the plate starts from nothing.
    enter_plate(at::kCheckoutIcon, "1234ABC");
    ASSERT_TRUE(on_checkout_screen());
    EXPECT_EQ(credit(), "$0.00");
    b.run_for(kPass);
    EXPECT_EQ(pay_tick_colour(), 10);
}

}  // namespace
}  // namespace kiosk_test

namespace kiosk_test {
namespace {

// The surcharge counts hours only: the expiry hour itself is overdue as soon
// as the clock reaches it, whatever the minutes.
TEST_F(KioskCheckout, the_surcharge_counts_whole_hours_from_the_expiry_hour)
{
    struct Case { int hour, min; const char *surcharge, *total; } cases[] = {
        {12, 59, "$0.00", "$4.47"},
        {13, 5, "$0.02", "$4.49"},   // before the expiry minute, in its hour
        {13, 20, "$0.02", "$4.49"},
        {20, 30, "$0.16", "$4.63"},  // hours 13 to 20
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.min));
        b = Board();
        boot(at_time(kMonday, c.hour, c.min));
        seed({{"1234ABC", 13, 20, 447}});
        enter_plate(at::kCheckoutIcon, "1234ABC");
        ASSERT_TRUE(on_checkout_screen());
        EXPECT_EQ(text(256, 130, 5), c.surcharge);
        EXPECT_EQ(text(256, 147, 5), c.total);
    }
}

}  // namespace
}  // namespace kiosk_test
