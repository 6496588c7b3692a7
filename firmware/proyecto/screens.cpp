// The kiosk's nine screens. Each function draws its rows in the order
// written, which matters where text cells (always opaque) overlap; the
// clock corner (x 3..82, y 0..30) is left to the clock task.
#include "screens.h"

#include "helpers.h"
#include "lcd.h"
#include "opening_hours.h"
#include "widgets.h"

namespace {

constexpr uint16 CHAR_WIDTH = 8;
constexpr uint16 SCREEN_RIGHT = LCD_WIDTH - 1;
constexpr uint16 BAR_THICKNESS = 16;  // the black title bars, one text line high

// The two unnamed grey levels of the check-out screen.
constexpr uint8 DETAIL_GREY = 13;  // labels and amounts of the details
constexpr uint8 RULE_GREY = 14;    // horizontal rules


const char *in_language(const char *es, const char *en) { return language ? en : es; }

void say(uint16 x, uint16 y, uint8 color, const char *es, const char *en)
{
    lcd_puts(x, y, color, in_language(es, en));
}

void say_x2(uint16 x, uint16 y, const char *es, const char *en)
{
    lcd_puts_x2(x, y, BLACK, in_language(es, en));
}

// Appends text at position at of line; returns the new length.
uint32 append(string line, uint32 at, const char *text)
{
    copy_string(text, &line[at]);
    return at + string_length(text);
}

uint32 append_price(string line, uint32 at, uint8 cents)
{
    return at + format_price(bin_to_bcd16(cents), &line[at]);
}

// Message screens: two double-size lines, the second one drawn last (its
// opaque cell whitens the first line's bottom row of ink, as designed).
struct Message {
    uint16 x1_es, x1_en, x2_es, x2_en;
    const char *line1_es, *line1_en, *line2_es, *line2_en;
};

constexpr uint16 MESSAGE_LINE1_Y = 99;
constexpr uint16 MESSAGE_LINE2_Y = 122;
constexpr uint16 TICK_X = 149, TICK_Y = 163;  // 32x32 tick under the text
constexpr uint16 CROSS_X = 153, CROSS_Y = 167;  // 16x32 'X' under the text

void draw_message(const Message &m)
{
    lcd_puts_x2(language ? m.x1_en : m.x1_es, MESSAGE_LINE1_Y, BLACK, in_language(m.line1_es, m.line1_en));
    lcd_puts_x2(language ? m.x2_en : m.x2_es, MESSAGE_LINE2_Y, BLACK, in_language(m.line2_es, m.line2_en));
}

constexpr Message CONFIRMED = {89, 89, 81, 89, "OPERACION", "OPERATION", "CONFIRMADA", "CONFIRMED"};
constexpr Message CANCELED = {89, 89, 89, 97, "OPERACION", "OPERATION", "CANCELADA", "CANCELED"};
constexpr Message INVALID_PLATE = {89, 89, 97, 89, "MATRICULA", " INVALID ", "INVALIDA", "  PLATE  "};
constexpr Message PICK_UP_CHANGE = {75, 75, 111, 75, " RECOJA SU ", "  PICK UP  ", "CAMBIO", "YOUR CHANGE"};

}  // namespace

