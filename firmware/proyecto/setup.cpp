// Console set-up: the operator's time and date, then the initial state.
#include "setup.h"

#include "proyecto.h"
#include "rtc.h"
#include "uart.h"

namespace {

struct question {
    const char *prompt;
    const char *error;
    int32 low, high;  // accepted range, inclusive
};

constexpr question HOUR = {"* Hour <= ", "*ERROR* : Type a valid hour format (0 - 23) \n", 0, 23};
constexpr question MINUTE = {"* Minute <= ", "*ERROR* : Type a valid minute format (0 - 59) \n", 0, 59};
constexpr question SECOND = {"* Second <= ", "*ERROR* : Type a valid second format (0 - 59) \n", 0, 59};
constexpr question MDAY = {"* Day of month <= ", "*ERROR* : Type a valid month day format (1 - 31) \n", 1, 31};
constexpr question WDAY = {"* Day of week <= ", "*ERROR* : Type a valid week day format (1 - 7) \n", 1, 7};
constexpr question MONTH = {"* Month <= ", "*ERROR* : Type a valid month format (1 - 12) \n", 1, 12};
constexpr question YEAR = {"* Year <= ", "*ERROR* : Type a valid year format (0 - 99) \n", 0, 99};

constexpr const char *REPROMPT = " <= ";

constexpr uint8 INITIAL_PLACES = MAXPLACES;
constexpr uint8 INITIAL_LIMIT_TAX = 2;        // cents per counted overdue hour
constexpr uint8 INITIAL_COST_PER_HOUR = 149;  // cents
constexpr char NO_OPTION = static_cast<char>(0xFF);

// The range is checked on the whole 32-bit number: uart0_getint saturates
// instead of wrapping, so 256 or a twenty-digit answer can never pass as a
// small value once stored in a byte.
uint8 ask(const question &q)
{
    uart0_puts(q.prompt);
    int32 n = uart0_getint();
    while (n < q.low || n > q.high) {
        uart0_puts(q.error);
        uart0_puts(REPROMPT);
        n = uart0_getint();
    }
    return static_cast<uint8>(n);
}

void initial_state()
{
    parking.places = INITIAL_PLACES;
    parking.limit_tax = INITIAL_LIMIT_TAX;
    parking.cost_per_hour = INITIAL_COST_PER_HOUR;
    language = FALSE;

    coinAcceptorMsg.flag = FALSE;
    coinAcceptorMsg.cents = 0;

    tsPressedMsg.flag = FALSE;
    tsPressedMsg.x = 0;
    tsPressedMsg.y = 0;

    keypad_text_mbox.flag = FALSE;
    keypad_text_mbox.can_write = FALSE;
    keypad_text_mbox.counter = 0;
    keypad_text_mbox.text[7] = '\0';

    hour_selector_msg.flag = FALSE;
    hour_selector_msg.hours = 0;

    coinsMoverMsg.flag = FALSE;
    coinsMoverMsg.accept = FALSE;

    select_option_mbox.flag = FALSE;
    select_option_mbox.next_task = NO_OPTION;

    deliver_entry_msg.flag = FALSE;

    ticket_print_msg.flag = FALSE;
    ticket_print_msg.type = FALSE;
    ticket_print_msg.change = 0;
}

}  // namespace

extern "C" {

void setup(void)
{
    uart0_puts("*-- Setup configuration procedure --*\n");

    uart0_puts("\t  =*= Setup Time =*=\n");
    uint8 hour = ask(HOUR);
    uint8 minute = ask(MINUTE);
    uint8 second = ask(SECOND);
    rtc_time.hour = hour;
    rtc_time.min = minute;
    rtc_time.sec = second;
    uart0_puts("\n *SUCCESS* : Time setup complete\n");

    uart0_puts("\t  =*= Setup Date =*=\n");
    uint8 mday = ask(MDAY);
    uint8 wday = ask(WDAY);
    uint8 month = ask(MONTH);
    uint8 year = ask(YEAR);
    rtc_time.mday = mday;
    rtc_time.wday = wday;
    rtc_time.mon = month;
    rtc_time.year = year;
    uart0_puts("\n *SUCCESS* : Date setup complete\n");

    // The fields are not checked against each other: 31 February is kept.
    rtc_puttime(&rtc_time);
    uart0_puts("*-- Setup configuration completed --*\n");

    // Nothing of the working state exists before the operator is done.
    initial_state();
}

}  // extern "C"
