// An image test that fails on purpose (only with KIOSK_PLANT_FAILURE=1), for
// replay_image_failure.sh: the harness's listener must leave a replay file
// of the failing board that repeats the test's run to its failure.
#include <cstdlib>
#include <fstream>
#include <string>

#include "board.h"

namespace kiosk_test {
namespace {

TEST(Planted, a_failure_after_the_start_up_and_some_input)
{
    const char *plant = std::getenv("KIOSK_PLANT_FAILURE");
    if (!plant || std::string(plant) != "1") GTEST_SKIP() << "planted failures only when asked";
    Board b;
    ASSERT_TRUE(b.boot_kiosk());
    b.run_for(ms(300));
    b.m().inputs().touch(160, 120, ms(120));
    b.run_for(ms(400));
    b.m().inputs().key_tap(5, ms(150));
    b.run_for(ms(250));
    // What the test saw, for the script to compare the replay with.
    std::ofstream("planted.console", std::ios::binary) << b.console();
    b.screenshot("planted.png");
    ADD_FAILURE() << "planted failure at instruction " << b.m().core().instructions();
}

}  // namespace
}  // namespace kiosk_test
