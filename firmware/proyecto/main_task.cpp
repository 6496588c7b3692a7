// mainTask: the customer transaction, one pass every 100 ms.
//
// Every screen but the clock corner is drawn here (or by the button actions
// called from here); the input tasks run just before a pass in the same
// dispatch and the output tasks just after it, so a touch or coin posted on
// this tick is seen by this pass, and a ticket or change signal requested by
// it is served before the next sleep.
//
// Decisions taken where the behaviour was open:
// - The surcharge announced on the plate screen and the one charged here
//   agree: both come from parking.limit_tax, counted in cents per overdue
//   hour (the plate screen formats it as money, "- $0.02/h -").
// - The closing cap only zeroes the minutes and disables '+': the hour is
//   kept as computed, so an expiry that passes the closing hour reads as
//   that whole hour (Saturday 15:00 + 1 h offers 16:00).
#include "buttons.h"
#include "helpers.h"
#include "lcd.h"
#include "opening_hours.h"
#include "proyecto.h"
#include "registry.h"
#include "screens.h"
#include "tasks.h"
#include "widgets.h"

namespace {

enum main_state : uint8 {
    welcome_screen = 0,
    select_option_screen = 1,
    type_plate = 2,
    checkout = 3,
    process_change = 4,
    handle_plate = 5,
    new_entry = 6,
    operation_confirmed = 7,
    operation_canceled = 8,
    invalid_plate = 9,
};

// Time-outs, in passes of 0.1 s.
constexpr uint16 OPTION_TIMEOUT = 100;     // option screen, from entry only
constexpr uint16 PLATE_TIMEOUT = 150;      // restarted by every typed or deleted key
constexpr uint16 SELECTION_TIMEOUT = 500;  // hour selection (touches), payment (coins)
constexpr uint16 MESSAGE_TIMEOUT = 40;     // every message screen

// A touch of the welcome screen at or above this line starts a transaction.
constexpr uint16 START_BAND_BOTTOM = 90;

constexpr char OPTION_REGISTER = 'A';
constexpr char OPTION_CHECKOUT = 'B';

// Positions of the live values drawn over the screens.
constexpr uint16 PLATE_X = 26, PLATE_Y = 88;
constexpr uint16 PLATE_LINE_LEFT = 22, PLATE_LINE_RIGHT = 139, PLATE_LINE_Y = 120;
constexpr uint16 PLATE_LINE_WIDTH = 2;
constexpr uint16 EXPIRY_X = 224, OFFER_Y = 139, PRICE_X = 62;
constexpr uint16 PAY_TICK_X = 270, PAY_TICK_Y = 34;
constexpr uint16 CREDIT_X = 256, CREDIT_Y = 188;

// "HH:MM" and its terminator.
constexpr uint32 EXPIRY_TEXT_SIZE = 6;

boolean car_park_closed() { return is_closed(rtc_time.wday, rtc_time.hour) ? TRUE : FALSE; }

// Only the hours count, never the minutes: the clock reaching the expiry
// hour already counts that hour as overdue.
uint16 surcharge(const entry &e)
{
    if (rtc_time.hour < e.hour) return 0;
    return static_cast<uint16>(parking.limit_tax * (rtc_time.hour - e.hour + 1));
}

// Once the offer reaches the closing hour it is shown as that whole hour
// and no more hours may be added.
void apply_closing_cap(uint8 new_hour, uint8 &new_min)
{
    if (new_hour >= closing_hour(rtc_time.wday)) {
        new_min = 0;
        hour_selector_msg.flag = FALSE;
    } else {
        hour_selector_msg.flag = TRUE;
    }
}

void expiry_text(uint8 hour, uint8 min, char (&text)[EXPIRY_TEXT_SIZE])
{
    uint8 h = bin_to_bcd(hour);
    uint8 m = bin_to_bcd(min);
    text[0] = static_cast<char>('0' + (h >> 4));
    text[1] = static_cast<char>('0' + (h & 0x0F));
    text[2] = ':';
    text[3] = static_cast<char>('0' + (m >> 4));
    text[4] = static_cast<char>('0' + (m & 0x0F));
    text[5] = '\0';
}

// mainTask's own state, kept in a static of mainTask and handed to the
// step of the current state.
struct transaction {
    main_state state;
    uint16 ticks;   // passes left before the state's time-out
    uint16 credit;  // cents paid in during this check-out
    int _Idx;       // registration being handled, -1 when none
};

// A pending touch restarts the hour-selection time-out. Returns FALSE when
// the time-out fired and the transaction has been reset.
boolean hour_selection_alive(transaction &t)
{
    if (tsPressedMsg.flag) {
        t.ticks = SELECTION_TIMEOUT;
        return TRUE;
    }
    if (--t.ticks == 0) {
        t.state = welcome_screen;
        button_cancel();
        return FALSE;
    }
    return TRUE;
}

// The offer and the four buttons of the hour-selection screen, redrawn on
// every pass. The '+' and '-' records are returned for the touch handling.
void draw_offer(uint8 new_hour, uint8 new_min, uint16 new_fee, void (*on_accept)(void),
                button_highlight_t &up, button_highlight_t &down)
{
    char expiration_time[EXPIRY_TEXT_SIZE];
    expiry_text(new_hour, new_min, expiration_time);
    lcd_puts(EXPIRY_X, OFFER_Y, BLACK, expiration_time);
    plot_price(PRICE_X, OFFER_Y, BLACK, FALSE, bin_to_bcd16(new_fee));

    up = make_up_hours_button(hour_selector_msg.flag);
    down = make_down_hours_button(hour_selector_msg.hours > 1 ? TRUE : FALSE);
    plot_button_highlighted(&up);
    plot_button_highlighted(&down);
    button_t accept_button = make_accept_button(on_accept);
    button_t cancel_button = make_cancel_button();
    plot_button(&accept_button);
    plot_button(&cancel_button);
}

// Touches on '+', '-' and Cancel, shared by both hour-selection states.
// Returns TRUE when the touch was on Accept, which each state handles.
boolean hour_selection_touch(transaction &t, const button_highlight_t &up,
                             const button_highlight_t &down)
{
    if (check_area_button_up_hours() && up.is_highlighted) {
        up.properties.on_press();
    } else if (check_area_button_down_hours() && down.is_highlighted) {
        down.properties.on_press();
    } else if (check_area_button_accept()) {
        return TRUE;
    } else if (check_area_button_cancel()) {
        button_cancel();
        t.state = operation_canceled;
        t.ticks = MESSAGE_TIMEOUT;
        plot_cancelation_screen();
    }
    return FALSE;
}

void step_welcome_screen(transaction &t)
{
    button_highlight_t button_es = make_button_es(language ? FALSE : TRUE);
    button_highlight_t button_en = make_button_en(language ? TRUE : FALSE);
    plotWelcomeScreen(&button_es, &button_en);
    if (!tsPressedMsg.flag) return;

    boolean is_closed = car_park_closed();
    if (check_area_button_es()) {
        button_es.properties.on_press();
    } else if (check_area_button_en()) {
        button_en.properties.on_press();
    } else if (tsPressedMsg.y <= START_BAND_BOTTOM && !is_closed) {
        lcd_clear();
        plot_start_screen();
        t.state = select_option_screen;
        t.ticks = OPTION_TIMEOUT;
    }
    tsPressedMsg.flag = FALSE;
}

void step_select_option_screen(transaction &t)
{
    // Touches do not extend this time-out; one pending when it fires is left
    // for the welcome screen.
    if (--t.ticks == 0) {
        lcd_clear();
        t.state = welcome_screen;
        return;
    }
    if (tsPressedMsg.flag) {
        if (check_area_button_plate())
            button_enter_plate();
        else if (check_area_button_check())
            button_checkout();
        tsPressedMsg.flag = FALSE;
    }
    if (select_option_mbox.flag) {
        t.state = type_plate;
        t.ticks = PLATE_TIMEOUT;
        select_option_mbox.flag = FALSE;
        initialize_keypad_text_buffer();
    }
}

void confirm_plate(transaction &t, const button_highlight_t &accept_button_plate)
{
    accept_button_plate.properties.on_press();
    t._Idx = search_plate(keypad_text_mbox.text);
    t.ticks = SELECTION_TIMEOUT;
    if (select_option_mbox.next_task == OPTION_REGISTER) {
        hour_selector_msg.flag = TRUE;
        hour_selector_msg.hours = 1;
        if (t._Idx >= 0) {
            t.state = handle_plate;
            plot_hour_select_screen();
        } else if (parking.places != 0) {
            t.state = new_entry;
            plot_hour_select_screen();
        } else {
            // Car park full: back to the welcome screen, which says so.
            button_cancel();
            t.state = welcome_screen;
        }
    } else if (select_option_mbox.next_task == OPTION_CHECKOUT) {
        if (t._Idx < 0) {
            t.ticks = MESSAGE_TIMEOUT;
            t.state = invalid_plate;
            plot_invalid_plate_screen();
        } else {
            const entry &e = parking.entries[t._Idx];
            plot_checkout_screen(e.fee, surcharge(e));
            t.state = checkout;
            t.credit = 0;
        }
    }
}

void step_type_plate(transaction &t)
{
    if (!keypad_text_mbox.flag) {
        if (--t.ticks == 0) {
            t.state = welcome_screen;
            button_cancel();
            return;
        }
    } else {
        t.ticks = PLATE_TIMEOUT;
        keypad_text_mbox.flag = FALSE;
    }

    lcd_puts_x2(PLATE_X, PLATE_Y, BLACK, keypad_text_mbox.text);
    lcd_draw_hline(PLATE_LINE_LEFT, PLATE_LINE_RIGHT, PLATE_LINE_Y, BLACK, PLATE_LINE_WIDTH);
    boolean complete = keypad_text_mbox.counter == PLATE_LENGTH ? TRUE : FALSE;
    button_highlight_t accept_button_plate = make_accept_button_plate(complete);
    button_t cancel_button_plate = make_cancel_button_plate();
    plot_button_highlighted(&accept_button_plate);
    plot_button(&cancel_button_plate);
    if (!tsPressedMsg.flag) return;

    // A complete plate can only be accepted, an incomplete one only
    // cancelled: to cancel with seven characters typed, delete one first.
    if (complete) {
        if (check_area_button_confirm()) confirm_plate(t, accept_button_plate);
    } else if (check_area_button_cancel_plate()) {
        cancel_button_plate.on_press();
        t.ticks = MESSAGE_TIMEOUT;
        plot_cancelation_screen();
        t.state = operation_canceled;
    }
    tsPressedMsg.flag = FALSE;
}

void step_new_entry(transaction &t)
{
    if (!hour_selection_alive(t)) return;

    uint8 hours = hour_selector_msg.hours;
    uint8 new_hour = static_cast<uint8>(rtc_time.hour + hours);
    uint8 new_min = rtc_time.min;
    uint16 new_fee = static_cast<uint16>(parking.cost_per_hour * hours);
    apply_closing_cap(new_hour, new_min);
    entry _New = {};
    _New.hour = new_hour;
    _New.min = new_min;
    _New.fee = new_fee;

    button_highlight_t up, down;
    draw_offer(new_hour, new_min, new_fee, button_new_entry, up, down);
    if (!tsPressedMsg.flag) return;

    // The offer was drawn before the touch is handled, so what is accepted
    // is exactly what the customer saw.
    if (hour_selection_touch(t, up, down)) {
        button_new_entry();
        t.state = operation_confirmed;
        t.ticks = MESSAGE_TIMEOUT;
        // The registry task takes the plate from keypad_text_mbox.text when
        // it stores the entry; the ticket carries it from now.
        deliver_entry_msg.package = _New;
        ticket_print_msg.my_entry = _New;
        copy_string(keypad_text_mbox.text, ticket_print_msg.my_entry.plate);
        ticket_print_msg.flag = TRUE;
        ticket_print_msg.type = FALSE;
    }
    tsPressedMsg.flag = FALSE;
}

void step_handle_plate(transaction &t)
{
    if (!hour_selection_alive(t)) return;

    entry _Tmp = parking.entries[t._Idx];
    // A registration already at the working days' closing hour cannot be
    // extended, whatever the day; nor one past it (registered in the last
    // hour before closing, it expires at 22:00), or every extension would
    // add an hour to an expiry already after closing: 23:00, 24:00 and on.
    if (_Tmp.hour >= WORKDAY_CLOSING_HOUR) hour_selector_msg.hours = 0;
    uint8 hours = hour_selector_msg.hours;
    uint8 new_hour = static_cast<uint8>(_Tmp.hour + hours);
    uint8 new_min = _Tmp.min;
    uint16 new_fee = static_cast<uint16>(_Tmp.fee + parking.cost_per_hour * hours);
    apply_closing_cap(new_hour, new_min);

    button_highlight_t up, down;
    draw_offer(new_hour, new_min, new_fee, button_modify_entry, up, down);
    if (!tsPressedMsg.flag) return;

    if (hour_selection_touch(t, up, down)) {
        // Extended in place: no ticket, and the registry task is not involved.
        button_modify_entry();
        _Tmp.fee = new_fee;
        _Tmp.hour = new_hour;
        _Tmp.min = new_min;
        parking.entries[t._Idx] = _Tmp;
        t.state = operation_confirmed;
        t.ticks = MESSAGE_TIMEOUT;
    }
    tsPressedMsg.flag = FALSE;
}

void pay(transaction &t, uint16 total)
{
    ticket_print_msg.my_entry = parking.entries[t._Idx];
    ticket_print_msg.my_entry.fee = total;
    button_pay();
    if (total < t.credit) {
        ticket_print_msg.change = static_cast<uint16>(t.credit - total);
        t.state = process_change;
        coinsMoverMsg.accept = FALSE;
        plot_process_change_screen();
    } else {
        ticket_print_msg.change = 0;
        t.state = operation_confirmed;
        coinsMoverMsg.accept = TRUE;
        plot_confirmation_screen();
    }
    t.ticks = MESSAGE_TIMEOUT;
    delete_entry(t._Idx);
}

void step_checkout(transaction &t)
{
    // Only coins restart this time-out, touches do not. Coins paid in before
    // a time-out or a cancellation are not returned.
    if (!coinAcceptorMsg.flag && --t.ticks == 0) {
        button_cancel();
        t.state = welcome_screen;
        return;
    }

    button_t cancel_checkout = make_cancel_checkout();
    const entry &e = parking.entries[t._Idx];
    uint16 total = static_cast<uint16>(e.fee + surcharge(e));
    // Judged with the credit before this pass's coin: the tick mark turns
    // black on the pass after the coin that completes the amount.
    button_highlight_t accept = make_pay_button(t.credit >= total ? TRUE : FALSE);
    lcd_print_tick_x2(PAY_TICK_X, PAY_TICK_Y, accept.is_highlighted ? BLACK : DARKGRAY);
    plot_button(&cancel_checkout);
    plot_button_highlighted(&accept);

    if (coinAcceptorMsg.flag) {
        coinAcceptorMsg.flag = FALSE;
        t.credit = static_cast<uint16>(t.credit + coinAcceptorMsg.cents);
        plot_price(CREDIT_X, CREDIT_Y, BLACK, FALSE, bin_to_bcd16(t.credit));
        t.ticks = SELECTION_TIMEOUT;
    }

    if (!tsPressedMsg.flag) return;
    if (check_area_button_pay() && accept.is_highlighted) {
        pay(t, total);
    } else if (check_area_button_cancel_payment()) {
        cancel_checkout.on_press();
        plot_cancelation_screen();
        t.state = operation_canceled;
        t.ticks = MESSAGE_TIMEOUT;
    }
    tsPressedMsg.flag = FALSE;
}

// The message screens were drawn on entry; a touch made meanwhile stays
// pending for the welcome screen's first pass.
void step_message(transaction &t)
{
    if (--t.ticks == 0) {
        button_cancel();
        t.state = welcome_screen;
    }
}

}  // namespace

extern "C" void mainTask(void)
{
    static boolean init = TRUE;
    static transaction t = {welcome_screen, 0, 0, -1};
    if (init) {
        init = FALSE;
        t.state = welcome_screen;
        t._Idx = -1;
        return;
    }
    switch (t.state) {
    case welcome_screen: step_welcome_screen(t); break;
    case select_option_screen: step_select_option_screen(t); break;
    case type_plate: step_type_plate(t); break;
    case checkout: step_checkout(t); break;
    case handle_plate: step_handle_plate(t); break;
    case new_entry: step_new_entry(t); break;
    case process_change:
    case operation_confirmed:
    case operation_canceled:
    case invalid_plate: step_message(t); break;
    }
}
