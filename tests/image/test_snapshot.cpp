// The board's snapshot: a run from a restored board is the same run again,
// byte for byte on the console, instruction for instruction, in every byte
// of SDRAM, whatever ran (or was written by the host) in between.
#include <cstring>
#include <vector>

#include "board.h"

namespace kiosk_test {
namespace {

struct BoardState {
    std::string console;
    uint64_t instructions;
    vtime now;
    std::vector<uint8_t> sdram;
    std::vector<uint8_t> devices;  // the saved state of every model
};

class Snapshot : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Waiting for the first answer of the set-up dialog, as a fuzzer
        // would start every input from.
        b.call_and_stay("sys_init");
        b.call("rtc_init");
        b.start("setup");
        ASSERT_TRUE(b.wait_console("* Hour <= ", sec(5)));
        b.run_for(ms(1));
    }
    BoardState now()
    {
        sim::Board &m = b.m();
        sim::StateWriter models;
        for (const sim::Device *d : m.devices()) d->save(models);
        return {b.console(), m.core().instructions(), m.now(),
                std::vector<uint8_t>(m.sdram(), m.sdram() + sim::kSdramSize), models.bytes};
    }
    BoardState run(const std::string &typed)
    {
        b.send(typed);
        b.run_for(ms(12));
        return now();
    }
    static void expect_same(const BoardState &a, const BoardState &b, const std::string &what)
    {
        EXPECT_EQ(a.console, b.console) << what;
        EXPECT_EQ(a.instructions, b.instructions) << what;
        EXPECT_EQ(a.now, b.now) << what;
        EXPECT_TRUE(a.sdram == b.sdram) << what << ": SDRAM differs";
        EXPECT_TRUE(a.devices == b.devices) << what << ": device state differs";
    }
    Board b;
};

// Complete, rejected and unfinished answers: each run from the snapshot is
// repeated exactly, in a different order the second time.
TEST_F(Snapshot, a_run_from_a_restored_board_is_repeated_exactly)
{
    const std::vector<std::string> inputs = {
        "10\n0\n0\n16\n1\n12\n13\n",
        "24\n-1\n99999999999999999999\n",
        "12\n3",
    };
    sim::Board &m = b.m();
    EXPECT_FALSE(m.restore()) << "restored without a snapshot";
    m.snapshot();
    BoardState at_snapshot = now();

    std::vector<BoardState> first;
    for (const auto &in : inputs) {
        ASSERT_TRUE(m.restore());
        first.push_back(run(in));
    }
    ASSERT_NE(first[0].console, first[1].console) << "the inputs should lead to different runs";
    for (size_t i = inputs.size(); i-- > 0;) {
        ASSERT_TRUE(m.restore());
        expect_same(now(), at_snapshot, "restored before input " + std::to_string(i));
        expect_same(run(inputs[i]), first[i], "input " + std::to_string(i) + " again");
    }
}

// SDRAM written by the host, and SDRAM cleared and reloaded by a power-on,
// are put back as well.
TEST_F(Snapshot, restore_undoes_host_writes_and_a_power_on)
{
    sim::Board &m = b.m();
    m.snapshot();
    BoardState at_snapshot = now();
    BoardState typed = run("9\n");

    ASSERT_TRUE(m.restore());
    std::vector<uint8_t> junk(64 * 1024, 0x5A);
    m.core().write_mem(b.scratch(), junk.data(), junk.size());
    m.core().write32(b.sym("rtc_time"), 0xFFFFFFFF);
    ASSERT_TRUE(m.restore());
    expect_same(now(), at_snapshot, "after host writes");
    expect_same(run("9\n"), typed, "after host writes, run again");

    m.power_on();
    ASSERT_TRUE(m.restore());
    expect_same(now(), at_snapshot, "after a power-on");
    expect_same(run("9\n"), typed, "after a power-on, run again");
}

// The cycle estimate belongs to the run: a run repeated from a snapshot
// repeats its estimate, instead of counting on from wherever the estimate
// had got to before the restore.
TEST_F(Snapshot, the_cycle_estimate_is_restored_with_the_run)
{
    sim::Board &m = b.m();
    m.core().enable_cycle_estimate(true);
    m.snapshot();
    const uint64_t at_snapshot = m.core().estimated_cycles();
    run("10\n0\n");
    const uint64_t first = m.core().estimated_cycles();
    ASSERT_GT(first, at_snapshot);
    ASSERT_TRUE(m.restore());
    EXPECT_EQ(m.core().estimated_cycles(), at_snapshot);
    run("10\n0\n");
    EXPECT_EQ(m.core().estimated_cycles(), first);
}

}  // namespace
}  // namespace kiosk_test
