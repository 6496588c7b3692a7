// The stub's watchpoints and reverse execution, packet by packet, over a
// buffer connection on the board's own thread: what gdb sends, what comes
// back, and where the core stands.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <string>
#include <vector>

#include "arm.h"
#include "board.h"
#include "gdbstub.h"

namespace {

using kiosk_test::Board;
using sim::ms;
using sim::sec;

std::string packet(const std::string &body)
{
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    return "$" + body + tail;
}

// The body of the one reply in `out` (acknowledgements are off).
std::string body(const std::string &out)
{
    const size_t a = out.find('$'), h = out.rfind('#');
    return a == std::string::npos || h == std::string::npos || h < a ? "" : out.substr(a + 1, h - a - 1);
}

std::string hex_of(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

// The UART's receive buffer register.
constexpr uint32_t kUrxh0 = 0x01D00024;

class Watch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The set-up dialog waits for the hour at the console.
        ASSERT_TRUE(b.at_setup_dialog());
        stub.open_buffer();
        ASSERT_EQ(body(stub.feed("+" + packet("QStartNoAckMode"))), "OK");
    }
    std::string ask(const std::string &p) { return body(stub.feed(packet(p))); }
    // "c": the board runs (in slices, as the front-ends run it) until the
    // stub reports a stop; the reply.
    std::string run_on()
    {
        EXPECT_EQ(stub.feed(packet("c")), "");
        for (int i = 0; i < 200 && !stub.stopped(); ++i) {
            last_ = stub.run_until(b.m().now() + ms(10));
            if (stub.stopped()) break;
        }
        return body(stub.feed(""));
    }
    // The word the instruction before PC loaded: a stop after the access.
    uint32_t loaded_by_previous() const
    {
        const sim::Core &c = b.m().core();
        const sim::arm::Insn i = sim::arm::decode(c.read32(c.pc() - 4));
        EXPECT_EQ(i.op, sim::arm::Op::Load);
        return c.reg(UC_ARM_REG_R0 + i.rd);
    }

    Board b;
    sim::GdbStub stub{b.m(), [](const std::string &) {}};
    sim::StopReason last_ = sim::StopReason::Deadline;
};

// A read watchpoint on a chip register: the stop names it, comes after the
// load that read the typed character, and the register's value as the core
// read it can be shown; removed, the run goes on past further reads.
TEST_F(Watch, a_read_watchpoint_on_a_register_stops_after_the_load)
{
    ASSERT_EQ(ask("Z3,1d00024,4"), "OK");
    b.m().inputs().console("7");
    EXPECT_EQ(run_on(), "T05rwatch:1d00024;");
    EXPECT_EQ(loaded_by_previous() & 0xFF, uint32_t{'7'});
    EXPECT_EQ(ask("m1d00024,1"), "37");
    ASSERT_EQ(ask("z3,1d00024,4"), "OK");
    b.m().inputs().console("\n");
    stub.feed(packet("c"));
    for (int i = 0; i < 20; ++i) stub.run_until(b.m().now() + ms(10));
    EXPECT_FALSE(stub.stopped()) << "stopped with no watchpoint set";
    EXPECT_NE(b.console().find("Minute"), std::string::npos) << "the hour was not taken";
}

