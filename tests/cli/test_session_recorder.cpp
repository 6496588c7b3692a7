// The session recorder on its own, with no board: inputs and console output
// given at chosen virtual times must come out as the scenario steps that put
// the same inputs on the board at the same times (docs/scenarios.md), and the
// scenario must parse. The whole round trip through a browser and
// kiosk-scenario is tests/browser/recording.test.mjs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "scenario.h"
#include "session_recorder.h"

namespace {

using sim::ms;
using sim::frontend::SessionRecorder;

// The steps of a scenario: its text after the header's comments.
std::string steps(SessionRecorder &r)
{
    std::string text, why;
    EXPECT_TRUE(r.scenario(text, why)) << why;
    // The header ends at the first blank line; later ones, such as the one before a recording
    // mark, stay in the result.
    size_t at = text.find("\n\n");
    return at == std::string::npos ? text : text.substr(at + 2);
}

// Feeds the text a byte at a time, all at one moment, so the recorder has to put the lines
// together itself.
void say(SessionRecorder &r, const std::string &text, sim::vtime at)
{
    for (char c : text) r.output(static_cast<uint8_t>(c), at);
}

TEST(SessionRecorder, writes_inputs_as_steps_at_their_times)
{
    struct Case {
        const char *name;
        std::function<void(SessionRecorder &)> run;  // from power-on; stopped at 2 s
        const char *steps;
    } cases[] = {
        {"a touch and a key",
         [](SessionRecorder &r) {
             // Each wait counts from the end of the press before: 1450 - 1250 = 200 ms before the
             // key, 2000 - 1650 = 350 ms to the stop. Key 12 is written as the hex digit C.
             r.touch_down(10, 20, ms(1000));
             r.touch_up(ms(1250));
             r.key_down(12, ms(1450));
             r.key_up(12, ms(1650));
         },
         "wait 1000ms\ntouch 10 20 for 250ms gap 0ms\nwait 200ms\nkey C for 200ms gap 0ms\nwait 350ms\n"},
        {"times to the nanosecond",
         [](SessionRecorder &r) {
             // Rounded to nanoseconds the press begins at 1.001235 ms and is held for 300 -
             // 1.001235 = 298.998765 ms, so the written steps add up to exactly 300 ms and the
             // rounding does not pile up.
             r.key_down(0, ms(1) + 1'234'567);  // 1.001234567 ms
             r.key_up(0, ms(300));
         },
         "wait 1.001235ms\nkey 0 for 298.998765ms gap 0ms\nwait 1700ms\n"},
        {"a key pressed during a touch comes after its release",
         [](SessionRecorder &r) {
             // The key keeps its length, 500 - 200 = 300 ms, but now begins at 400 and ends at
             // 700, which leaves 1300 ms to the stop at 2000.
             r.touch_down(1, 2, ms(100));
             r.key_down(5, ms(200));
             r.touch_up(ms(400));
             r.key_up(5, ms(500));
         },
         "wait 100ms\ntouch 1 2 for 300ms gap 0ms\n"
         "# (began while the press above was held: replayed after its release)\n"
         "key 5 for 300ms gap 0ms\nwait 1300ms\n"},
        {"a dragged touch is replayed where it began",
         [](SessionRecorder &r) {
             r.touch_down(1, 2, ms(100));
             r.touch_move(30, 40, ms(200));
             r.touch_up(ms(400));
         },
         "wait 100ms\n# (dragged to 30, 40 while held: replayed where it began)\ntouch 1 2 for 300ms gap 0ms\n"
         "wait 1600ms\n"},
        {"a press still held at the stop lasts to the stop",
         [](SessionRecorder &r) { r.key_down(15, ms(1900)); },
         "wait 1900ms\nkey F for 100ms gap 0ms\n"},
        {"console text in the scenario's escapes, one send per moment",
         [](SessionRecorder &r) {
             // The two texts at 10 ms share one send; the one at 20 ms gets its own.
             r.typed("\"a\\b\"", ms(10));
             r.typed("\x01\t#\n", ms(10));
             r.typed("7\n", ms(20));
         },
         "wait 10ms\nsend \"\\\"a\\\\b\\\"\\x01\\t#\\n\"\nwait 10ms\nsend \"7\\n\"\nwait 1980ms\n"},
        {"tickets and the end of the start-up are expected a little after their last line",
         [](SessionRecorder &r) {
             // Each expect stands 5 ms after its last line: 100 + 5 = 105, then 505 + 5 = 510, a
             // wait of 405, and 2000 - 510 = 1490 remains. The ticket's text runs from its header
             // to the rule of equals signs; the no-ticket block yields no expect.
             say(r, "Hora: 10\n*-- Setup configuration completed --*\n", ms(100));
             say(r, "=== PAYMENT TICKET ===\nChange: $30\n", ms(500));
             say(r, "==============================\n", ms(505));
             say(r, "=== no ticket ===\n==============================\n", ms(600));
         },
         "wait 105ms\nexpect \"*-- Setup configuration completed --*\\n\" within 1s\nwait 405ms\n"
         "expect \"=== PAYMENT TICKET ===\\nChange: $30\\n==============================\\n\" within 1s\n"
         "wait 1490ms\n"},
        {"the operator's touch keeps its reason",
         [](SessionRecorder &r) { r.touch(0, 0, ms(50), ms(100), "the operator touches a mark"); },
         "wait 50ms\n# the operator touches a mark\ntouch 0 0 for 100ms gap 0ms\nwait 1850ms\n"},
    };
    const std::string tail = "\n# ---- the recording ends here (2.000 s) ----\nscreenshot session-end.png\n";
    for (auto &c : cases) {
        SessionRecorder r;
        r.start();
        c.run(r);
        // Moves the recorder's time to 2 s before the stop; the final wait of a case is measured
        // up to it.
        r.clock(ms(2000));
        ASSERT_TRUE(r.stop()) << c.name;
        std::string got = steps(r);
        EXPECT_EQ(got, c.steps + tail) << c.name;
        // Matching the expected text is not enough: the scenario parser has to accept the escapes
        // and comments too.
        sim::scenario::Script script;
        std::string error;
        EXPECT_TRUE(sim::scenario::parse(got, "recorded", script, error)) << c.name << ": " << error;
    }
}

TEST(SessionRecorder, marks_where_the_recording_began_after_power_on)
{
    SessionRecorder r;
    // Inputs before start() are kept, because the scenario runs from power-on: the key ends at 300
    // ms, so 700 ms remain to the mark at 1.000 s.
    r.key_down(1, ms(100));
    r.key_up(1, ms(300));
    r.clock(ms(1000));
    r.start();
    r.key_down(2, ms(1500));
    r.key_up(2, ms(1700));
    r.clock(ms(3000));
    r.stop();
    EXPECT_EQ(steps(r), "wait 100ms\nkey 1 for 200ms gap 0ms\nwait 700ms\n"
                        "\n# ---- the recording begins here (1.000 s) ----\n"
                        "wait 500ms\nkey 2 for 200ms gap 0ms\nwait 1300ms\n"
                        "\n# ---- the recording ends here (3.000 s) ----\nscreenshot session-end.png\n");
    // Inputs after the stop are not in it, nor does a new power-on change it.
    const std::string made = steps(r);
    r.key_down(3, ms(3500));
    r.power_on();
    r.key_down(4, ms(100));
    EXPECT_EQ(steps(r), made);
}

TEST(SessionRecorder, refuses_what_no_scenario_can_hold)
{
    std::string text, why;
    SessionRecorder idle;
    EXPECT_FALSE(idle.scenario(text, why));
    EXPECT_EQ(why, "nothing recorded: start a recording first");
    EXPECT_FALSE(idle.stop());

    SessionRecorder r;
    r.start();
    // The <= gives one item more than the limit. Each has its own millisecond, since texts of one
    // moment would join into a single send.
    for (size_t i = 0; i <= SessionRecorder::kMaxItems; ++i) r.typed("x", ms(i));
    EXPECT_TRUE(r.status().full);
    EXPECT_FALSE(r.scenario(text, why));
    EXPECT_NE(why.find("too much for a scenario"), std::string::npos) << why;

    // A new power-on is a new run: the recording goes on from it.
    r.power_on();
    // Times count from the new power-on, so this is 5 ms into the new run, and the earlier flood
    // no longer counts.
    r.typed("y", ms(5));
    r.clock(ms(10));
    EXPECT_FALSE(r.status().full);
    EXPECT_EQ(r.status().inputs, 1u);
    ASSERT_TRUE(r.scenario(text, why)) << why;
    EXPECT_NE(text.find("reset during the recording"), std::string::npos) << text;
    EXPECT_NE(text.find("wait 5ms\nsend \"y\"\nwait 5ms\n"), std::string::npos) << text;
}

TEST(SessionRecorder, bounds_console_lines_and_tickets)
{
    SessionRecorder r;
    r.start();
    // A ticket header in an overlong line, and a ticket that never closes.
    say(r, std::string(SessionRecorder::kMaxLine, '=') + " TICKET ===\n==============================\n", ms(1));
    say(r, "=== TICKET ===\n", ms(2));
    // 100 lines of 201 bytes put 20100 bytes after the header; the ticket must be given up before
    // the closing rule, which then closes nothing.
    for (int i = 0; i < 100; ++i) say(r, std::string(200, 'x') + "\n", ms(3));
    say(r, "==============================\n", ms(4));
    r.clock(ms(10));
    EXPECT_EQ(r.status().tickets, 0u);
    EXPECT_EQ(steps(r).find("expect"), std::string::npos);
}

}  // namespace
