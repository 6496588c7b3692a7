// Registrations end to end: the offer on the hour-selection screen, the
// admission ticket, the registry, the closing cap and extensions in place.
#include <vector>

#include "kiosk_fixture.h"

namespace kiosk_test {
namespace {

using KioskRegister = KioskTest;

TEST_F(KioskRegister, a_new_registration_offers_prints_and_is_stored_by_the_registry_task)
{
    boot(at_time(kMonday, 10, 20));
    enter_plate(at::kPlateIcon, "1234ABC");
    ASSERT_TRUE(on_hour_screen());
    EXPECT_EQ(offer_expiry(), "11:20");
    EXPECT_EQ(offer_price(), "$1.49");
    tap(at::kUp);
    tap(at::kUp);
    EXPECT_EQ(offer_expiry(), "13:20");
    EXPECT_EQ(offer_price(), "$4.47");

    size_t from = b.console().size();
    tap_on_pass(at::kAccept);
    vtime accepted = run_to_call("button_new_entry", sec(1));
    ASSERT_NE(accepted, kMissed);
    EXPECT_EQ(places(), 10);
    // Not in the registry before the registry task's next run, and in it
    // right after that run, at most 2 s later.
    vtime delivered = run_to_call("deliver_entry_task", sec(2) + ms(10));
    ASSERT_NE(delivered, kMissed);
    EXPECT_LE(delivered - accepted, sec(2));
    EXPECT_EQ(places(), 10) << "stored before its delivery";
    b.run_for(ms(1));
    EXPECT_EQ(places(), 9);
    EXPECT_EQ(entry(0), (Entry{"1234ABC", 13, 20, 447}));

    // The ticket was printed in the dispatch of the acceptance.
    EXPECT_EQ(b.console().substr(from),
              "=== TICKET DE ADMISION ===\n"
              "Matricula: 1234ABC\n"
              "Hora vencimiento: 13:20\n"
              "Fecha: 16/12/13\n"
              "Coste: $447\n"
              "==========================\n");
    EXPECT_TRUE(on_confirmed_screen());
    b.run_for(sec(4));
    ASSERT_TRUE(on_welcome_screen());
    EXPECT_EQ(text(236, 139, 2), "9 ");
}

// Nine places taken, one free: the tenth registration is offered, printed
// and stored like any other, and the car park is then shown full.
TEST_F(KioskRegister, the_last_free_place_is_taken_and_the_car_park_then_shows_full)
{
    boot(at_time(kMonday, 10, 20));
    std::vector<Entry> nine;
    for (int i = 0; i < 9; ++i) nine.push_back({"000000" + std::to_string(i), 12, 0, 149});
    seed(nine);
    b.run_for(kPass);
    EXPECT_EQ(headline(), "Pulse la pantalla") << "one place free: open, not full";
    EXPECT_EQ(text(236, 139, 2), "1 ");

    enter_plate(at::kPlateIcon, "1234ABC");
    ASSERT_TRUE(on_hour_screen()) << "the last free place was refused";
    EXPECT_EQ(offer_expiry(), "11:20");
    EXPECT_EQ(offer_price(), "$1.49");
    size_t from = b.console().size();
    tap(at::kAccept);
    EXPECT_TRUE(on_confirmed_screen());
    EXPECT_EQ(b.console().substr(from),
              "=== TICKET DE ADMISION ===\n"
              "Matricula: 1234ABC\n"
              "Hora vencimiento: 11:20\n"
              "Fecha: 16/12/13\n"
              "Coste: $149\n"
              "==========================\n");
    b.run_for(sec(2));
    EXPECT_EQ(places(), 0);
    EXPECT_EQ(entry(9), (Entry{"1234ABC", 11, 20, 149}));
    EXPECT_EQ(entry(8), nine.back());

    b.run_for(sec(2) + kPass);
    EXPECT_EQ(headline(), "  Parking lleno  ");
    EXPECT_EQ(text(236, 139, 2), "0 ");
}

// The expiry offered stops at the closing hour of the day, shown as that
// whole hour, and '+' is disabled there; '-' is disabled at one hour.
struct CapCase {
    const char *name;
    KioskClock clock;
    const char *one_hour, *two_hours;
    bool up_after_two;
};
class KioskClosingCap : public KioskTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(KioskClosingCap, caps_the_expiry_at_the_closing_hour)
{
    const CapCase &c = GetParam();
    boot(c.clock);
    enter_plate(at::kPlateIcon, "1234ABC");
    ASSERT_TRUE(on_hour_screen());
    EXPECT_EQ(offer_expiry(), c.one_hour);
    EXPECT_EQ(offer_price(), "$1.49");
    EXPECT_EQ(up_colour(), 15) << "'+' enabled";
    EXPECT_EQ(down_colour(), 10) << "'-' disabled at one hour";
    tap(at::kDown);
    EXPECT_EQ(offer_expiry(), c.one_hour) << "'-' acted while disabled";
    EXPECT_EQ(offer_price(), "$1.49");