// Write, read and access watchpoints of any length, several at once: the
// access reported is the first byte of it inside the range; the bounds.
TEST_F(Watch, kinds_and_lengths_several_at_once)
{
    const uint32_t parking = b.sym("parking");
    const sim::ElfSymbol *s = b.m().image().find_symbol("parking");
    ASSERT_TRUE(s && s->size > 4);
    char z[64];
    // A range over the whole registry, a byte of it, and two more elsewhere.
    std::snprintf(z, sizeof z, "Z2,%x,%x", parking, s->size);
    ASSERT_EQ(ask(z), "OK");
    ASSERT_EQ(ask("Z4,c7ffff0,2"), "OK");
    ASSERT_EQ(ask("Z3,c7ffff8,1"), "OK");
    ASSERT_EQ(ask("Z2,1d00020,4"), "OK");  // the transmit register: the prompt's bytes
    b.m().inputs().console("10\n0\n0\n16\n1\n12\n13\n");
    const std::string first = run_on();
    EXPECT_EQ(first, "T05watch:1d00020;") << "the echo or a prompt is written first";
    ASSERT_EQ(ask("z2,1d00020,4"), "OK");
    const std::string second = run_on();
    ASSERT_EQ(second.rfind("T05watch:", 0), 0u) << second;
    const uint32_t at = static_cast<uint32_t>(std::stoul(second.substr(9), nullptr, 16));
    EXPECT_GE(at, parking);
    EXPECT_LT(at, parking + s->size);
    EXPECT_TRUE(b.m().core().watch_hit().write);

    for (const char *bad : {"Z2,c100000,0", "Z2,fffffffe,4", "Z3,c100000,200000"})
        EXPECT_EQ(ask(bad), "E01") << bad;
    for (unsigned i = 3; i < sim::GdbStub::kMaxWatchpoints; ++i) {
        std::snprintf(z, sizeof z, "Z2,%x,4", 0x0C600000 + 4 * i);
        EXPECT_EQ(ask(z), "OK");
    }
    EXPECT_EQ(ask("Z2,c700000,4"), "E01") << "more than the stub takes";
}

// Reverse execution packet by packet: advertised; at the beginning of the
// history the standard reply; one instruction back and forward again through
// the same states; back to the last breakpoint met, past an input given on
// the way, and forward through the history to its end, live again.
TEST_F(Watch, reverse_steps_and_continues_through_the_same_states)
{
    EXPECT_NE(ask("qSupported:swbreak+").find(";ReverseStep+;ReverseContinue+"), std::string::npos);
    EXPECT_EQ(ask("bs"), "T05replaylog:begin;");
    sim::Board &m = b.m();
    auto regs = [&] { return ask("g") + ask("m" + hex_of(m.core().reg(UC_ARM_REG_SP)) + ",40"); };

    // A stop at each question the dialog asks, the answers typed between.
    const uint32_t getint_at = b.sym("uart0_getint");
    ASSERT_EQ(ask("Z0," + hex_of(getint_at) + ",4"), "OK");
    m.inputs().console("10\n");
    EXPECT_EQ(run_on(), "S05");  // the minute's
    const uint64_t first = m.core().instructions();
    const std::string at_first = regs();
    m.inputs().console("0\n");
    EXPECT_EQ(run_on(), "S05");
    m.inputs().console("0\n");
    EXPECT_EQ(run_on(), "S05");  // the day of the month's
    const uint64_t third = m.core().instructions();
    const std::string at_third = regs();
    const std::string console = b.console();
    ASSERT_GT(third, first);

    std::vector<std::string> forward;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(ask("s"), "S05");
        forward.push_back(regs());
    }
    for (int i = 1; i >= 0; --i) {
        EXPECT_EQ(ask("bs"), "S05");
        EXPECT_EQ(regs(), forward[static_cast<size_t>(i)]) << "back to step " << i;
    }
    EXPECT_EQ(ask("bs"), "S05");
    EXPECT_EQ(regs(), at_third);
    EXPECT_EQ(m.core().instructions(), third);

    // Back over the second stop to the first (the last breakpoints met).
    EXPECT_EQ(ask("bc"), "S05");
    EXPECT_EQ(ask("bc"), "S05");
    EXPECT_EQ(m.core().instructions(), first);
    EXPECT_EQ(regs(), at_first);
    // Forward again: the same stops, the typed input replayed on the way.
    EXPECT_EQ(run_on(), "S05");
    EXPECT_EQ(run_on(), "S05");
    EXPECT_EQ(m.core().instructions(), third);
    EXPECT_EQ(regs(), at_third);
    EXPECT_EQ(b.console(), console);
    ASSERT_EQ(ask("z0," + hex_of(getint_at) + ",4"), "OK");
    ASSERT_EQ(ask("s"), "S05");
    EXPECT_EQ(regs(), forward[0]);
    // And past the history's end, live: the dialog takes the next answer.
    stub.feed(packet("c"));
    m.inputs().console("16\n");
    for (int i = 0; i < 30; ++i) stub.run_until(m.now() + ms(10));
    EXPECT_EQ(b.console().substr(0, console.size()), console);
    EXPECT_NE(b.console().find("Day of week", console.size()), std::string::npos);
}

}  // namespace
