// Touch buttons: hit areas, press actions and the records mainTask draws.
#include "buttons.h"

#include "lcd.h"
#include "screens.h"

namespace {

struct area {
    uint16 x1, y1, x2, y2;  // inclusive
};

// The hit areas coincide with the frames drawn (the two option-screen areas
// with the icons' extents), so a touch on a frame line is a hit.
constexpr area AREA_ES = {104, 201, 145, 228};
constexpr area AREA_EN = {173, 201, 214, 228};
constexpr area AREA_PLATE_ICON = {49, 103, 80, 130};
constexpr area AREA_CHECKOUT_ICON = {240, 108, 271, 133};
constexpr area AREA_ACCEPT_PLATE = {84, 135, 153, 156};
constexpr area AREA_CANCEL_PLATE = {2, 135, 71, 156};
constexpr area AREA_UP_HOURS = {253, 197, 286, 230};
constexpr area AREA_DOWN_HOURS = {198, 197, 231, 230};
constexpr area AREA_ACCEPT = {95, 204, 164, 225};
constexpr area AREA_CANCEL = {13, 204, 82, 225};
constexpr area AREA_CANCEL_CHECKOUT = {203, 29, 245, 71};
constexpr area AREA_PAY = {263, 29, 305, 71};

constexpr bool apart(const area &a, const area &b)
{
    return a.x2 < b.x1 || b.x2 < a.x1 || a.y2 < b.y1 || b.y2 < a.y1;
}
// Buttons shown together never overlap, so at most one of them is hit.
static_assert(apart(AREA_ES, AREA_EN), "language buttons");
static_assert(apart(AREA_PLATE_ICON, AREA_CHECKOUT_ICON), "option icons");
static_assert(apart(AREA_ACCEPT_PLATE, AREA_CANCEL_PLATE), "plate buttons");
static_assert(apart(AREA_UP_HOURS, AREA_DOWN_HOURS) && apart(AREA_UP_HOURS, AREA_ACCEPT) &&
              apart(AREA_DOWN_HOURS, AREA_ACCEPT) && apart(AREA_ACCEPT, AREA_CANCEL) &&
              apart(AREA_DOWN_HOURS, AREA_CANCEL), "hour-selection buttons");
static_assert(apart(AREA_CANCEL_CHECKOUT, AREA_PAY), "check-out buttons");

boolean hit(const area &a)
{
    uint16 x = tsPressedMsg.x;
    uint16 y = tsPressedMsg.y;
    return (a.x1 <= x && x <= a.x2 && a.y1 <= y && y <= a.y2) ? TRUE : FALSE;
}

// The frame line widths.
constexpr uint8 FRAME_LANGUAGE = 3;
constexpr uint8 FRAME_OTHERS = 4;

// The caption of the pay button is placed off the screen: the drawing
// primitives drop every pixel outside 320x240, so only the frame shows.
constexpr uint16 OFF_SCREEN = 1000;

constexpr char OPTION_REGISTER = 'A';
constexpr char OPTION_CHECKOUT = 'B';

// Captions live in constant storage; the record's text field is a plain
// string because the drawing side never writes through it.
string caption(const char *text)
{
    return const_cast<string>(text);
}

string by_language(const char *es, const char *en)
{
    return caption(language ? en : es);
}

button_t frame(const area &a, uint8 width, uint16 text_x, uint16 text_y, boolean _double,
               string text, void (*on_press)(void))
{
    button_t b = {};
    b.x1 = a.x1;
    b.y1 = a.y1;
    b.x2 = a.x2;
    b.y2 = a.y2;
    b.width = width;
    b.text_x = text_x;
    b.text_y = text_y;
    b._double = _double;
    b.text = text;
    b.on_press = on_press;
    return b;
}

button_highlight_t highlight(const button_t &b, boolean highlighted)
{
    button_highlight_t h = {};
    h.properties = b;
    h.is_highlighted = highlighted;
    return h;
}

// Both option actions open plate entry; only the option differs.
void open_plate_entry(char option)
{
    lcd_clear();
    select_option_mbox.flag = TRUE;
    select_option_mbox.next_task = option;
    keypad_text_mbox.can_write = TRUE;
    plot_plate_screen();
}

}  // namespace

