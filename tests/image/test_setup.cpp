// The operator's set-up dialog on the console: the exact bytes sent, the
// answers rejected and asked again, the clock set from the answers, and the
// initial state that exists only once the dialog is complete.
#include <vector>

#include "app_records.h"

namespace kiosk_test {
namespace {

const std::string kOpening = "*-- Setup configuration procedure --*\n\t  =*= Setup Time =*=\n";
const std::string kTimeDone = "\n *SUCCESS* : Time setup complete\n\t  =*= Setup Date =*=\n";
const std::string kDateDone = "\n *SUCCESS* : Date setup complete\n";
const std::string kCompleted = "*-- Setup configuration completed --*\n";

struct Question {
    const char *prompt;
    const char *error;
};
const Question kHour = {"* Hour <= ", "*ERROR* : Type a valid hour format (0 - 23) \n"};
const Question kMinute = {"* Minute <= ", "*ERROR* : Type a valid minute format (0 - 59) \n"};
const Question kSecond = {"* Second <= ", "*ERROR* : Type a valid second format (0 - 59) \n"};
const Question kMday = {"* Day of month <= ", "*ERROR* : Type a valid month day format (1 - 31) \n"};
const Question kWday = {"* Day of week <= ", "*ERROR* : Type a valid week day format (1 - 7) \n"};
const Question kMonth = {"* Month <= ", "*ERROR* : Type a valid month format (1 - 12) \n"};
const Question kYear = {"* Year <= ", "*ERROR* : Type a valid year format (0 - 99) \n"};

class Setup : public ::testing::Test {
protected:
    void SetUp() override
    {
        b.call_and_stay("sys_init");
        b.call("rtc_init");
        b.run_for(ms(100));  // the banner leaves the line
        mark = b.console().size();
    }

    // Types the lines, runs setup to its end and returns what it sent.
    std::string run(const std::vector<std::string> &lines)
    {
        std::string typed;
        for (const auto &l : lines) typed += l + "\n";
        b.send(typed);
        b.m().bus().set_trace(true);
        b.call("setup", {}, sec(5));
        b.m().bus().set_trace(false);
        b.run_for(ms(20));  // the last line leaves the FIFO
        return b.console().substr(mark);
    }
    // The calendar registers as last written (BCD, low byte).
    uint32_t last_write(uint32_t addr)
    {
        uint32_t v = 0xFFFFFFFF;
        for (const auto &a : b.m().bus().trace())
            if (a.write && a.addr == addr) v = a.value & 0xFF;
        return v;
    }
    std::vector<int> rtc_time()
    {
        std::vector<int> v;
        for (uint32_t i = 0; i < 7; ++i) v.push_back(rd8(b, "rtc_time", i));
        return v;
    }