    tap(at::kUp);
    EXPECT_EQ(offer_expiry(), c.two_hours);
    EXPECT_EQ(offer_price(), "$2.98") << "every selected hour is charged in full";
    EXPECT_EQ(up_colour(), c.up_after_two ? 15 : 10);
    EXPECT_EQ(down_colour(), 15);
    if (!c.up_after_two) {
        tap(at::kUp);
        EXPECT_EQ(offer_price(), "$2.98") << "'+' acted while disabled";
    }
    tap(at::kDown);
    EXPECT_EQ(offer_expiry(), c.one_hour) << "'-' takes the hour off again";
    EXPECT_EQ(offer_price(), "$1.49");
    EXPECT_EQ(up_colour(), 15) << "'+' enabled again";
    EXPECT_EQ(down_colour(), 10) << "'-' disabled again at one hour";
}

INSTANTIATE_TEST_SUITE_P(
    Days, KioskClosingCap,
    ::testing::Values(CapCase{"workday_19_10", at_time(kMonday, 19, 10), "20:10", "21:00", false},
                      CapCase{"saturday_13_45", at_time(kSaturday, 13, 45), "14:45", "15:00", false},
                      CapCase{"workday_10_20", at_time(kMonday, 10, 20), "11:20", "12:20", true}),
    [](const auto &info) { return std::string(info.param.name); });

// A plate already registered is extended in place: no ticket, no registry
// message, the same place.
struct ExtendCase {
    const char *name;
    KioskClock clock;
    Entry before;
    int ups;  // '+' touches
    const char *offer, *price;
    int up, down;  // colours of '+' and '-' on the final offer
    Entry after;
};
class KioskExtension : public KioskTest, public ::testing::WithParamInterface<ExtendCase> {};

TEST_P(KioskExtension, stores_the_offer_in_place)
{
    const ExtendCase &c = GetParam();
    boot(c.clock);
    seed({{"7777777", 11, 0, 149}, c.before});
    enter_plate(at::kPlateIcon, c.before.plate);
    ASSERT_TRUE(on_hour_screen());
    for (int i = 0; i < c.ups; ++i) tap(at::kUp);
    EXPECT_EQ(offer_expiry(), c.offer);
    EXPECT_EQ(offer_price(), c.price);
    EXPECT_EQ(up_colour(), c.up);
    EXPECT_EQ(down_colour(), c.down);

    size_t from = b.console().size();
    tap(at::kAccept);
    EXPECT_TRUE(on_confirmed_screen());
    EXPECT_EQ(entry(1), c.after);
    EXPECT_EQ(entry(0), (Entry{"7777777", 11, 0, 149}));
    b.run_for(sec(4));
    EXPECT_EQ(places(), 8);
    EXPECT_EQ(entry(1), c.after) << "the registry task stored something";
    EXPECT_EQ(b.console().substr(from), "") << "an extension prints no ticket";
}

INSTANTIATE_TEST_SUITE_P(
    Registrations, KioskExtension,
    ::testing::Values(
        ExtendCase{"two_more_hours", at_time(kMonday, 11, 0), {"1234ABC", 12, 30, 149}, 1,
                   "14:30", "$4.47", 15, 15, {"1234ABC", 14, 30, 447}},
        ExtendCase{"expiry_at_21_cannot_be_extended", at_time(kMonday, 20, 0),
                   {"1234ABC", 21, 0, 298}, 1, "21:00", "$2.98", 10, 10, {"1234ABC", 21, 0, 298}},
        // Registered in the last hour before closing, it expires at 22:00;
        // extending it again would offer 23:00, then 24:00 and on.
        ExtendCase{"expiry_past_21_cannot_be_extended", at_time(kMonday, 21, 40),
                   {"1234ABC", 22, 0, 149}, 1, "22:00", "$1.49", 10, 10, {"1234ABC", 22, 0, 149}},
        ExtendCase{"saturday_15_00_to_16_00", at_time(kSaturday, 14, 0), {"1234ABC", 15, 0, 149},
                   0, "16:00", "$2.98", 10, 10, {"1234ABC", 16, 0, 298}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kiosk_test
