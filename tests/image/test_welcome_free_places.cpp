// The welcome screen says the car park is full only when no place is free:
// the last free place is still offered.
#include "kiosk_fixture.h"

namespace kiosk_test {
namespace {

using WelcomeFreePlaces = KioskTest;

TEST_F(WelcomeFreePlaces, full_only_when_no_place_is_free)
{
    struct Case {
        size_t registered;
        const char *headline;
        const char *places;
    } cases[] = {
        {9, "Pulse la pantalla", "1"},
        {10, "  Parking lleno  ", "0"},
    };
    boot(at_time(kMonday, 10, 0));
    for (const Case &c : cases) {
        std::vector<Entry> entries;
        for (size_t i = 0; i < c.registered; ++i)
            entries.push_back({"000000" + std::to_string(i), 12, 0, 149});
        seed(entries);
        b.run_for(2 * kPass);  // the welcome screen is drawn on every pass
        EXPECT_EQ(headline(), c.headline) << c.registered << " registered";
        EXPECT_EQ(text(236, 139, 1), c.places) << c.registered << " registered";
    }
}

}  // namespace
}  // namespace kiosk_test
