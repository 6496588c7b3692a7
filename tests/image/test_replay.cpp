// Exact re-execution: a run stopped at any instruction count goes on as if
// it had not stopped, and a journal of the inputs given between run slices
// repeats the run from the state it began at, byte for byte.
#include <cstring>
#include <vector>

#include "board.h"
#include "inputs.h"

namespace kiosk_test {
namespace {

class Replay : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The set-up dialog waiting for its first answer: typed answers keep
        // the core, the UART and its interrupts busy.
        ASSERT_TRUE(b.at_setup_dialog());
        b.run_for(ms(1));
        start = b.m().save_state();
        t0 = b.m().now();
    }
    sim::Core &core() { return b.m().core(); }

    Board b;
    std::vector<uint8_t> start;
    vtime t0 = 0;
};

// Stops at counts at and inside blocks, a step, and a count already reached
// change nothing: the run to the same deadline ends in the same state.
TEST_F(Replay, a_run_stopped_at_any_count_is_the_same_run)
{
    const std::string typed = "10\n0\n0\n16\n1\n12\n13\n";
    b.send(typed);
    core().run_until(t0 + ms(12));
    const std::vector<uint8_t> reference = b.m().save_state();
    const std::string console = b.console();
    const uint64_t first = 0, last = core().instructions();

    std::string why;
    ASSERT_TRUE(b.m().load_state(start, &why)) << why;
    const uint64_t begin = core().instructions();
    ASSERT_GT(last, begin + 100000);
    b.send(typed);
    for (uint64_t k : {begin + 1, begin + 2, begin + 7, begin + 1000, begin + 1001, begin + 54321,
                       (begin + last) / 2, last - 3}) {
        EXPECT_EQ(core().run_to_instruction(k, sec(1)), sim::StopReason::Counted) << k;
        EXPECT_EQ(core().instructions(), k);
        if (k == begin + 1000) {
            ASSERT_EQ(core().step(sec(1)), sim::StopReason::Stepped);
        }
    }
    EXPECT_EQ(core().run_to_instruction(first, sec(1)), sim::StopReason::Counted) << "a count passed";
    core().run_until(t0 + ms(12));
    EXPECT_EQ(b.console(), console);
    EXPECT_EQ(core().instructions(), last);
    EXPECT_TRUE(b.m().save_state() == reference) << "the stops changed the run";
}

// A run in slices, with typed answers between them, recorded and replayed
// from its starting state: the same console and the same state, including
// the time jumps of the slices' deadline stops.
TEST_F(Replay, a_recorded_run_replays_exactly)
{
    sim::BoardInputs &in = b.m().inputs();
    in.start_recording();
    const char *answers[] = {"10\n", "0\n", "0\n", "16\n", "1\n", "12\n", "13\n"};
    size_t next_answer = 0;
    for (int slice = 0; slice < 40; ++slice) {
        if (slice % 5 == 2 && next_answer < std::size(answers)) in.console(answers[next_answer++]);
        if (slice == 33) in.key_tap(3, ms(150));
        core().run_for(us(700));
    }
    in.stop_recording();
    const std::vector<sim::JournalEntry> journal = in.journal();
    const std::vector<uint8_t> reference = b.m().save_state();
    const std::string console = b.console();
    const uint64_t end = core().instructions();
    const vtime end_time = b.m().now();
    size_t syncs = 0;
    for (const auto &e : journal) syncs += e.input.kind == sim::Input::Kind::Sync;
    EXPECT_EQ(journal.size() - syncs, std::size(answers) + 1) << "every input in the journal";
    ASSERT_GT(syncs, 0u) << "no slice ended with a time jump: the test shows nothing";

    std::string why;
    ASSERT_TRUE(b.m().load_state(start, &why)) << why;
    size_t next = 0;
    ASSERT_EQ(in.replay(journal, next, end, sec(1), &why), sim::StopReason::Counted) << why;
    ASSERT_EQ(in.replay_here(journal, next, sec(1), &why), sim::StopReason::Deadline) << why;
    EXPECT_EQ(next, journal.size());
    if (b.m().now() < end_time) core().run_until(end_time);  // the core idled to the end
    EXPECT_EQ(b.console(), console);
    EXPECT_TRUE(b.m().save_state() == reference) << "the replay is another run";
    EXPECT_TRUE(in.journal().size() == journal.size()) << "a replay records nothing";

    // From another state the journal does not fit: said, not run on.
    ASSERT_TRUE(b.m().load_state(reference, &why)) << why;
    next = 0;
    EXPECT_EQ(in.replay(journal, next, end, sec(1), &why), sim::StopReason::Fault);
    EXPECT_NE(why.find("astray"), std::string::npos) << why;
}

}  // namespace
}  // namespace kiosk_test