    Board b;
    size_t mark = 0;
};

TEST_F(Setup, the_dialog_is_sent_byte_for_byte_and_sets_the_clock)
{
    std::string out = run({"9", "5", "30", "21", "6", "12", "13"});
    EXPECT_EQ(out, kOpening + kHour.prompt + kMinute.prompt + kSecond.prompt + kTimeDone +
                       kMday.prompt + kWday.prompt + kMonth.prompt + kYear.prompt + kDateDone +
                       kCompleted);
    // sec, min, hour, mday, wday, mon, year
    EXPECT_EQ(rtc_time(), (std::vector<int>{30, 5, 9, 21, 6, 12, 13}));
    struct { uint32_t addr; uint32_t bcd; } regs[] = {
        {0x01D70088, 0x13}, {0x01D70084, 0x12}, {0x01D7007C, 0x21}, {0x01D70080, 0x06},
        {0x01D70078, 0x09}, {0x01D70074, 0x05}, {0x01D70070, 0x30},
    };
    for (const auto &r : regs) EXPECT_EQ(last_write(r.addr), r.bcd) << std::hex << r.addr;
}

TEST_F(Setup, the_smallest_answers_and_empty_lines_where_zero_is_allowed_pass_at_once)
{
    std::string out = run({"", "0", "", "1", "1", "1", ""});
    EXPECT_EQ(out.find("*ERROR*"), std::string::npos) << out;
    EXPECT_EQ(rtc_time(), (std::vector<int>{0, 0, 0, 1, 1, 1, 0}));
}

TEST_F(Setup, an_answer_out_of_range_is_rejected_and_asked_again)
{
    // Per field: the answers rejected, in the order typed, then the good one.
    // Numbers that would wrap to a valid byte, or overflow 32 bits, are
    // rejected too: the whole number typed is checked.
    struct Field { Question q; std::vector<std::string> bad; std::string good; };
    const Field fields[] = {
        {kHour, {"24", "256", "-1", "99999999999999999999", "-99999999999999999999"}, "23"},
        {kMinute, {"60", "4294967296"}, "59"},
        {kSecond, {"60", "-1"}, "59"},
        {kMday, {"0", "32", ""}, "31"},
        {kWday, {"0", "8", "", "-7"}, "7"},
        {kMonth, {"0", "13", "", "268"}, "2"},  // 268 is 12 modulo 256
        {kYear, {"100", "356"}, "99"},          // 356 is 100 modulo 256
    };
    std::vector<std::string> lines;
    std::string want = kOpening;
    for (size_t k = 0; k < 7; ++k) {
        const Field &f = fields[k];
        want += f.q.prompt;
        for (const auto &bad : f.bad) {
            lines.push_back(bad);
            want += std::string(f.q.error) + " <= ";
        }
        lines.push_back(f.good);
        if (k == 2) want += kTimeDone;
    }
    want += kDateDone + kCompleted;
    EXPECT_EQ(run(lines), want);
    // 31 February: the fields are not checked against each other.
    EXPECT_EQ(rtc_time(), (std::vector<int>{59, 59, 23, 31, 7, 2, 99}));
    EXPECT_EQ(last_write(0x01D7007C), 0x31u);
    EXPECT_EQ(last_write(0x01D70084), 0x02u);
}

TEST_F(Setup, the_initial_state_is_set_only_after_the_completion_line)
{
    // Sentinels in every field that setup gives a value, and in some it must
    // leave alone.
    struct Field { const char *sym; uint32_t off; int want; } fields[] = {
        {"parking", rec::kPlaces, 10}, {"parking", rec::kLimitTax, 2},
        {"parking", rec::kCostPerHour, 149}, {"language", 0, 0},
        {"coinAcceptorMsg", 0, 0}, {"coinAcceptorMsg", 1, 0},
        {"tsPressedMsg", 0, 0}, {"tsPressedMsg", 1, 0}, {"tsPressedMsg", 2, 0},
        {"tsPressedMsg", 3, 0}, {"tsPressedMsg", 4, 0},
        {"keypad_text_mbox", rec::kKbFlag, 0}, {"keypad_text_mbox", rec::kKbCanWrite, 0},
        {"keypad_text_mbox", rec::kKbCounter, 0}, {"keypad_text_mbox", rec::kKbText + 7, 0},
        {"hour_selector_msg", 0, 0}, {"hour_selector_msg", 1, 0},
        {"coinsMoverMsg", 0, 0}, {"coinsMoverMsg", 1, 0},
        {"select_option_mbox", 0, 0}, {"select_option_mbox", 1, 0xFF},
        {"deliver_entry_msg", 0, 0},
        {"ticket_print_msg", 0, 0}, {"ticket_print_msg", 1, 0},
        {"ticket_print_msg", rec::kTicketChange, 0}, {"ticket_print_msg", rec::kTicketChange + 1, 0},
        // Not listed among the initial values: left as they were.
        {"parking", 0, 0x5A}, {"keypad_text_mbox", rec::kKbText, 0x5A},
        {"deliver_entry_msg", rec::kDeliverPackage, 0x5A},
    };
    for (const auto &f : fields) wr8(b, f.sym, f.off, 0x5A);

    // Each byte that reaches the terminal up to the first one of the
    // completion line: none of the fields may have changed yet. (The line
    // still has 16 bytes in the FIFO behind it when setup goes on.)
    bool checked = false, early = false;
    auto watch = b.m().uart0().on_tx.subscribe([&](uint8_t) {
        const std::string &c = b.console();
        if (c.size() > mark && c.find(kCompleted, mark) == std::string::npos &&
            !checked) {
            for (const auto &f : fields)
                if (rd8(b, f.sym, f.off) != 0x5A) early = true;
            if (c.back() == '*' && c.size() >= 2 && c[c.size() - 2] == '\n' &&
                c.find(kDateDone, mark) != std::string::npos)
                checked = true;  // the completion line has begun
        }
    });
    run({"10", "20", "0", "5", "1", "1", "14"});
    b.m().uart0().on_tx.unsubscribe(watch);
    EXPECT_TRUE(checked) << "the completion line was not seen starting";
    EXPECT_FALSE(early) << "a field was set before the completion line";
    for (const auto &f : fields) EXPECT_EQ(rd8(b, f.sym, f.off), f.want) << f.sym << "+" << f.off;
}

}  // namespace
}  // namespace kiosk_test
