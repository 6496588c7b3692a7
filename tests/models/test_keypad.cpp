// The keypad matrix alone, and the external interrupt lines of the ports
// that its any-key line (and the touch panel's detection line) feed.
#include <vector>

#include "fake_host.h"
#include "keypad.h"
#include "ports.h"

namespace sim::test {
namespace {

// The address selects a row by one low bit among bits 1 to 4: row r is 0x1E with bit r + 1
// cleared, so row 2 is 0x1E - 0x08 = 0x16.
constexpr uint32_t kRow[4] = {0x1C, 0x1A, 0x16, 0x0E};

TEST(KeypadMatrix, EachKeyReadsZeroInItsRowAndColumn)
{
    // Row r, data bit b holds code 4r + 3 - b.
    struct Case { int key; int row; uint8_t columns; } cases[] = {
        {0, 0, 0x07}, {1, 0, 0x0B}, {2, 0, 0x0D}, {3, 0, 0x0E}, {5, 1, 0x0B}, {7, 1, 0x0E},
        {8, 2, 0x07}, {10, 2, 0x0D}, {12, 3, 0x07}, {15, 3, 0x0E},
    };
    // Key 5 is in row 1, where 4 + 3 - b = 5 gives b = 2, so the columns read 0x0F without bit 2,
    // which is 0x0B. Rows without a pressed key read 0x0F.
    for (const auto &c : cases) {
        FakeHost host;
        KeypadMatrix kp(host);
        kp.press(c.key);
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(kp.read(kRow[r], 1), r == c.row ? c.columns : 0x0Fu) << "key " << c.key << " row " << r;
    }
}

// Keys in one row combine as cleared bits: 8 clears bit 3 and 9 clears bit 2, leaving 0x03 in row
// 2, while 6 shows only in row 1. Releasing 9 restores its bit alone.
TEST(KeypadMatrix, SeveralKeysAtOnce)
{
    FakeHost host;
    KeypadMatrix kp(host);
    kp.press(6);
    kp.press(9);
    kp.press(8);
    EXPECT_EQ(kp.read(kRow[1], 1), 0x0Du);
    EXPECT_EQ(kp.read(kRow[2], 1), 0x03u);
    EXPECT_EQ(kp.keys_down(), (1u << 6) | (1u << 8) | (1u << 9));
    kp.release(9);
    EXPECT_EQ(kp.read(kRow[2], 1), 0x07u);
    kp.release_all();
    EXPECT_FALSE(kp.any_key_down());
}

// The tap takes the key, how long it is held and when it starts: key 5 is down from 10 to 30 ms.
// Key 11 is down from 15 to 50 ms, so the two overlap and the line, low while any key is down,
// stays low from 10 to 50 ms.
TEST(KeypadMatrix, ScheduledKeysChangeAtTheirTimesAndDriveTheAnyKeyLine)
{
    FakeHost host;
    KeypadMatrix kp(host);
    std::vector<std::pair<vtime, bool>> line;
    kp.on_any_key.subscribe([&](bool level) { line.emplace_back(host.t, level); });
    kp.tap(5, ms(20), ms(10));
    kp.press(11, ms(15));
    kp.release(11, ms(50));
    EXPECT_EQ(kp.next_event(), ms(10));
    run_until(host, {&kp}, ms(12));
    EXPECT_EQ(kp.keys_down(), 1u << 5);
    run_until(host, {&kp}, ms(40));
    EXPECT_EQ(kp.keys_down(), 1u << 11);
    run_until(host, {&kp}, ms(100));
    EXPECT_EQ(kp.keys_down(), 0u);
    EXPECT_EQ(kp.next_event(), kNever);
    // One falling edge when the first key goes down, one rising when the last is up.
    EXPECT_EQ(line, (std::vector<std::pair<vtime, bool>>{{ms(10), false}, {ms(50), true}}));
}

TEST(KeypadMatrix, ATapShorterThanAStepStillMakesBothEdges)
{
    FakeHost host;
    KeypadMatrix kp(host);
    std::vector<bool> line;
    kp.on_any_key.subscribe([&](bool level) { line.push_back(level); });
    kp.tap(3, us(1), ms(1));
    // Time jumps past both the press at 1 ms and the release 1 us later, without run_until's stops
    // at each deadline. The single advance must play both in order, or a listener would miss the
    // key entirely.
    host.t = ms(5);
    kp.advance();
    EXPECT_EQ(line, (std::vector<bool>{false, true}));
}

TEST(KeypadMatrix, ResetKeepsTheKeysHeldAndDrivesTheLineAgain)
{
    FakeHost host;
    KeypadMatrix kp(host);
    std::vector<bool> line;
    kp.on_any_key.subscribe([&](bool level) { line.push_back(level); });
    kp.press(2);
    // This read makes the counter non-zero, so that the zero after the reset means something.
    kp.read(kRow[0], 1);
    kp.reset();
    EXPECT_EQ(kp.keys_down(), 1u << 2);
    EXPECT_EQ(kp.total_reads(), 0u);
    // The first low comes from the press, the second from the reset, which repeats the level for
    // listeners although no key has changed.
    EXPECT_EQ(line, (std::vector<bool>{false, false}));
}

TEST(KeypadMatrix, SavedStateRestoresKeysAndSchedule)
{
    FakeHost host;
    KeypadMatrix kp(host);
    kp.press(4);
    kp.release(4, ms(30));
    StateWriter w;
    kp.save(w);
    // The second keypad never saw a press, so both the held key and the release still due at 30 ms
    // can come only from the saved bytes.
    KeypadMatrix other(host);
    StateReader r(w.bytes);
    ASSERT_TRUE(other.load(r));
    EXPECT_EQ(other.keys_down(), 1u << 4);
    EXPECT_EQ(other.next_event(), ms(30));
}

// ---- the external interrupt lines of port G --------------------------------

constexpr uint32_t PCONG = 0x40, EXTINT = 0x50, EXTINTPND = 0x54;

TEST(PortsEint, TriggerModesOfEint1)
{
    // EXTINT field of EINT1 (bits 6-4), the level sequence on PG1, and the
    // pulses of source 24 expected after each level.
    struct Case { uint32_t mode; std::vector<int> pulses_after; } cases[] = {
        {2, {1, 1, 2}}, {3, {1, 1, 2}},  // falling edge: the two high-to-low steps
        {4, {0, 1, 1}}, {5, {0, 1, 1}},  // rising edge
        {6, {1, 2, 3}}, {7, {1, 2, 3}},  // both
    };
    for (const auto &c : cases) {
        FakeHost host;
        Ports p(host);
        connect_lines(host, p);
        // PCONG has two bits per pin, and 3 selects the external interrupt function: 0xF5FF gives
        // it to PG0-3, PG6 and PG7, but not to PG4 and PG5.
        p.write(PCONG, 0xF5FF, 4);
        p.write(EXTINT, c.mode << 4, 4);
        std::vector<int> counts;
        // The pin reads high before the first step, so the opening low is already a falling edge.
        for (bool level : {false, true, false}) {
            p.set_input_pin(Ports::G, 1, level);
            counts.push_back(static_cast<int>(host.pulse_times(24).size()));
        }
        EXPECT_EQ(counts, c.pulses_after) << "mode " << c.mode;
        // Source 23 is EINT2, the neighbour of EINT1; its EXTINT field is 0 here, and it must not
        // pulse when PG1 moves.
        EXPECT_TRUE(host.pulse_times(23).empty());
    }
}

TEST(PortsEint, LevelTriggersFollowThePin)
{
    FakeHost host;
    Ports p(host);
    connect_lines(host, p);
    p.write(PCONG, 0xF5FF, 4);
    p.write(EXTINT, 0x000, 4);  // EINT0-7 on a low level; PG pins read high
    EXPECT_TRUE(host.levels.empty());
    p.set_input_pin(Ports::G, 2, false);
    // Stops the test here if nothing was recorded, because back() on an empty vector is undefined.
    ASSERT_FALSE(host.levels.empty());
    EXPECT_EQ(host.levels.back(), std::make_pair(23u, true));
    p.set_input_pin(Ports::G, 2, true);
    EXPECT_EQ(host.levels.back(), std::make_pair(23u, false));
    // The field of EINT2 is bits 10-8, so 0x100 sets mode 1. The pin is already high, and the
    // request has to follow from the register write without any pin change.
    p.write(EXTINT, 0x100, 4);  // EINT2 on a high level: at once
    EXPECT_EQ(host.levels.back(), std::make_pair(23u, true));
}

TEST(PortsEint, OnlyPinsOnTheirEintFunctionRequest)
{
    FakeHost host;
    Ports p(host);
    connect_lines(host, p);
    // Clearing bits 3-2 takes PG1 off its interrupt function. Both pins then fall under the same
    // trigger mode, so only the pin function can explain the difference.
    p.write(PCONG, 0xF5FF & ~0xCu, 4);  // PG1 an input, not EINT1
    p.write(EXTINT, 0x22222222, 4);
    p.set_input_pin(Ports::G, 1, false);
    p.set_input_pin(Ports::G, 2, false);
    EXPECT_TRUE(host.pulse_times(24).empty());
    EXPECT_EQ(host.pulse_times(23).size(), 1u);
}

TEST(PortsEint, Eint4To7PendInExtintpnd)
{
    FakeHost host;
    Ports p(host);
    connect_lines(host, p);
    p.write(PCONG, 0xF5FF, 4);  // PG6 and PG7 on EINT6, EINT7
    p.write(EXTINT, 0x22000000, 4);
    p.set_input_pin(Ports::G, 6, false);
    // EINT4 to EINT7 share source 21 and are told apart by EXTINTPND bits 0 to 3, so EINT6 is bit
    // 2, or 0x4. Writing that bit as one clears it and lets the shared line drop.
    EXPECT_EQ(p.reg(EXTINTPND), 0x4u);
    EXPECT_EQ(host.levels.back(), std::make_pair(21u, true));
    p.write(EXTINTPND, 0x4, 4);
    EXPECT_EQ(p.reg(EXTINTPND), 0u);
    EXPECT_EQ(host.levels.back(), std::make_pair(21u, false));
}

TEST(PortsEint, TheKeypadLineReachesPdatgAndTheInterrupt)
{
    FakeHost host;
    Ports p(host);
    connect_lines(host, p);
    KeypadMatrix kp(host);
    // Joins the two models as the test needs them: the any-key level becomes the level of PG1,
    // which both the data register and EINT1 see.
    kp.on_any_key.subscribe([&](bool level) { p.set_input_pin(Ports::G, 1, level); });
    p.write(PCONG, 0xF5FF, 4);
    p.write(EXTINT, 0x22000220, 4);
    kp.press(0);
    EXPECT_EQ(p.read(0x44, 4) & 0x2, 0u);
    EXPECT_EQ(host.pulse_times(24).size(), 1u);
    kp.release(0);
    EXPECT_EQ(p.read(0x44, 4) & 0x2, 0x2u);
    // EINT1 is on the falling edge (field value 2), so the release raises the pin without a second
    // request.
    EXPECT_EQ(host.pulse_times(24).size(), 1u);
}

}  // namespace
}  // namespace sim::test
