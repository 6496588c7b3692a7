// Polling loops passed over in one jump: the same workloads on a board that
// skips them and on one that runs every pass must stay identical, instruction
// for instruction, at every point where the test looks.
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "board.h"
#include "spin_skip.h"
#include "keypad.h"
#include "ts.h"

namespace kiosk_test {
namespace {

Board::Options skipping(bool on)
{
    Board::Options o;
    o.skip_spins = on;
    return o;
}

// Two boards fed the same inputs at the same virtual times.
class SpinSkip : public ::testing::Test {
protected:
    Board fast{skipping(true)};
    Board slow{skipping(false)};

    void both(const std::function<void(Board &)> &step)
    {
        step(fast);
        step(slow);
    }

    // Everything a run leaves behind that the test can see.
    void expect_same(const char *where)
    {
        SCOPED_TRACE(where);
        sim::Board &a = fast.m(), &b = slow.m();
        EXPECT_EQ(a.core().instructions(), b.core().instructions());
        EXPECT_EQ(a.now(), b.now());
        EXPECT_EQ(a.core().pc(), b.core().pc());
        for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r)
            EXPECT_EQ(a.core().reg(r), b.core().reg(r)) << "r" << r - UC_ARM_REG_R0;
        EXPECT_EQ(a.core().reg(UC_ARM_REG_SP), b.core().reg(UC_ARM_REG_SP));
        EXPECT_EQ(a.core().reg(UC_ARM_REG_LR), b.core().reg(UC_ARM_REG_LR));
        EXPECT_EQ(a.core().cpsr(), b.core().cpsr());
        EXPECT_EQ(fast.console(), slow.console());
        const auto &ta = a.uart0().tx_log(), &tb = b.uart0().tx_log();
        ASSERT_EQ(ta.size(), tb.size());
        for (size_t i = 0; i < ta.size(); ++i) {
            ASSERT_EQ(ta[i].at, tb[i].at) << "console byte " << i;
            ASSERT_EQ(ta[i].shown, tb[i].shown) << "console byte " << i;
        }
        EXPECT_EQ(a.uart0().tx_fifo_count(), b.uart0().tx_fifo_count());
        EXPECT_EQ(a.uart0().rx_fifo_count(), b.uart0().rx_fifo_count());
        EXPECT_EQ(a.uart0().rx_pending(), b.uart0().rx_pending());
        // Every model's saved state, byte for byte, the UART's included.
        ASSERT_EQ(a.devices().size(), b.devices().size());
        for (size_t i = 0; i < a.devices().size(); ++i) {
            sim::StateWriter wa, wb;
            a.devices()[i]->save(wa);
            b.devices()[i]->save(wb);
            EXPECT_TRUE(wa.bytes == wb.bytes)
                << a.devices()[i]->name() << " differs first in "
                << sim::first_difference(*a.devices()[i], *b.devices()[i]);
        }
        // SDRAM holds the frame buffer, the stacks and every variable.
        EXPECT_EQ(std::memcmp(a.sdram(), b.sdram(), sim::kSdramSize), 0) << "SDRAM differs";
        EXPECT_EQ(b.core().spins().iterations(), 0u);
    }