extern "C" {

void plotWelcomeScreen(const button_highlight_t *button_es, const button_highlight_t *button_en)
{
    // Every headline line is 17 double cells (x 24..295), so each covers the
    // previous one. The one-line forms also blank the second line: the
    // screen is redrawn without clearing, and a "to start" left under
    // "Parking is closed" would tell the customer the opposite.
    constexpr uint16 HEADLINE_X = 24, HEADLINE_Y1 = 48, HEADLINE_Y2 = 76;
    constexpr const char *BLANK_HEADLINE = "                 ";
    if (parking.places == 0) {
        say_x2(HEADLINE_X, HEADLINE_Y1, "  Parking lleno  ", " Parking is full ");
        lcd_puts_x2(HEADLINE_X, HEADLINE_Y2, WHITE, BLANK_HEADLINE);
    } else if (is_closed(rtc_time.wday, rtc_time.hour)) {
        say_x2(HEADLINE_X, HEADLINE_Y1, " Parking cerrado ", "Parking is closed");
        lcd_puts_x2(HEADLINE_X, HEADLINE_Y2, WHITE, BLANK_HEADLINE);
    } else {
        say_x2(HEADLINE_X, HEADLINE_Y1, "Pulse la pantalla", "Press the display");
        say_x2(HEADLINE_X, HEADLINE_Y2, "  para comenzar  ", "    to start     ");
    }

    // The number field is blanked first: the number moves between the two
    // languages and may lose a digit.
    constexpr uint16 PLACES_Y = 139;
    say(67, PLACES_Y, BLACK, "Plazas disponibles : ", " Available places : ");
    lcd_puts(228, PLACES_Y, WHITE, "      ");
    lcd_putint(language ? 228 : 236, PLACES_Y, BLACK, parking.places);

    plot_button_highlighted(button_es);
    plot_button_highlighted(button_en);
}

void plot_start_screen(void)
{
    lcd_print_p(49, 103, 14, 16, 2, start_icon_bytes);
    lcd_print_p(240, 108, 13, 16, 2, checkout_icon_bytes);
    lcd_print_p(128, 87, 16, 16, 4, parking_sign_bytes);

    lcd_draw_hline(0, SCREEN_RIGHT, 53, BLACK, BAR_THICKNESS);
    // The schedule title stands in the gap of the lower bar.
    lcd_draw_hline(0, 122, 172, BLACK, BAR_THICKNESS);
    lcd_draw_hline(198, SCREEN_RIGHT, 172, BLACK, BAR_THICKNESS);
    lcd_puts(language ? 128 : 133, 172, BLACK, in_language("HORARIO", "SCHEDULE"));

    say(42, 200, BLACK, "LUN - VIE", "MON - FRI");
    say(208, 200, BLACK, "SAB - DOM", "SAT - SUN");
    lcd_puts(26, 214, BLACK, "09:00 - 21:00");
    lcd_puts(192, 214, BLACK, "09:00 - 15:00");
}

void plot_plate_screen(void)
{
    // The title stands in the gap of the upper bar.
    lcd_draw_hline(0, 28, 60, BLACK, BAR_THICKNESS);
    say(33, 61, BLACK, "Su matricula", " Your plate ");
    lcd_draw_hline(132, SCREEN_RIGHT, 60, BLACK, BAR_THICKNESS);
    lcd_draw_hline(0, SCREEN_RIGHT, 165, BLACK, BAR_THICKNESS);

    lcd_print_ex(185, 87, BLACK);
    say(202, 90, BLACK, "Se aplicara un", "A fee will be");
    say(188, 103, BLACK, "interes por cada", "applied for each");
    say(188, 116, BLACK, "hora extra.", "extra hour.");

    // Both rates come from the registry's tariffs, formatted as prices, so
    // the customer is told what the check-out charges ("- $0.02/h -" for a
    // 2-cent surcharge; a fixed "- $2/h -" would announce a hundred times
    // that). The line is longer than the fixed one it replaces, so it keeps
    // that line's centre (x 245) and grows to both sides.
    constexpr uint16 SURCHARGE_CENTRE_X = 245;
    char line[40];
    uint32 n = append(line, 0, "- ");
    n = append_price(line, n, parking.limit_tax);
    n = append(line, n, "/h -");
    lcd_puts(static_cast<uint16>(SURCHARGE_CENTRE_X - n * CHAR_WIDTH / 2), 141, BLACK, line);

    // Dashes beside the plate's underline (x 22..139, drawn with the plate
    // by the state machine); the one at x 120 lies under it.
    lcd_draw_hline(17, 20, 120, BLACK, 2);
    lcd_draw_hline(141, 144, 120, BLACK, 2);
    lcd_draw_vline(120, 121, 15, BLACK, 1);
    lcd_draw_vline(120, 121, 120, BLACK, 1);

    // A price of one byte of cents is always five characters ($d.dd), so the
    // fee line keeps its designed length and place.
    if (language) {
        n = append(line, 0, "Fee: ");
        n = append_price(line, n, parking.cost_per_hour);
        append(line, n, "/h everyday");
    } else {
        n = append(line, 0, "Cuota: Todos los dias ");
        n = append_price(line, n, parking.cost_per_hour);
        append(line, n, "/h");
    }
    lcd_puts(4, 207, BLACK, line);
    say(4, 221, BLACK, "- No se permiten devoluciones -", "- No refunds allowed -");
}

void plot_hour_select_screen(void)
{
    // The four titles stand in the gaps of the two bars.
    lcd_draw_hline(0, 53, 51, BLACK, BAR_THICKNESS);
    say(57, 51, BLACK, "FECHA", "DATE");
    lcd_draw_hline(99, 196, 51, BLACK, BAR_THICKNESS);
    say(200, 51, BLACK, "HORA LIMITE", "LIMIT HOUR");
    lcd_draw_hline(290, SCREEN_RIGHT, 51, BLACK, BAR_THICKNESS);

    plot_bcd_date(44, 84, BLACK, FALSE);
    lcd_puts(224, 84, BLACK, is_working_day(rtc_time.wday) ? "21:00" : "15:00");

    lcd_draw_hline(0, 48, 170, BLACK, BAR_THICKNESS);
    say(52, 171, BLACK, "PRECIO", " COST ");
    lcd_draw_hline(102, 196, 170, BLACK, BAR_THICKNESS);
    say(200, 171, BLACK, "VENCIMIENTO", "EXPIRATION");
    lcd_draw_hline(290, SCREEN_RIGHT, 170, BLACK, BAR_THICKNESS);
}

void plot_checkout_screen(uint16 money, uint16 extra)
{
    const uint16 total = static_cast<uint16>(money + extra);  // modulo 65536

    say(12, 93, BLACK, "Detalles", "Details");
    lcd_puts(12, 112, DETAIL_GREY, "Subtotal");
    say(12, 129, DETAIL_GREY, "Intereses", "Interest");
    lcd_puts(12, 146, DETAIL_GREY, "Total");
    say(12, 168, BLACK, "Pago", "Payment");
    say(12, 187, DETAIL_GREY, "Saldo", "Credit");

    plot_price(8, 52, BLACK, TRUE, bin_to_bcd16(total));
    plot_price(256, 113, DETAIL_GREY, FALSE, bin_to_bcd16(money));
    plot_price(256, 130, DETAIL_GREY, FALSE, bin_to_bcd16(extra));
    plot_price(256, 147, BLACK, FALSE, bin_to_bcd16(total));
    plot_price(256, 188, BLACK, FALSE, bin_to_bcd16(0));  // the credit so far

    lcd_draw_hline(0, SCREEN_RIGHT, 87, RULE_GREY, 6);
    lcd_draw_hline(0, SCREEN_RIGHT, 165, RULE_GREY, 1);
    lcd_draw_hline(0, SCREEN_RIGHT, 207, RULE_GREY, 6);
}

void plot_confirmation_screen(void)
{
    lcd_print_tick_x2(TICK_X, TICK_Y, BLACK);
    draw_message(CONFIRMED);
}

void plot_cancelation_screen(void)
{
    lcd_putchar_x2(CROSS_X, CROSS_Y, BLACK, 'X');
    draw_message(CANCELED);
}

void plot_invalid_plate_screen(void)
{
    lcd_putchar_x2(CROSS_X, CROSS_Y, BLACK, 'X');
    draw_message(INVALID_PLATE);
}

void plot_process_change_screen(void)
{
    lcd_print_tick_x2(TICK_X, TICK_Y, BLACK);
    draw_message(PICK_UP_CHANGE);
}

}  // extern "C"
