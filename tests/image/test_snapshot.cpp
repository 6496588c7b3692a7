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
        ASSERT_TRUE(b.at_setup_dialog());
        b.run_for(ms(1));
    }
    BoardState now() { return now(b); }
    static BoardState now(Board &b)
    {
        sim::Board &m = b.m();
        sim::StateWriter models;
        for (const sim::Device *d : m.devices()) d->save(models);
        return {b.console(), m.core().instructions(), m.now(),
                std::vector<uint8_t>(m.sdram(), m.sdram() + sim::kSdramSize), models.bytes};
    }
    BoardState run(const std::string &typed) { return run(b, typed); }
    static BoardState run(Board &b, const std::string &typed)
    {
        b.send(typed);
        b.run_for(ms(12));
        return now(b);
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

// The state as bytes carries the whole board: loaded into the same board
// after it ran on, or into another board fresh from power-on, the run from
// it is the same run, and it saves as the same bytes again.
TEST_F(Snapshot, the_state_as_bytes_repeats_the_run_on_any_board)
{
    const std::string typed = "10\n0\n0\n16\n1\n12\n13\n";
    const std::vector<uint8_t> saved = b.m().save_state();
    const BoardState first = run(typed);
    const std::vector<uint8_t> after = b.m().save_state();

    std::string why;
    ASSERT_TRUE(b.m().load_state(saved, &why)) << why;
    EXPECT_TRUE(b.m().save_state() == saved) << "loaded and saved again, the bytes differ";
    expect_same(run(typed), first, "the same board, loaded");
    EXPECT_TRUE(b.m().save_state() == after) << "registers or run state differ";

    Board other;
    ASSERT_TRUE(other.m().load_state(saved, &why)) << why;
    expect_same(run(other, typed), first, "another board, loaded");
    EXPECT_TRUE(other.m().save_state() == after) << "registers or run state differ on another board";
    for (uint32_t mode : {sim::arm::kModeIrq, sim::arm::kModeSvc, sim::arm::kModeSys})
        EXPECT_EQ(other.m().core().banked_sp(mode), b.m().core().banked_sp(mode)) << "mode " << mode;
}

// Bytes that are not a whole state are refused with a reason, and a good
// state loads over the refused one.
TEST_F(Snapshot, a_cut_or_padded_state_is_refused)
{
    const std::vector<uint8_t> saved = b.m().save_state();
    struct Case {
        size_t keep;
        const char *what;
    };
    for (const Case &c : {Case{0, "empty"}, Case{3, "in the version"}, Case{200, "in the registers"},
                          Case{saved.size() / 2, "in memory"}, Case{saved.size() - 1, "at the end"},
                          Case{saved.size() + 1, "a byte too many"}}) {
        std::vector<uint8_t> bytes(saved.begin(), saved.begin() + std::min(c.keep, saved.size()));
        bytes.resize(c.keep, 0);
        std::string why;
        EXPECT_FALSE(b.m().load_state(bytes, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
    std::string why;
    ASSERT_TRUE(b.m().load_state(saved, &why)) << why;
    EXPECT_TRUE(b.m().save_state() == saved);
}

}  // namespace
}  // namespace kiosk_test