extern "C" {

boolean check_area_button_es(void) { return hit(AREA_ES); }
boolean check_area_button_en(void) { return hit(AREA_EN); }
boolean check_area_button_plate(void) { return hit(AREA_PLATE_ICON); }
boolean check_area_button_check(void) { return hit(AREA_CHECKOUT_ICON); }
boolean check_area_button_confirm(void) { return hit(AREA_ACCEPT_PLATE); }
boolean check_area_button_cancel_plate(void) { return hit(AREA_CANCEL_PLATE); }
boolean check_area_button_up_hours(void) { return hit(AREA_UP_HOURS); }
boolean check_area_button_down_hours(void) { return hit(AREA_DOWN_HOURS); }
boolean check_area_button_accept(void) { return hit(AREA_ACCEPT); }
boolean check_area_button_cancel(void) { return hit(AREA_CANCEL); }
boolean check_area_button_cancel_payment(void) { return hit(AREA_CANCEL_CHECKOUT); }
boolean check_area_button_pay(void) { return hit(AREA_PAY); }

// The welcome screen is redrawn by mainTask on its next pass: the language
// actions draw nothing.
void button_language_es(void) { language = FALSE; }
void button_language_en(void) { language = TRUE; }

void button_enter_plate(void) { open_plate_entry(OPTION_REGISTER); }
void button_checkout(void) { open_plate_entry(OPTION_CHECKOUT); }

void button_confirm_plate(void)
{
    lcd_clear();
    keypad_text_mbox.can_write = FALSE;
    // Keys C-F type plate characters and post coins at the same time: what
    // was "inserted" while typing is not money.
    coinAcceptorMsg.flag = FALSE;
}

// 8-bit arithmetic; mainTask only acts on these while the buttons are
// highlighted, so hours stays within 1 and the closing cap.
void button_up_hours(void) { hour_selector_msg.hours = static_cast<uint8>(hour_selector_msg.hours + 1); }
void button_down_hours(void) { hour_selector_msg.hours = static_cast<uint8>(hour_selector_msg.hours - 1); }

void button_modify_entry(void)
{
    lcd_clear();
    plot_confirmation_screen();
    hour_selector_msg.hours = 1;
    hour_selector_msg.flag = FALSE;
}

void button_new_entry(void)
{
    lcd_clear();
    plot_confirmation_screen();
    // mainTask fills deliver_entry_msg.package in the same pass; the
    // registry task runs only after that pass.
    deliver_entry_msg.flag = TRUE;
    hour_selector_msg.hours = 1;
    hour_selector_msg.flag = FALSE;
}

void button_cancel(void)
{
    // Ends every transaction and every time-out: discards pending coins and
    // any ticket or change request not served yet. The plate text, the
    // chosen option and the language are kept.
    lcd_clear();
    keypad_text_mbox.can_write = FALSE;
    keypad_text_mbox.flag = FALSE;
    hour_selector_msg.flag = FALSE;
    hour_selector_msg.hours = 1;
    coinAcceptorMsg.flag = FALSE;
    ticket_print_msg.flag = FALSE;
    ticket_print_msg.type = FALSE;
    ticket_print_msg.change = 0;
    coinsMoverMsg.accept = FALSE;
    coinsMoverMsg.flag = FALSE;
}

void button_pay(void)
{
    // The ticket contents and coinsMoverMsg.accept are filled by mainTask
    // in the same pass.
    lcd_clear();
    coinAcceptorMsg.flag = FALSE;
    ticket_print_msg.flag = TRUE;
    ticket_print_msg.type = TRUE;
    coinsMoverMsg.flag = TRUE;
}

}  // extern "C"

button_highlight_t make_button_es(boolean highlighted)
{
    return highlight(frame(AREA_ES, FRAME_LANGUAGE, 111, 200, TRUE, caption("ES"),
                           button_language_es), highlighted);
}

button_highlight_t make_button_en(boolean highlighted)
{
    return highlight(frame(AREA_EN, FRAME_LANGUAGE, 180, 200, TRUE, caption("EN"),
                           button_language_en), highlighted);
}

button_highlight_t make_accept_button_plate(boolean highlighted)
{
    return highlight(frame(AREA_ACCEPT_PLATE, FRAME_OTHERS, 93, 138, FALSE,
                           by_language("Aceptar", "Accept"), button_confirm_plate), highlighted);
}

button_t make_cancel_button_plate(void)
{
    return frame(AREA_CANCEL_PLATE, FRAME_OTHERS, 7, 139, FALSE, by_language("Cancelar", " Cancel "),
                 button_cancel);
}

button_highlight_t make_up_hours_button(boolean highlighted)
{
    return highlight(frame(AREA_UP_HOURS, FRAME_OTHERS, 263, 200, TRUE, caption("+"),
                           button_up_hours), highlighted);
}

button_highlight_t make_down_hours_button(boolean highlighted)
{
    return highlight(frame(AREA_DOWN_HOURS, FRAME_OTHERS, 209, 200, TRUE, caption("-"),
                           button_down_hours), highlighted);
}

button_t make_accept_button(void (*on_press)(void))
{
    return frame(AREA_ACCEPT, FRAME_OTHERS, 104, 207, FALSE, by_language("Aceptar", "Accept"),
                 on_press);
}

button_t make_cancel_button(void)
{
    return frame(AREA_CANCEL, FRAME_OTHERS, 18, 208, FALSE, by_language("Cancelar", " Cancel "),
                 button_cancel);
}

button_t make_cancel_checkout(void)
{
    return frame(AREA_CANCEL_CHECKOUT, FRAME_OTHERS, 219, 37, TRUE, caption("X"), button_cancel);
}

button_highlight_t make_pay_button(boolean highlighted)
{
    return highlight(frame(AREA_PAY, FRAME_OTHERS, OFF_SCREEN, OFF_SCREEN, TRUE,
                           caption("Nadie me ve"), button_pay), highlighted);
}
