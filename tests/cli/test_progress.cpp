// The progress line's text: how far, how fast, how long still.
#include <gtest/gtest.h>

#include "progress.h"

namespace {

using sim::frontend::ProgressLine;

TEST(ProgressLine, says_how_far_how_fast_and_what_is_left)
{
    // In the second row 1200 / 30 s gives 40.0 per second, and the 6000 left take 150 s, hence 2
    // min 30 s; 16.67 % is cut to 16, not rounded. Zero elapsed time drops the rate, and a
    // finished run drops the time left.
    struct Case {
        double done, total;
        int decimals;
        double elapsed;
        const char *text;
    } cases[] = {
        {0, 7200, 1, 0, "soak: 0.0 of 7200.0 virtual s (0 %)"},
        {1200, 7200, 1, 30, "soak: 1200.0 of 7200.0 virtual s (16 %), 40.0 virtual s/s, about 2 min 30 s left"},
        {5, 10, 1, 1, "soak: 5.0 of 10.0 virtual s (50 %), 5.00 virtual s/s, about 1 s left"},
        {1, 7201, 0, 1, "soak: 1 of 7201 virtual s (0 %), 1.00 virtual s/s, about 2 h 00 min left"},
        {10, 10, 1, 4, "soak: 10.0 of 10.0 virtual s (100 %), 2.50 virtual s/s"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ProgressLine::text("soak", "virtual s", c.done, c.total, c.decimals, c.elapsed), c.text);
}

TEST(ProgressLine, is_quiet_when_off)
{
    testing::internal::CaptureStderr();
    {
        // The inner scope ends the object's life before stderr is read, so output from its
        // destructor would be caught too.
        ProgressLine p("soak", "virtual s", 10, 1, false);
        p.update(5);
        p.clear();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