    // The skipping board passed over more polling passes since `before`.
    void expect_skipped_since(uint64_t before, const char *what)
    {
        EXPECT_GT(fast.m().core().spins().iterations(), before) << what;
    }
};

TEST_F(SpinSkip, start_up_banner_calibration_and_set_up_dialog_match_a_run_of_every_pass)
{
    // The banner: the transmit FIFO fills and uart0_putchar waits on it.
    for (int i = 0; i < 4; ++i) {
        both([](Board &b) { b.run_for(ms(3)); });
        expect_same("banner");
    }
    expect_skipped_since(0, "transmit polling");
    // Calibration (each mark held 100 ms) and the dialog's typed answers.
    uint64_t before = fast.m().core().spins().iterations();
    both([](Board &b) { ASSERT_TRUE(b.run_to("ts_init", sec(5))); });
    expect_same("at the calibration");
    both([](Board &b) { ASSERT_TRUE(b.calibrate_touch()); });
    expect_same("calibrated");
    expect_skipped_since(before, "touch hold");
    before = fast.m().core().spins().iterations();
    both([](Board &b) { ASSERT_TRUE(b.wait_console("* Hour <= ", sec(5))); });
    expect_same("at the dialog");
    // Answers typed one at a time, with pauses the receive loop waits out.
    for (const char *line : {"10\n", "0\n", "0\n", "16\n", "1\n", "12\n", "13\n"}) {
        both([&](Board &b) {
            b.send(line);
            b.run_for(ms(40));
        });
        expect_same("a dialog answer");
    }
    expect_skipped_since(before, "receive polling");
    both([](Board &b) { ASSERT_TRUE(b.run_to("sleep", sec(5))); });
    expect_same("first sleep");
}

TEST_F(SpinSkip, a_registration_with_a_long_touch_hold_and_its_ticket_match_a_run_of_every_pass)
{
    both([](Board &b) {
        ASSERT_TRUE(b.boot_kiosk());
        b.run_for(ms(110));
    });
    expect_same("booted");
    struct Step {
        int x, y;
        vtime held;
        const char *what;
    };
    // Welcome screen, the plate icon, a plate on the keypad, accepted, the
    // hours raised with a finger held for a second, the offer accepted.
    auto tap = [&](const Step &s) {
        uint64_t before = fast.m().core().spins().iterations();
        // Compared halfway through the hold as well as after it.
        both([&](Board &b) {
            b.m().touch().touch(s.x, s.y, s.held);
            b.run_for(s.held / 2);
        });
        expect_same(s.what);
        both([&](Board &b) { b.run_for(s.held - s.held / 2 + ms(350)); });
        expect_same(s.what);
        expect_skipped_since(before, s.what);
    };
    tap({160, 40, ms(250), "welcome"});
    tap({64, 116, ms(250), "plate icon"});
    for (int code : {1, 2, 3, 4, 10, 11, 12}) {
        both([&](Board &b) {
            b.m().keypad().tap(code, ms(120));
            b.run_for(ms(200));
        });
    }
    expect_same("plate typed");
    tap({118, 145, ms(250), "plate accepted"});
    tap({269, 213, sec(1), "one hour more, held a second"});
    size_t from = fast.console().size();
    tap({129, 214, ms(250), "offer accepted"});
    // The ticket goes out through the polled transmit FIFO.
    both([](Board &b) { b.run_for(ms(50)); });
    expect_same("ticket printed");
    EXPECT_NE(fast.console().find("TICKET", from), std::string::npos) << fast.console().substr(from);
}

// The skipper alone, on a three-instruction loop that polls one register
// (ldr r3, [r2]; cmp r3, #0; bne): a read stable only until a given time is
// passed over up to that time and no further, whatever the next event.
TEST(SpinSkipper, a_jump_stops_short_of_the_time_a_read_may_change)
{
    const uint32_t loop[3] = {0xE5923000u, 0xE3530000u, 0x1AFFFFFCu};
    const auto *code = reinterpret_cast<const uint8_t *>(loop);
    const vtime lap = 3 * 15'625;  // three cycles at 64 MHz
    for (vtime until : {us(10), sim::kNever}) {
        SCOPED_TRACE(until == sim::kNever ? "stable until the next event" : "stable for 10 us");
        sim::SpinSkipper s;
        vtime now = 0;
        uint64_t insns = 0, cycles = 0;
        const vtime next_event = ms(1);
        while (now < next_event) {
            const vtime before = now;
            s.block(0x1000, sizeof loop, code, [](sim::SpinSkipper::Registers &r) { r = {}; return true; }, true,
                    next_event, {now, insns, cycles});
            // Every pass must start where a pass would: no jump over `until`.
            if (before < until) {
                ASSERT_LT(now, until) << "jumped from " << before;
            }
            now += lap;
            insns += 3;
            s.read(until == sim::kNever || now < until ? until : now + lap, true, 0, 0x38, 4, now < until ? 7 : 6);
        }
        EXPECT_GT(s.iterations(), 0u);
    }
}

// A running count moves by itself: a loop that polls one (timer 3 behind the
// keypad's time-out) may be passed over only up to the count's next tick,
// and then must read what every pass would have read. Short times: the board
// that runs every pass pays for each of them in full.
TEST_F(SpinSkip, polls_of_a_running_count_match_a_run_of_every_pass)
{
    both([](Board &b) {
        b.call_and_stay("sys_init");
        b.call("keypad_init");
    });
    expect_same("initialised");
    uint64_t before = fast.m().core().spins().iterations();
    struct Case {
        const char *what;
        int key;         // a key tapped while the time runs (-1: none)
        vtime at, held;  // from the call
    } cases[] = {
        {"a time-out that runs out", -1, 0, 0},
        {"a key within the time", 13, ms(20), ms(30)},
        {"a key held past the time", 4, ms(50), ms(150)},
    };
    for (const Case &c : cases) {
        both([&](Board &b) {
            if (c.key >= 0) b.m().keypad().tap(c.key, c.held, b.m().now() + c.at);
            b.call("keypad_timeout_getchar", {100});
            b.run_for(ms(120));
        });
        expect_same(c.what);
    }
    expect_skipped_since(before, "timer 3's count polled");
}

}  // namespace
}  // namespace kiosk_test
