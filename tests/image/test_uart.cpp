// UART0: set-up, the number writers and the line readers, as a terminal at
// the other end of the line sees them.
#include "board.h"
#include "ports.h"
#include "uart.h"

namespace kiosk_test {
namespace {

// Calls the firmware's UART0 routines on the emulated board and judges them by what a terminal
// sends and receives. SetUp runs sys_init, lets the banner drain and sets mark behind it, so the
// first look at the console starts empty. Input goes the other way: a test queues bytes with send
// and then calls a reader, which must finish within its time limit while the bytes arrive at line
// speed. Output tests call a writer and take the new text with received(), which moves mark on.
// Uart0Clock stands apart with its own Board, because it needs the clock as it is before sys_init.
class Uart0 : public ::testing::Test {
protected:
    void SetUp() override
    {
        b.call_and_stay("sys_init");
        b.run_for(ms(100));  // the banner leaves the line
        mark = b.console().size();
    }
    // What the terminal received since the last look.
    std::string received()
    {
        b.run_for(ms(5));
        std::string s = b.console().substr(mark);
        mark = b.console().size();
        return s;
    }
    int32_t getint(const std::string &line)
    {
        b.send(line);
        return static_cast<int32_t>(b.call("uart0_getint", {}, sec(1)));
    }
    Board b;
    size_t mark = 0;
};

TEST_F(Uart0, init_programs_the_line_for_115200_8N1_polled)
{
    // Tracing starts after SetUp, because the count of five below must cover the writes of
    // uart0_init alone.
    b.m().bus().set_trace(true);
    b.call("uart0_init");
    // Both the values and their order are checked. Divisor 34 gives 64 MHz / (16 * 35) = 114286
    // baud, 0.8 % under 115200 and so within the 1 % allowed at the end.
    struct { uint32_t addr; uint32_t value; } want[] = {
        {0x01D00008, 1}, {0x01D0000C, 0}, {0x01D00000, 3}, {0x01D00028, 34}, {0x01D00004, 5}};
    std::vector<std::pair<uint32_t, uint32_t>> uart_writes;
    uint32_t pcone = 0, pupe = 0;
    size_t pcone_at = 0, first_uart_at = 0;
    for (size_t i = 0; i < b.m().bus().trace().size(); ++i) {
        const auto &a = b.m().bus().trace()[i];
        if (!a.write) continue;
        // A later write replaces an earlier one, so pcone_at marks the last set-up of port E, and
        // that one has to precede the first UART write.
        if (a.addr == 0x01D20028) { pcone = a.value; pcone_at = i; }
        if (a.addr == 0x01D20030) pupe = a.value;
        if (a.addr >= 0x01D00000 && a.addr < 0x01D00030) {
            if (uart_writes.empty()) first_uart_at = i;
            uart_writes.push_back({a.addr, a.value});
        }
    }
    // Must stop the test on a mismatch: the loop below indexes five entries.
    ASSERT_EQ(uart_writes.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(uart_writes[i].first, want[i].addr) << "write " << i;
        EXPECT_EQ(uart_writes[i].second, want[i].value) << "write " << i;
    }
    // Bits 2 to 5 hold two two-bit fields, one for PE1 and one for PE2; 0x28 is binary 10 in both.
    EXPECT_EQ(pcone & 0x3C, 0x28u) << "PE1/PE2 not on their UART functions";
    EXPECT_EQ(pupe & 0x6, 0x6u);
    EXPECT_LT(pcone_at, first_uart_at) << "port E set after the UART";
    EXPECT_NEAR(b.m().uart0().baud(), 115200.0, 115200 * 0.01);
}

TEST_F(Uart0, writes_decimal_and_hexadecimal_numbers)
{
    // 0x80000000 has no positive counterpart in 32 bits, so a plain negation before printing would
    // leave it negative. Hexadecimal comes out in lower case without leading zeros.
    struct Case { const char *fn; uint32_t arg; const char *text; } cases[] = {
        {"uart0_putint", 0, "0"},
        {"uart0_putint", 7, "7"},
        {"uart0_putint", static_cast<uint32_t>(-7), "-7"},
        {"uart0_putint", 2147483647u, "2147483647"},
        {"uart0_putint", 0x80000000u, "-2147483648"},
        {"uart0_puthex", 0, "0"},
        {"uart0_puthex", 10, "a"},
        {"uart0_puthex", 255, "ff"},
        {"uart0_puthex", 0xFFFFFFFFu, "ffffffff"},
        {"uart0_puthex", 0x0C100000u, "c100000"},
    };
    for (const auto &c : cases) {
        b.call(c.fn, {c.arg});
        EXPECT_EQ(received(), c.text) << c.fn << "(" << c.arg << ")";
    }
    b.call("uart0_puts", {b.put_string("sin\rretorno\n")});
    EXPECT_EQ(received(), "sin\rretorno\n") << "puts must not add or drop carriage returns";
}

TEST_F(Uart0, getint_converts_lines_as_the_console_reader_does)
{
    // Every character after an optional minus counts as a digit of value c - '0'. So "1a" is 1 *
    // 10 + 49 = 59, "+5" is -5 * 10 + 5 = -45, and the carriage return in "12\r" adds -35 to 120,
    // giving 85.
    struct Case { const char *line; int32_t expected; } cases[] = {
        {"42\n", 42}, {"-42\n", -42}, {"007\n", 7}, {"\n", 0}, {"-\n", 0},
        {"1a\n", 59}, {"+5\n", -45}, {"12\r\n", 85},
        {"2147483647\n", 2147483647}, {"-2147483648\n", INT32_MIN},
        // Too big for 32 bits: saturated, never wrapped back into range.
        {"2147483648\n", INT32_MAX}, {"4294967296\n", INT32_MAX}, {"4294967297\n", INT32_MAX},
        {"99999999999999999999\n", INT32_MAX}, {"-99999999999999999999\n", INT32_MIN},
        {"-2147483649\n", INT32_MIN},
    };
    for (const auto &c : cases) EXPECT_EQ(getint(c.line), c.expected) << c.line;
}

TEST_F(Uart0, gethex_converts_lines_and_a_lone_carriage_return_ends_nothing)
{
    // Nine digits keep the last eight: each new digit moves the value up four bits, and the
    // leading 1 drops out at the top.
    struct Case { const char *line; uint32_t expected; } cases[] = {
        {"1F\n", 31}, {"1f\n", 31}, {"ff\n", 255}, {"\n", 0}, {"123456789\n", 0x23456789},
    };
    for (const auto &c : cases) {
        b.send(c.line);
        EXPECT_EQ(b.call("uart0_gethex", {}, sec(1)), c.expected) << c.line;
    }
    b.send("1\r");
    bool ok = true;
    // This call is expected to run into its 100 ms limit, so it goes to the core directly and
    // reports through ok whether the routine returned.
    b.m().core().call(b.sym("uart0_gethex"), {}, ms(100), &ok);
    EXPECT_FALSE(ok) << "a carriage return ended the line";
}

TEST_F(Uart0, gets_stops_at_the_line_feed_and_leaves_the_rest)
{
    uint32_t buf = b.scratch();
    // Both lines are sent before the first read, so the second call finds "cd" only if the first
    // took nothing beyond its line feed.
    b.send("ab\ncd\n");
    b.call("uart0_gets", {buf}, sec(1));
    EXPECT_EQ(b.m().core().read_cstring(buf), "ab");
    b.call("uart0_gets", {buf}, sec(1));
    EXPECT_EQ(b.m().core().read_cstring(buf), "cd");
    b.send("a\r\bb\n");
    b.call("uart0_gets", {buf}, sec(1));
    EXPECT_EQ(b.m().core().read_cstring(buf), "a\r\bb") << "control characters are stored";
}

TEST_F(Uart0, getchar_waits_for_the_next_byte_and_returns_all_eight_bits)
{
    // Sent now, the byte arrives a character time (87 us) later: the call
    // has to wait for it.
    for (uint8_t byte : {0x00, 0x0A, 0x41, 0x7F, 0x80, 0xE9, 0xFF}) {
        b.send(std::string(1, static_cast<char>(byte)));
        ASSERT_EQ(b.m().uart0().read(0x18, 4) & 0x10F, 0u) << "the byte is there already";
        // The result is compared unmasked: a sign-extended 0xE9 would come back as 0xFFFFFFE9 and
        // fail.
        EXPECT_EQ(b.call("uart0_getchar", {}, sec(1)), byte) << "byte " << int{byte};
    }
}

TEST_F(Uart0, a_line_that_filled_the_receive_fifo_is_read_whole)
{
    // Typed while nobody reads: the FIFO fills to 16 bytes, whose count then
    // reads 0 with the full bit set.
    b.send("0123456789abcdefXYZ\n");
    b.run_for(ms(5));
    // A reader that looked at the count alone would take this state for an empty FIFO and wait
    // forever.
    ASSERT_EQ(b.m().uart0().read(0x18, 4) & 0x10F, 0x100u) << "the FIFO did not fill";
    uint32_t buf = b.scratch();
    b.call("uart0_gets", {buf}, sec(1));
    EXPECT_EQ(b.m().core().read_cstring(buf), "0123456789abcdefXYZ");
}

TEST_F(Uart0, an_over_long_line_is_cut_at_255_characters_and_its_rest_discarded)
{
    uint32_t buf = b.scratch();
    // The pattern makes stray writes visible. 255 characters and the terminator fill bytes 0 to
    // 255, so byte 256 onwards must still hold 0xA5.
    for (uint32_t i = 0; i < 512; i += 4) b.write32(buf + i, 0xA5A5A5A5);
    b.send(std::string(300, 'x') + "\n7\n");
    b.call("uart0_gets", {buf}, sec(1));
    EXPECT_EQ(b.m().core().read_cstring(buf, 1000), std::string(255, 'x'));
    for (uint32_t i = 256; i < 512; ++i) ASSERT_EQ(b.m().core().read8(buf + i), 0xA5) << "byte " << i << " overwritten";
    EXPECT_EQ(static_cast<int32_t>(b.call("uart0_getint", {}, sec(1))), 7)
        << "the rest of the long line reached the next read";
    b.send(std::string(1000, '9') + "\n-3\n");
    EXPECT_EQ(static_cast<int32_t>(b.call("uart0_getint", {}, sec(1))), INT32_MAX);
    EXPECT_EQ(static_cast<int32_t>(b.call("uart0_getint", {}, sec(1))), -3);
}

TEST_F(Uart0, bytes_leave_at_the_line_rate_and_wait_for_room_in_the_fifo)
{
    // 64 bytes at 115200 baud (10 bits each, divisor 34 at 64 MHz) take
    // 64 * 10 * 35 * 16 / 64 MHz = 5.6 ms; the writer waits while 16 are queued.
    std::string text(64, 'k');
    sim::vtime t0 = b.m().now();
    b.call("uart0_puts", {b.put_string(text)});
    sim::vtime spent = b.m().now() - t0;
    // One byte takes 87.5 us. The call returns with up to 16 bytes queued and one being shifted
    // out, so it lasts at least about 47 * 87.5 us = 4.1 ms, yet less than the full 5.6 ms.
    EXPECT_GT(spent, us(4000)) << "the writer never waited for the FIFO";
    EXPECT_LT(spent, us(5600));
    EXPECT_EQ(received(), text);
}

TEST(Uart0Clock, at_the_reset_clock_the_terminal_receives_garbage)
{
    // Before sys_init the PLL is not set: divisor 34 at 8 MHz is about 14 kbaud.
    Board b;
    b.call("uart0_init");
    b.call("uart0_puts", {b.put_string("hola")});
    // Four bytes of ten bits at 14286 baud need 2.8 ms, so all have left by now.
    b.run_for(ms(10));
    EXPECT_GT(b.m().uart0().garbled_count(), 0u);
    EXPECT_EQ(b.console().find("hola"), std::string::npos);
}

}  // namespace
}  // namespace kiosk_test