namespace kiosk_test {
namespace {

// Saving the state at a stop (it switches the core's mode to read the
// banked registers) leaves the next step one instruction long.
TEST_F(Replay, a_step_after_saving_the_state_runs_one_instruction)
{
    b.send("10\n");
    const uint64_t at = core().instructions() + 12345;
    ASSERT_EQ(core().run_to_instruction(at, sec(1)), sim::StopReason::Counted);
    for (int i = 0; i < 3; ++i) {
        (void)b.m().save_state(false);
        ASSERT_EQ(core().step(sec(1)), sim::StopReason::Stepped);
        EXPECT_EQ(core().instructions(), at + 1 + static_cast<uint64_t>(i));
    }
}

}  // namespace
}  // namespace kiosk_test

#include "history.h"

namespace kiosk_test {
namespace {

// A history held under a small budget: it thins out and moves its beginning
// on, and any point it still holds is reached with the memory it had.
TEST_F(Replay, a_history_keeps_to_its_budget_and_goes_back_exactly)
{
    // A page of one word over and over (zero, a pattern fill) costs no page:
    // on random bytes the first snapshot alone is the whole SDRAM.
    if (power_on_from_environment().sdram.fill == sim::SdramFill::Random)
        GTEST_SKIP() << "the budget's figures are for SDRAM that powers up zero or pattern-filled";
    sim::History::Options o;
    o.instructions = 100'000;
    o.interval = ms(20);
    o.budget = 200'000;
    sim::History h(b.m(), o);
    const uint64_t began = h.begin();
    const char *answers[] = {"10\n", "0\n", "0\n", "16\n", "1\n", "12\n", "13\n"};
    uint64_t mid = 0;
    std::vector<uint8_t> sdram_at_mid;
    for (int slice = 0; slice < 150; ++slice) {
        if (slice % 20 == 3 && slice / 20 < 7) b.m().inputs().console(answers[slice / 20]);
        core().run_for(ms(2));
        h.note();
        if (slice == 140) {
            mid = core().instructions();
            sdram_at_mid.assign(b.m().sdram(), b.m().sdram() + sim::kSdramSize);
        }
    }
    EXPECT_LE(h.bytes(), o.budget + 400'000) << "a snapshot over the budget at most";
    EXPECT_GT(h.begin(), began) << "the beginning did not move on";
    const std::vector<uint8_t> end = b.m().save_state();
    const std::string console = b.console();

    std::string why;
    ASSERT_TRUE(h.go_to(mid, &why)) << why;
    EXPECT_EQ(core().instructions(), mid);
    EXPECT_TRUE(std::equal(sdram_at_mid.begin(), sdram_at_mid.end(), b.m().sdram())) << "SDRAM differs";
    EXPECT_FALSE(h.go_to(began, &why)) << "went back past the beginning";
    EXPECT_EQ(h.forward(sec(1), &why), sim::StopReason::Deadline) << why;
    EXPECT_TRUE(h.live());
    EXPECT_TRUE(b.m().save_state() == end) << "not back where it left";
    EXPECT_EQ(b.console(), console);
}

}  // namespace
}  // namespace kiosk_test
