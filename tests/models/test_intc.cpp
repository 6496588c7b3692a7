/*
 * Drives the interrupt controller through register offsets and through the pulse and level calls
 * that its sources make. A request is latched in the pending bits whatever the mask says; the
 * mask, mode and control registers then decide whether the IRQ or FIQ line rises and which source
 * is offered as the vector. A write to 0x24 clears latched bits, but a level that is still high
 * sets its bit again. Each test builds its own controller, so the register writes it depends on
 * are its own.
 */
#include "fake_host.h"
#include "intc.h"

namespace sim::test {
namespace {


// The reset values hold everything back: in INTCON, bit 2 set means not vectored, bit 1 turns the
// IRQ line off and bit 0 the FIQ line. The mask covers sources 0 to 25 and the global bit 26.
TEST(IntController, ResetValues)
{
    FakeHost host;
    IntController intc(host);
    EXPECT_EQ(intc.read(0x00, kW), 0x7u);
    EXPECT_EQ(intc.read(0x04, kW), 0x0u);
    EXPECT_EQ(intc.read(0x08, kW), 0x0u);
    EXPECT_EQ(intc.read(0x0C, kW), 0x07FFFFFFu);
    EXPECT_FALSE(intc.vectored());
    EXPECT_FALSE(intc.irq_asserted());
}

// One register setting with the pulses sent under it. The source is the number expected from
// vector_source(), or -1 when no unmasked IRQ request is pending; a source routed to FIQ also
// gives -1.
struct LineCase {
    const char *what;
    uint32_t intcon, intmod, intmsk;
    std::vector<unsigned> pulses;
    bool irq, fiq;
    int source;
};

class IntLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(IntLines, FollowMaskModeAndLineEnables)
{
    const LineCase &c = GetParam();
    FakeHost host;
    IntController intc(host);
    intc.write(0x00, c.intcon, kW);
    intc.write(0x08, c.intmod, kW);
    intc.write(0x0C, c.intmsk, kW);
    for (unsigned b : c.pulses) intc.pulse(b);
    EXPECT_EQ(intc.irq_asserted(), c.irq);
    EXPECT_EQ(intc.fiq_asserted(), c.fiq);
    EXPECT_EQ(intc.vector_source(), c.source);
    // Pending must show every pulsed source, masked or not, so a request that arrives under a mask
    // is not lost.
    uint32_t expect_pending = 0;
    for (unsigned b : c.pulses) expect_pending |= 1u << b;
    EXPECT_EQ(intc.read(0x04, kW), expect_pending);
}

// Mask 0x03FFDFFF is 0x07FFFFFF with bits 26 (global) and 13 (timer 0) cleared; both must be open
// for a request to pass. With INTCON 0x3 the vector source is still 13 although the IRQ line stays
// low.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntLines,
    ::testing::Values(
        LineCase{"everything masked after reset", 0x7, 0, 0x07FFFFFF, {13}, false, false, -1},
        LineCase{"timer 0 and global unmasked, vectored IRQ", 0x1, 0, 0x03FFDFFF, {13}, true, false, 13},
        LineCase{"global bit still masked", 0x1, 0, 0x07FFDFFF, {13}, false, false, -1},
        LineCase{"source masked, global open", 0x1, 0, 0x03FFFFFF, {13}, false, false, -1},
        LineCase{"IRQ line off in INTCON", 0x3, 0, 0x03FFDFFF, {13}, false, false, 13},
        LineCase{"timer 0 routed to FIQ", 0x0, 1u << 13, 0x03FFDFFF, {13}, false, true, -1},
        LineCase{"FIQ line off", 0x1, 1u << 13, 0x03FFDFFF, {13}, false, false, -1},
        LineCase{"higher bit wins: tick over timer 0", 0x1, 0, 0x0, {13, 20}, true, false, 20},
        LineCase{"higher bit wins: timer 0 over timer 3", 0x1, 0, 0x0, {10, 13}, true, false, 13},
        LineCase{"masked higher source is skipped", 0x1, 0, 1u << 20, {13, 20}, true, false, 13}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

TEST(IntController, IspcClearsOnlyTheBitsWritten)
{
    FakeHost host;
    IntController intc(host);
    intc.pulse(13);
    intc.pulse(7);
    intc.pulse(3);
    // Ones clear and zeros leave alone: bits 13 and 3 go, and the request of source 7 survives.
    intc.write(0x24, (1u << 13) | (1u << 3), kW);
    EXPECT_EQ(intc.pending(), 1u << 7);
    intc.write(0x24, 0xFFFFFFFF, kW);
    EXPECT_EQ(intc.pending(), 0u);
}

TEST(IntController, LevelRequestReassertsUntilDropped)
{
    FakeHost host;
    IntController intc(host);
    intc.set_level(21, true);
    EXPECT_EQ(intc.pending(), 1u << 21);
    intc.write(0x24, 1u << 21, kW);
    EXPECT_EQ(intc.pending(), 1u << 21) << "still high: pending again";
    intc.set_level(21, false);
    EXPECT_EQ(intc.pending(), 1u << 21) << "dropping the line does not clear the latch";
    intc.write(0x24, 1u << 21, kW);
    EXPECT_EQ(intc.pending(), 0u);
}

TEST(IntController, VectoredModeAndLineCallback)
{
    FakeHost host;
    IntController intc(host);
    std::vector<bool> irq_changes;
    // The callback reports changes, not requests: the register writes leave the line low and add
    // no entry, and the second pulse finds it already high.
    intc.on_lines.subscribe([&](bool irq, bool) { irq_changes.push_back(irq); });
    intc.write(0x00, 0x1, kW);
    EXPECT_TRUE(intc.vectored());
    intc.write(0x0C, 0x07FFFFFF & ~((1u << 26) | (1u << 13)), kW);
    intc.pulse(13);
    intc.pulse(13);
    intc.write(0x24, 1u << 13, kW);
    EXPECT_EQ(irq_changes, (std::vector<bool>{true, false}));
}

TEST(IntController, GuestMistakesAreLoggedNotFatal)
{
    FakeHost host;
    IntController intc(host);
    intc.write(0x04, 0xFFFFFFFF, kW);
    EXPECT_EQ(intc.pending(), 0u);
    EXPECT_EQ(intc.read(0x24, kW), 0u);
    EXPECT_EQ(intc.read(0x2C, kW), 0u);
    // The last argument is the access size in bytes; had this write taken effect, every source
    // would have been unmasked.
    intc.write(0x0C, 0, 1);
    EXPECT_EQ(intc.read(0x0C, kW), 0x07FFFFFFu) << "a byte write does not reach INTMSK";
    EXPECT_TRUE(host.logged("read-only INTPND"));
    EXPECT_TRUE(host.logged("write-only I_ISPC"));
    EXPECT_TRUE(host.logged("unknown offset 0x2c"));
    EXPECT_TRUE(host.logged("narrow"));
}

// Both values are read after both writes, so one register overwriting the other would show.
TEST(IntController, PriorityRegistersAreStored)
{
    FakeHost host;
    IntController intc(host);
    intc.write(0x14, 0x1F1B, kW);
    intc.write(0x10, 0x1B1B1B1B, kW);
    EXPECT_EQ(intc.read(0x14, kW), 0x1F1Bu);
    EXPECT_EQ(intc.read(0x10, kW), 0x1B1B1B1Bu);
}

TEST(IntController, SaveAndLoadKeepPendingAndLevels)
{
    FakeHost host;
    IntController a(host), b(host);
    a.write(0x0C, 0x0, kW);
    a.write(0x00, 0x1, kW);
    a.set_level(24, true);
    a.pulse(2);
    StateWriter w;
    a.save(w);
    StateReader r(w.bytes);
    ASSERT_TRUE(b.load(r));
    EXPECT_EQ(b.pending(), (1u << 24) | (1u << 2));
    // A fresh controller masks everything and would give -1, so this result also proves that the
    // mask was loaded.
    EXPECT_EQ(b.vector_source(), 24);
    // Clearing everything separates the two kinds of request: the pulse of source 2 is gone for
    // good, while source 24 comes back because its line is still held high.
    b.write(0x24, 0xFFFFFFFF, kW);
    EXPECT_EQ(b.pending(), 1u << 24) << "the level survives the round trip";
}

}  // namespace
}  // namespace sim::test
