/*
 * Checks the serial port model in virtual time: pacing, FIFO levels, status bits, interrupt
 * requests and saved state. UartBoard sets up a port that is ready in both directions. In the
 * tests put() writes bytes as firmware would, send() plays the terminal, and run() moves time to
 * an absolute moment so that bytes can travel. The directions are paced separately: sending
 * follows the master clock and the divisor, while the terminal types at its own 115200 baud.
 */
#include "fake_host.h"
#include "uart.h"

namespace sim::test {
namespace {

constexpr uint32_t ULCON0 = 0x00, UCON0 = 0x04, UFCON0 = 0x08, UMCON0 = 0x0C, UTRSTAT0 = 0x10,
                   UFSTAT0 = 0x18, UTXH0 = 0x20, URXH0 = 0x24, UBRDIV0 = 0x28;

// 10 bits at 64 MHz / (35 x 16): 87.5 us per byte, a little slower than the
// nominal 86.8 us of 115200 baud.
constexpr vtime kByte64 = 87'500'000;
// A byte typed at the terminal: 10 bits at 115200 baud, rounded up to 1 ps.
constexpr vtime kTermByte = 86'805'556;

struct UartBoard {
    FakeHost host;
    Uart uart{host};
    explicit UartBoard(uint32_t hz = 64'000'000)
    {
        host.hz = hz;
        connect_lines(host, uart);
        w(UFCON0, 1);
        w(UMCON0, 0);
        w(ULCON0, 3);
        // The divisor is this value plus 1, so 64 MHz / 16 / 35 = 114285 baud. UCON0 comes last
        // and turns both directions on with the rate already set.
        w(UBRDIV0, 34);
        w(UCON0, 5);
    }
    void run(vtime until) { run_until(host, {&uart}, until); }
    void w(uint32_t off, uint32_t v) { uart.write(off, v, kW); }
    uint32_t r(uint32_t off) { return uart.read(off, kW); }
    void put(const std::string &s)
    {
        for (char c : s) w(UTXH0, static_cast<uint8_t>(c));
    }
};

TEST(Uart, BytesLeaveAtTheLineRate)
{
    UartBoard b;
    EXPECT_EQ(b.uart.baud(), 114285u);
    std::string got;
    b.uart.on_tx.subscribe([&](uint8_t c) { got.push_back(static_cast<char>(c)); });
    b.put("OK\n");
    EXPECT_EQ(b.uart.next_event(), kByte64);
    b.run(ms(1));
    EXPECT_EQ(got, "OK\n");
    EXPECT_EQ(b.uart.transcript(), "OK\n");
    ASSERT_EQ(b.uart.tx_log().size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(b.uart.tx_log()[i].at, kByte64 * (i + 1));
    EXPECT_EQ(b.uart.garbled_count(), 0u);
    // Bits 1 and 2 say that the transmit FIFO and the line are empty; bit 0 would mean received
    // data.
    EXPECT_EQ(b.r(UTRSTAT0), 0x6u);
}

TEST(Uart, EverySubscriberSeesEveryByteInOrder)
{
    UartBoard b;
    std::string first, second, order, once;
    auto id = b.uart.on_tx.subscribe([&](uint8_t c) {
        first.push_back(static_cast<char>(c));
        order.push_back('1');
    });
    b.uart.on_tx.subscribe([&](uint8_t c) {
        second.push_back(static_cast<char>(c));
        order.push_back('2');
    });
    // One that leaves while it is being called: it sees one byte only.
    Signal<uint8_t>::Id self = 0;
    // The lambda captures self by reference because the id is known only after subscribe()
    // returns. Leaving in the middle of a call must not make the signal skip or repeat the others,
    // which the order string checks.
    self = b.uart.on_tx.subscribe([&](uint8_t c) {
        once.push_back(static_cast<char>(c));
        b.uart.on_tx.unsubscribe(self);
    });
    b.put("abc");
    b.run(ms(1));
    EXPECT_EQ(first, "abc");
    EXPECT_EQ(second, "abc");
    EXPECT_EQ(order, "121212");
    EXPECT_EQ(once, "a");
    b.uart.on_tx.unsubscribe(id);
    b.put("d");
    b.run(ms(2));
    EXPECT_EQ(first, "abc") << "unsubscribed";
    EXPECT_EQ(second, "abcd");
    EXPECT_EQ(b.uart.on_tx.size(), 1u);
}

TEST(Uart, TransmitFifoFillsAndDrains)
{
    UartBoard b;
    b.put(std::string(16, 'x'));
    EXPECT_EQ(b.r(UFSTAT0), 15u << 4) << "the first byte is already on the line";
    // With one byte on the line this is the 16th in the FIFO: the full bit is set, both empty bits
    // are clear, and the next byte is dropped.
    b.put("y");
    EXPECT_EQ(b.r(UFSTAT0) & 0x200, 0x200u);
    EXPECT_EQ(b.r(UTRSTAT0) & 0x6, 0u);
    b.put("z");
    EXPECT_TRUE(b.host.logged("transmit FIFO full"));
    b.run(kByte64);
    EXPECT_EQ(b.r(UFSTAT0), 15u << 4);
    // After 10.5 byte times 10 bytes are gone and the 11th is on the line, leaving 17 - 11 = 6.
    b.run(kByte64 * 10 + kByte64 / 2);
    EXPECT_EQ((b.r(UFSTAT0) >> 4) & 0xF, 6u);
    b.run(ms(10));
    EXPECT_EQ(b.uart.transcript(), std::string(16, 'x') + "y");
    EXPECT_EQ(b.uart.tx_log().back().at, kByte64 * 17);
    EXPECT_EQ(b.r(UTRSTAT0) & 0x6, 0x6u);
}

struct RateCase {
    uint32_t mclk;
    bool garbled;
};

class TerminalRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(TerminalRate, GarbageBeyondThreePercent)
{
    UartBoard b(GetParam().mclk);
    const std::string text = "Hola, mundo\n";
    b.put(text);
    b.run(sec(1));
    const std::string &got = b.uart.transcript();
    ASSERT_EQ(got.size(), text.size());
    if (GetParam().garbled) {
        for (size_t i = 0; i < text.size(); ++i) EXPECT_NE(got[i], text[i]) << i;
        EXPECT_EQ(b.uart.garbled_count(), text.size());
        UartBoard again(GetParam().mclk);
        again.put(text);
        again.run(sec(1));
        EXPECT_EQ(again.uart.transcript(), got) << "garbage is deterministic";
    } else {
        EXPECT_EQ(got, text);
        EXPECT_EQ(b.uart.garbled_count(), 0u);
    }
}

// UBRDIV0 34 is right only for the 64 MHz clock.
INSTANTIATE_TEST_SUITE_P(Cases, TerminalRate,
                         ::testing::Values(RateCase{64'000'000, false},  // 114285: -0.8 %
                                           RateCase{66'000'000, false},  // 117857: +2.3 %
                                           RateCase{68'000'000, true},   // 121428: +5.4 %
                                           RateCase{8'000'000, true}));  // 14285

TEST(Uart, ReceiveFifoFillsFromTheTerminal)
{
    UartBoard b;
    std::string typed;
    for (int i = 0; i < 20; ++i) typed.push_back(static_cast<char>('a' + i));
    b.uart.send(typed);
    // One picosecond before the third byte is complete, so only two are in.
    b.run(kTermByte * 3 - 1);
    EXPECT_EQ(b.r(UFSTAT0) & 0xF, 2u);
    EXPECT_EQ(b.r(UTRSTAT0) & 1, 1u);
    b.run(ms(10));
    // A full FIFO: the count field reads 0 and the full bit is set.
    EXPECT_EQ(b.r(UFSTAT0) & 0x10F, 0x100u);
    EXPECT_EQ(b.uart.rx_pending(), 4u) << "the terminal waits while the FIFO is full";
    std::string got;
    // A loop on the count field would stop at once, since the field reads 0 while the FIFO is
    // full; hence 16 counted reads. The last four bytes come in during the next run.
    for (int i = 0; i < 16; ++i) got.push_back(static_cast<char>(b.r(URXH0)));
    b.run(ms(20));
    while (b.r(UFSTAT0) & 0xF) got.push_back(static_cast<char>(b.r(URXH0)));
    EXPECT_EQ(got, typed);
    EXPECT_EQ(b.uart.rx_pending(), 0u);
    b.r(URXH0);
    EXPECT_TRUE(b.host.logged("receive FIFO empty"));
}

TEST(Uart, AFeedLimitKeepsTheFifoShortOfFull)
{
    UartBoard b;
    // One short of 16, so the count field keeps its true value and the full bit stays clear.
    b.uart.set_rx_feed_limit(15);
    b.uart.send(std::string(20, 'q'));
    b.run(ms(10));
    EXPECT_EQ(b.r(UFSTAT0) & 0x10F, 15u);
}

TEST(Uart, DisabledDirectionsAndGating)
{
    UartBoard b;
    b.w(UCON0, 0);
    // The directions differ when disabled: written bytes are lost, while typed ones wait at the
    // terminal and arrive once UCON0 is 5 again.
    b.put("lost");
    b.uart.send("wait");
    b.run(ms(5));
    EXPECT_EQ(b.uart.transcript(), "");
    EXPECT_EQ(b.uart.rx_pending(), 4u);
    EXPECT_TRUE(b.host.logged("transmitter disabled"));
    b.w(UCON0, 5);
    b.run(ms(10));
    EXPECT_EQ(b.r(UFSTAT0) & 0xF, 4u);

    b.host.clkcon &= ~0x100u;
    b.uart.clocks_changed();
    // Reads answer 0 while the clock is off, although four bytes had arrived. The byte written
    // next is dropped, not delayed.
    EXPECT_EQ(b.r(UFSTAT0), 0u);
    b.w(UTXH0, 'n');
    EXPECT_TRUE(b.host.logged("clock is off"));
    b.host.clkcon |= 0x100u;
    b.uart.clocks_changed();
    b.run(ms(20));
    EXPECT_EQ(b.uart.transcript(), "");
}

TEST(Uart, GatingFreezesTheByteOnTheLine)
{
    UartBoard b;
    b.put("A");
    b.run(kByte64 / 2);
    b.host.clkcon &= ~0x100u;
    b.uart.clocks_changed();
    b.run(ms(1));
    EXPECT_TRUE(b.uart.transcript().empty());
    b.host.clkcon |= 0x100u;
    b.uart.clocks_changed();
    b.run(ms(2));
    ASSERT_EQ(b.uart.tx_log().size(), 1u);
    // Half the byte was sent before the clock stopped, so the other 43.75 us follow its return at
    // 1 ms.
    EXPECT_EQ(b.uart.tx_log()[0].at, ms(1) + kByte64 / 2);
}

TEST(Uart, InterruptRequestsOnlyInInterruptMode)
{
    UartBoard b;  // UCON0 5: interrupt request or polling, both directions
    b.put("ab");
    b.uart.send("c");
    b.run(ms(1));
    EXPECT_EQ(b.host.pulse_times(3).size(), 2u) << "the TX FIFO emptied once per byte";
    EXPECT_EQ(b.host.pulse_times(7).size(), 0u) << "RX trigger level is 4 bytes";
    // The unread c and these three make 4 bytes, which reaches the trigger level once.
    b.uart.send("def");
    b.run(ms(2));
    EXPECT_EQ(b.host.pulse_times(7).size(), 1u);

    UartBoard dma;
    dma.w(UCON0, 0xA);  // DMA request modes: no interrupt requests
    dma.put("ab");
    dma.run(ms(1));
    EXPECT_TRUE(dma.host.pulses.empty());
}

TEST(Uart, SaveAndLoadMidByte)
{
    UartBoard a;
    a.put("xyz");
    a.uart.send("in");
    // At 100 us x is out, y is on the line and z waits; i has arrived and n is on its way. The
    // saved state has to carry the sent bytes as well, since b's transcript includes x.
    a.run(us(100));
    StateWriter w;
    a.uart.save(w);
    UartBoard b;
    b.host.t = a.host.t;
    StateReader r(w.bytes);
    ASSERT_TRUE(b.uart.load(r));
    a.run(ms(1));
    b.run(ms(1));
    EXPECT_EQ(b.uart.transcript(), "xyz");
    EXPECT_EQ(b.uart.tx_log().back().at, a.uart.tx_log().back().at);
    EXPECT_EQ(b.uart.rx_fifo_count(), 2u);
}

}  // namespace
}  // namespace sim::test
