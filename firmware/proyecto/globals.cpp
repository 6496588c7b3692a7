// The application's shared records: zero at load; setup gives them their
// working values once the operator has set the clock.
#include "proyecto.h"

extern "C" {

parking_t parking;
boolean language;
rtc_time_t rtc_time;

mbox1 coinAcceptorMsg;
mbox2 tsPressedMsg;
mbox3 coinsMoverMsg;
mbox4 select_option_mbox;
mbox5 keypad_text_mbox;
mbox6 hour_selector_msg;
mbox7 deliver_entry_msg;
mbox8 ticket_print_msg;

}  // extern "C"
