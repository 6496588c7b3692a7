// Every message screen stays 40 passes, 4 s, whatever led to it: the time
// left on the screen before it never carries over.
#include "kiosk_fixture.h"

namespace kiosk_test {
namespace {

struct MessageCase {
    const char *name;
    bool registered;   // the plate has a registration to extend
    Point touch;       // on the hour-selection screen
    const char *shown_by;
};
class MessageDuration : public KioskTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MessageDuration, is_40_passes_from_the_hour_selection)
{
    const MessageCase &c = GetParam();
    boot(at_time(kMonday, 10, 0));
    if (c.registered) seed({{"1234ABC", 12, 0, 149}});
    enter_plate(at::kPlateIcon, "1234ABC");
    ASSERT_TRUE(on_hour_screen());
    tap_on_pass(c.touch);
    vtime shown = run_to_call(c.shown_by, sec(1));
    ASSERT_NE(shown, kMissed);
    Reached gone = run_counting_passes("button_cancel", sec(5));
    EXPECT_EQ(gone.passes, 40);
    EXPECT_NEAR((gone.at - pass_start(shown)) / 1e9, 4000.0, 1.0) << "ms";
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MessageDuration,
    ::testing::Values(MessageCase{"registration_cancelled", false, at::kCancel, "plot_cancelation_screen"},
                      MessageCase{"extension_cancelled", true, at::kCancel, "plot_cancelation_screen"},
                      MessageCase{"extension_confirmed", true, at::kAccept, "plot_confirmation_screen"}),
    [](const ::testing::TestParamInfo<MessageCase> &i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kiosk_test
