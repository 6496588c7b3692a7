// The kiosk's touch buttons: their records, the hit tests on the last touch
// (tsPressedMsg) and the press actions.
//
// Every rectangle is inclusive at both ends, in screen pixels (x from the
// left, y from the top). mainTask builds the records afresh on every pass of
// the state that shows them, so the captions follow the current language.
#pragma once

#include "proyecto.h"

extern "C" {

// Hit tests: TRUE when tsPressedMsg.x, .y lie inside the area.
boolean check_area_button_es(void);             // 104..145 x 201..228
boolean check_area_button_en(void);             // 173..214 x 201..228
boolean check_area_button_plate(void);          //  49..80  x 103..130, the plate icon
boolean check_area_button_check(void);          // 240..271 x 108..133, the check-out icon
boolean check_area_button_confirm(void);        //  84..153 x 135..156
boolean check_area_button_cancel_plate(void);   //   2..71  x 135..156
boolean check_area_button_up_hours(void);       // 253..286 x 197..230
boolean check_area_button_down_hours(void);     // 198..231 x 197..230
boolean check_area_button_accept(void);         //  95..164 x 204..225
boolean check_area_button_cancel(void);         //  13..82  x 204..225
boolean check_area_button_cancel_payment(void); // 203..245 x  29..71
boolean check_area_button_pay(void);            // 263..305 x  29..71

// Actions: they write the shared records and draw; mainTask calls them
// through the records' on_press (the two option-screen actions directly).
void button_language_es(void);
void button_language_en(void);
void button_enter_plate(void);    // option 'A': register a vehicle
void button_checkout(void);       // option 'B': check out
void button_confirm_plate(void);
void button_up_hours(void);
void button_down_hours(void);
void button_modify_entry(void);   // accept an extension
void button_new_entry(void);      // accept a new registration
void button_cancel(void);         // the common reset that ends every transaction
void button_pay(void);

}  // extern "C"

// The button records, as mainTask draws them. `highlighted` is the state's
// rule for each button (see the comments); plain buttons have none.
button_highlight_t make_button_es(boolean highlighted);           // language is FALSE
button_highlight_t make_button_en(boolean highlighted);           // language is TRUE
button_highlight_t make_accept_button_plate(boolean highlighted); // counter = 7
button_t make_cancel_button_plate(void);
button_highlight_t make_up_hours_button(boolean highlighted);     // hour_selector_msg.flag
button_highlight_t make_down_hours_button(boolean highlighted);   // hour_selector_msg.hours > 1
// on_press is button_modify_entry (extension) or button_new_entry (new).
button_t make_accept_button(void (*on_press)(void));
button_t make_cancel_button(void);
button_t make_cancel_checkout(void);
// The pay button: only its frame is seen, the caption lies off the screen
// (mainTask draws the tick mark inside it). Highlighted when credit >= total.
button_highlight_t make_pay_button(boolean highlighted);
