/*
 * Exercises the seven-segment digit, the keypad rows and two single-register blocks, each on a
 * FakeHost of its own. Accesses take an offset within the device and a width in bytes, and misuse
 * shows up in the host's log.
 */
#include "fake_host.h"
#include "keypad.h"
#include "segs.h"
#include "sysctrl.h"

namespace sim::test {
namespace {

TEST(SevenSegment, DecodesTheDigitTable)
{
    // Segments light at 0, so 0xFF is blank and 8 is 0x10, with only bit 4 high. The glyphs here
    // all keep bit 4 high, so 0x00 and 0x02 match none.
    const std::vector<std::pair<uint8_t, std::string>> table = {
        {0x12, "0"}, {0x9F, "1"}, {0x31, "2"}, {0x15, "3"}, {0x9C, "4"}, {0x54, "5"},
        {0x50, "6"}, {0x1F, "7"}, {0x10, "8"}, {0x14, "9"}, {0x18, "A"}, {0xD0, "b"},
        {0x72, "C"}, {0x91, "d"}, {0x70, "E"}, {0x78, "F"}, {0xFF, "blank"},
        {0x00, "unknown pattern"}, {0x02, "unknown pattern"},
    };
    for (const auto &[pattern, text] : table) EXPECT_EQ(SevenSegment::decode(pattern), text) << int(pattern);
}

TEST(SevenSegment, KeepsATimedHistory)
{
    FakeHost host;
    SevenSegment segs(host);
    EXPECT_EQ(segs.pattern(), 0xFF);
    host.t = ms(3);
    // This repeats the starting pattern and is still recorded, unlike an unchanged state in the
    // LEDs' history.
    segs.write(0, 0xFF, 1);
    host.t = ms(5);
    segs.write(0, 0x18, 1);
    host.t = ms(1005);
    segs.write(0, 0xFF, 1);
    EXPECT_EQ(segs.history(),
              (std::vector<std::pair<vtime, uint8_t>>{{ms(3), 0xFF}, {ms(5), 0x18}, {ms(1005), 0xFF}}));
    EXPECT_EQ(segs.read(0, 1), 0xFFu);
    segs.write(4, 0x12, 1);
    EXPECT_EQ(segs.history().size(), 3u);
    EXPECT_TRUE(host.logged("write-only"));
    EXPECT_TRUE(host.logged("outside"));
}

TEST(KeypadMatrix, RowsReadNoKeyAndAreCounted)
{
    FakeHost host;
    KeypadMatrix kp(host);
    // The one clear bit among address bits 1 to 4 picks the row: 0x1C is row 0, 0x1A row 1, 0x16
    // row 2 and 0x0E row 3.
    for (uint32_t off : {0x1Cu, 0x1Au, 0x16u, 0x0Eu, 0x1Au}) EXPECT_EQ(kp.read(off, 1), 0x0Fu);
    EXPECT_EQ(kp.row_reads(0), 1u);
    EXPECT_EQ(kp.row_reads(1), 2u);
    EXPECT_EQ(kp.row_reads(3), 1u);
    EXPECT_EQ(kp.total_reads(), 5u);
    EXPECT_TRUE(host.logs.empty());
    kp.read(0x00, 1);
    kp.write(0x1C, 0, 1);
    EXPECT_EQ(host.logs.size(), 2u);
}

TEST(SysCtrl, ResetValuesAndStorage)
{
    FakeHost host;
    SysConfig cfg(host);
    BusControl bus(host);
    EXPECT_EQ(cfg.read(0, 4), 0x1u);
    EXPECT_EQ(bus.read(0, 4), 0x80001B1Bu);
    cfg.write(0, 0, 4);
    bus.write(0, 0x8000001B, 4);
    EXPECT_EQ(cfg.read(0, 4), 0u);
    EXPECT_EQ(cfg.cache_mode(), 0u);
    EXPECT_EQ(bus.read(0, 4), 0x8000001Bu);
    // The cache mode is bits 1 and 2: 0x6 >> 1 = 3.
    cfg.write(0, 0x6, 4);
    EXPECT_EQ(cfg.cache_mode(), 3u);
}

}  // namespace
}  // namespace sim::test
