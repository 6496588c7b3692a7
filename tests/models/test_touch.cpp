// The touch panel alone, and wired as on the board to the ports and the ADC.
#include <cstdlib>
#include <vector>

#include "adc.h"
#include "fake_host.h"
#include "ports.h"
#include "ts.h"

namespace sim::test {
namespace {

constexpr uint32_t kE = 0xF0;  // PE4-PE7 all outputs

TEST(TouchPanel, DefaultMapIsNotTheScreenScale)
{
    FakeHost host;
    TouchPanel tp(host);
    // The default map is a straight line cut to whole numbers: x runs from 80 at pixel 0 to 940 at
    // 319, so 239 gives 80 + 860 x 239 / 319 = 724. Y falls from 900 at pixel 0 to 110 at 239.
    struct Case { int pixel; uint16_t x, y; } cases[] = {
        {0, 80, 900}, {239, 724, 110}, {319, 940, 0}, {160, 511, 371},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tp.raw_x(c.pixel), c.x) << "x " << c.pixel;
        // Y has only 240 pixels; the 0 in the row for 319 is a filler.
        if (c.pixel <= 239) {
            EXPECT_EQ(tp.raw_y(c.pixel), c.y) << "y " << c.pixel;
        }
    }
    EXPECT_EQ(tp.raw_y(120), 503u);
    tp.set_map({0, 1023, 1023, 0});
    EXPECT_EQ(tp.raw_x(319), 1023u);
    EXPECT_EQ(tp.raw_y(0), 1023u);
    EXPECT_EQ(tp.raw_y(239), 0u);
}

TEST(TouchPanel, ReadingsDependOnTheDrivePattern)
{
    // Pattern of PE7-PE4, whether PE4-PE7 are outputs, touched: inputs 0 and 1
    // and the detection line.
    struct Case { uint32_t pattern; bool driven, touched; uint16_t in0, in1; bool line; } cases[] = {
        {0x6, true, true, 7, 511, true},   {0x9, true, true, 503, 7, true},
        {0xB, true, true, 7, 7, false},    {0xF, true, true, 7, 7, true},
        {0xB, false, true, 7, 7, true},    {0x6, true, false, 7, 7, true},
        {0x9, true, false, 7, 7, true},    {0xB, true, false, 7, 7, true},
    };
    for (const auto &c : cases) {
        FakeHost host;
        TouchPanel tp(host);
        // An idle reading of 7 cannot be mistaken for 511 or 503, the readings of the touched
        // point.
        tp.set_idle(7);
        std::vector<bool> line;
        tp.on_detect.subscribe([&](bool level) { line.push_back(level); });
        // The pattern moves up to bits 4-7. Output bit 0 is set in both cases, so "not driven"
        // means only that PE4-PE7 are inputs.
        tp.port_e(c.pattern << 4, c.driven ? kE | 0x1 : 0x1);
        if (c.touched) tp.press(160, 120);
        EXPECT_EQ(tp.adc_input(0), c.in0) << "pattern " << c.pattern;
        EXPECT_EQ(tp.adc_input(1), c.in1) << "pattern " << c.pattern;
        // The line rests high, so a panel that has sent no signal counts as high. It goes low only
        // for 0xB, driven and touched.
        EXPECT_EQ(line.empty() ? true : line.back(), c.line) << "pattern " << c.pattern;
    }
}

TEST(TouchPanel, TouchesHappenAtTheirTimes)
{
    FakeHost host;
    TouchPanel tp(host);
    std::vector<std::pair<vtime, bool>> line;
    tp.on_detect.subscribe([&](bool level) { line.emplace_back(host.t, level); });
    tp.port_e(0xB0, kE);
    // 200 ms long from 50 ms on, so it ends at 250 ms; the press at 100 ms moves the finger
    // without changing that end.
    tp.touch(10, 20, ms(200), ms(50));
    tp.press(30, 40, ms(100));  // the finger moves
    EXPECT_EQ(tp.next_event(), ms(50));
    EXPECT_FALSE(tp.touched());
    run_until(host, {&tp}, ms(60));
    EXPECT_TRUE(tp.touched());
    tp.port_e(0x60, kE);
    EXPECT_EQ(tp.adc_input(1), tp.raw_x(10));
    run_until(host, {&tp}, ms(120));
    EXPECT_EQ(tp.adc_input(1), tp.raw_x(30));
    tp.port_e(0xB0, kE);
    run_until(host, {&tp}, ms(300));
    EXPECT_FALSE(tp.touched());
    // The line follows both touch and drive pattern: low at the touch, high when 0x60 leaves
    // stand-by at 60 ms, low on the return at 120 ms, high at the release. The move at 100 ms
    // falls outside stand-by and does not show.
    EXPECT_EQ(line, (std::vector<std::pair<vtime, bool>>{
                        {ms(50), false}, {ms(60), true}, {ms(120), false}, {ms(250), true}}));
}

TEST(TouchPanel, NoiseIsBoundedAndRepeatsWithItsSeed)
{
    // Each call builds a new panel, so equal readings for seed 1 come from the seed and not from
    // state left by an earlier call.
    auto readings = [](uint64_t seed) {
        FakeHost host;
        TouchPanel tp(host);
        tp.set_noise(4, seed);
        tp.port_e(0x60, kE);
        tp.press(100, 100);
        std::vector<uint16_t> out;
        for (int i = 0; i < 50; ++i) out.push_back(tp.adc_input(1));
        return out;
    };
    FakeHost host;
    TouchPanel quiet(host);
    uint16_t exact = quiet.raw_x(100);
    auto a = readings(1), b = readings(1), c = readings(2);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    bool varied = false;
    for (uint16_t v : a) {
        EXPECT_LE(std::abs(static_cast<int>(v) - exact), 4);
        varied |= v != exact;
    }
    EXPECT_TRUE(varied);
}

TEST(TouchPanel, WiredToPortsAndAdcAsOnTheBoard)
{
    FakeHost host;
    host.hz = 64'000'000;
    Ports ports(host);
    connect_lines(host, ports);
    Adc adc(host);
    connect_lines(host, adc);
    TouchPanel tp(host);
    ports.on_output.subscribe([&](int port, uint32_t levels, uint32_t outputs) {
        if (port == Ports::E) tp.port_e(levels, outputs);
    });
    tp.on_detect.subscribe([&](bool level) { ports.set_input_pin(Ports::G, 2, level); });
    adc.input = [&](unsigned ch) { return tp.adc_input(ch); };
    ports.write(0x28, 0x255A9, 4);  // PCONE: PE4-PE7 outputs
    ports.write(0x40, 0xF5FF, 4);   // PCONG: PG2 as EINT2
    ports.write(0x50, 0x200, 4);    // EINT2 on a falling edge
    ports.write(0x2C, 0xB0, 4);     // stand-by
    tp.press(300, 200);
    EXPECT_EQ(ports.read(0x44, 4) & 0x4, 0u) << "touched";
    EXPECT_EQ(host.pulse_times(23).size(), 1u);
    ports.write(0x2C, 0x60, 4);
    EXPECT_EQ(ports.read(0x44, 4) & 0x4, 0x4u) << "not in stand-by";
    adc.write(0x04, 19, 4);
    // Bits 2 and up choose the channel and bit 0 starts the conversion. Pattern 0x60 puts X on
    // input 1; 0x90 below puts Y on input 0.
    adc.write(0x00, (1 << 2) | 1, 4);
    run_until(host, {&adc, &tp}, host.t + us(20));
    EXPECT_EQ(adc.read(0x08, 4), tp.raw_x(300));
    ports.write(0x2C, 0x90, 4);
    adc.write(0x00, (0 << 2) | 1, 4);
    run_until(host, {&adc, &tp}, host.t + us(20));
    EXPECT_EQ(adc.read(0x08, 4), tp.raw_y(200));
    ports.write(0x2C, 0xB0, 4);
    EXPECT_EQ(host.pulse_times(23).size(), 2u) << "back in stand-by, still touched";
    tp.release();
    EXPECT_EQ(ports.read(0x44, 4) & 0x4, 0x4u);
}

TEST(TouchPanel, ResetKeepsTheTouchAndDrivesTheLineAgain)
{
    FakeHost host;
    TouchPanel tp(host);
    std::vector<bool> line;
    tp.on_detect.subscribe([&](bool level) { line.push_back(level); });
    tp.port_e(0xB0, kE);
    tp.press(5, 5);
    tp.reset();
    EXPECT_TRUE(tp.touched());
    // One false comes from the press and one from reset(), which sends the level again although it
    // has not changed.
    EXPECT_EQ(line, (std::vector<bool>{false, false}));
}

}  // namespace
}  // namespace sim::test
