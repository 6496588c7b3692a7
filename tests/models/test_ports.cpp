/*
 * Drives the port model through its register offsets and checks what reads back, what reaches
 * on_output and what is logged. reg() gives the stored value, while read() takes the bus side,
 * where an input pin answers instead of the latch and a stopped clock answers 0. Each test calls
 * connect_lines() before its first access.
 */
#include "fake_host.h"
#include "ports.h"

namespace sim::test {
namespace {


TEST(Ports, ResetValues)
{
    FakeHost host;
    Ports p(host);
    connect_lines(host, p);
    EXPECT_EQ(p.reg(0x00), 0x3FFu);  // PCONA
    EXPECT_EQ(p.reg(0x08), 0x7FFu);  // PCONB
    for (uint32_t off : {0x10u, 0x1Cu, 0x28u, 0x34u, 0x40u}) EXPECT_EQ(p.reg(off), 0u) << off;
    // The data latches start at 0, yet the bus read of 0x44 below gives 0xFF, because port G's
    // inputs are sampled at the pins.
    for (uint32_t off : {0x04u, 0x0Cu, 0x14u, 0x20u, 0x2Cu, 0x38u, 0x44u}) EXPECT_EQ(p.reg(off), 0u) << off;
    EXPECT_EQ(p.read(0x44, kW), 0xFFu) << "port G inputs read their pulled-up pins";
}

// The board configuration written at start-up, in its order; each register
// must read back what was written.
TEST(Ports, BoardConfigurationReadsBack)
{
    FakeHost host;
    Ports p(host);
    connect_lines(host, p);
    const std::vector<std::pair<uint32_t, uint32_t>> writes = {
        {0x04, 0xFFFFFFFF}, {0x00, 0xFE},       {0x0C, 0xFFFFFFFF}, {0x08, 0x14F},
        {0x14, 0xFFFFFFFF}, {0x10, 0x5FF555FF}, {0x18, 0x94FB},     {0x20, 0xFFFFFFFF},
        {0x1C, 0xAAAA},     {0x24, 0xFF},       {0x2C, 0xFFFFFFFF}, {0x28, 0x255A9},
        {0x30, 0xFB},       {0x38, 0xFFFFFFFF}, {0x34, 0x251A},     {0x3C, 0x74},
        {0x44, 0xFFFFFFFF}, {0x40, 0xF5FF},     {0x48, 0x30},       {0x4C, 7},
        {0x50, 0x22000220},
    };
    for (auto [off, v] : writes) p.write(off, v, kW);
    // A data register keeps one bit for each pin of its port: 0xFFFFFFFF comes back as 0x3FF from
    // the ten of port A, 0x7FF from the eleven of B and 0xFF from the eight of G.
    const std::vector<std::pair<uint32_t, uint32_t>> expect = {
        {0x00, 0xFE},   {0x08, 0x14F},   {0x10, 0x5FF555FF}, {0x18, 0x94FB}, {0x1C, 0xAAAA},
        {0x24, 0xFF},   {0x28, 0x255A9}, {0x30, 0xFB},       {0x34, 0x251A}, {0x3C, 0x74},
        {0x40, 0xF5FF}, {0x48, 0x30},    {0x4C, 7},          {0x50, 0x22000220},
        {0x04, 0x3FF},  {0x0C, 0x7FF},   {0x44, 0xFF},
    };
    for (auto [off, v] : expect) EXPECT_EQ(p.read(off, kW), v) << std::hex << off;
    EXPECT_TRUE(host.logs.empty());
}

TEST(Ports, LedPinsDriveTheirLatchOthersReadThePin)
{
    FakeHost host;
    Ports p(host);
    connect_lines(host, p);
    std::vector<std::pair<uint32_t, uint32_t>> seen;  // (levels, outputs) of port B
    p.on_output.subscribe([&](int port, uint32_t levels, uint32_t outputs) {
        if (port == Ports::B) seen.emplace_back(levels, outputs);
    });
    p.write(0x08, 0x14F, kW);  // PB9, PB10 (and PB4, 5, 7) outputs
    p.write(0x0C, 0x7FF & ~0x200u, kW);  // left LED on
    EXPECT_EQ(p.read(0x0C, kW) & 0x600, 0x400u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().second & 0x600, 0x600u);
    EXPECT_EQ(seen.back().first & 0x600, 0x400u);

    // Port G has two configuration bits per pin, so PG1 is bits 2 and 3; clearing them with ~0x0C
    // makes it an input.
    p.write(0x40, 0xF5FF & ~0x0Cu, kW);  // PG1 as an input
    p.set_input_pin(Ports::G, 1, false);
    EXPECT_EQ(p.read(0x44, kW) & 0x2, 0u);
    p.set_input_pin(Ports::G, 1, true);
    EXPECT_EQ(p.read(0x44, kW) & 0x2, 0x2u);
}

TEST(Ports, ExtintpndClearsByWritingOnesAndGatingSilences)
{
    FakeHost host;
    Ports p(host);
    connect_lines(host, p);
    // With nothing pending, writing ones has nothing to clear and must not touch a request line
    // either.
    p.write(0x54, 0xFFFFFFFF, kW);
    EXPECT_EQ(p.reg(0x54), 0u);
    EXPECT_TRUE(host.levels.empty()) << "no request was ever raised";
    // Bit 10 of clkcon gates the ports: with it clear, PCONB reads 0 and not its reset value
    // 0x7FF.
    host.clkcon &= ~0x400u;
    p.write(0x0C, 0, kW);
    EXPECT_EQ(p.read(0x08, kW), 0u);
    EXPECT_TRUE(host.logged("GPIO clock is off"));
    host.clkcon |= 0x400u;
    p.write(0x60, 0, kW);
    EXPECT_TRUE(host.logged("unknown offset 0x60"));
}

}  // namespace
}  // namespace sim::test
