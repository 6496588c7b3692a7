// Output tasks: the change signal, the registry delivery, the ticket printer
// and the clock corner. Each serves a request completely in one step.
#include "leds.h"
#include "proyecto.h"
#include "registry.h"
#include "rtc.h"
#include "segs.h"
#include "tasks.h"
#include "uart.h"
#include "widgets.h"

extern "C" {
void print_admission_ticket(void);
void print_payment_ticket(void);
}

namespace {

// Seven-segment codes of the hopper signal: 'A' after an exact payment,
// 'd' when change is returned.
constexpr uint8 SEGS_CODE_EXACT = 10;
constexpr uint8 SEGS_CODE_CHANGE = 13;
constexpr uint32 SIGNAL_PERIODS = 10;  // 1.0 s at one call every 100 ms

// The clock corner that every screen leaves free.
constexpr uint16 CLOCK_X = 3;
constexpr uint16 CLOCK_Y = 0;
constexpr uint16 DATE_X = 3;
constexpr uint16 DATE_Y = 15;
constexpr uint8 CORNER_COLOR = 15;  // black

constexpr uint8 LAST_UNPADDED_MINUTE = 9;

// The texts of the two tickets in one language.
struct ticket_texts {
    const char *admission_title;
    const char *payment_title;
    const char *plate;
    const char *expiry;
    const char *current_time;
    const char *date;
    const char *cost;
    const char *total_cost;
    const char *change;
};

constexpr ticket_texts SPANISH = {
    "=== TICKET DE ADMISION ===\n",
    "=== TICKET DE PAGO Y SALIDA ===\n",
    "Matricula: ",
    "Hora vencimiento: ",
    "Hora actual: ",
    "Fecha: ",
    "Coste: $",
    "Coste total: $",
    "Cambio: $",
};

constexpr ticket_texts ENGLISH = {
    "=== ADMISSION TICKET ===\n",
    "=== PAYMENT TICKET ===\n",
    "License Plate: ",
    "Expiration Time: ",
    "Current Time: ",
    "Date: ",
    "Cost: $",
    "Total Cost: $",
    "Change: $",
};

constexpr const char *ADMISSION_CLOSING = "==========================\n";     // 26 '='
constexpr const char *PAYMENT_CLOSING = "==============================\n";   // 30 '='

const ticket_texts &texts()
{
    return language ? ENGLISH : SPANISH;
}

// h:mm; only the minutes are padded (9:05, 18:07, 18:10).
void put_time(uint8 hour, uint8 min)
{
    uart0_putint(hour);
    uart0_puts(":");
    if (min <= LAST_UNPADDED_MINUTE)
        uart0_puts("0");
    uart0_putint(min);
    uart0_puts("\n");
}

// d/m/yy without padding, today's date (1/2/14).
void put_date(const char *label)
{
    uart0_puts(label);
    uart0_putint(rtc_time.mday);
    uart0_puts("/");
    uart0_putint(rtc_time.mon);
    uart0_puts("/");
    uart0_putint(rtc_time.year);
    uart0_puts("\n");
}

// Amounts are whole cents after the '$' (149, not 1.49).
void put_amount(const char *label, uint16 cents)
{
    uart0_puts(label);
    uart0_putint(cents);
    uart0_puts("\n");
}

void put_plate(const char *label, const char *plate)
{
    uart0_puts(label);
    uart0_puts(plate);
    uart0_puts("\n");
}

}  // namespace

extern "C" {

void print_admission_ticket(void)
{
    const ticket_texts &t = texts();
    const entry &e = ticket_print_msg.my_entry;
    uart0_puts(t.admission_title);
    put_plate(t.plate, e.plate);
    uart0_puts(t.expiry);
    put_time(e.hour, e.min);  // the expiry of the new registration
    put_date(t.date);
    put_amount(t.cost, e.fee);
    uart0_puts(ADMISSION_CLOSING);
}

void print_payment_ticket(void)
{
    const ticket_texts &t = texts();
    const entry &e = ticket_print_msg.my_entry;
    uart0_puts(t.payment_title);
    put_plate(t.plate, e.plate);
    uart0_puts(t.current_time);
    put_time(rtc_time.hour, rtc_time.min);
    put_date(t.date);
    put_amount(t.total_cost, e.fee);  // fee holds the total charged, surcharge included
    if (ticket_print_msg.change != 0)
        put_amount(t.change, ticket_print_msg.change);
    uart0_puts(PAYMENT_CLOSING);
}

void coinsMoverTask(void)
{
    enum { off, on };
    static boolean init = TRUE;
    static uint8 state;
    static uint32 ticks;

    if (init) {
        init = FALSE;
        state = off;
        return;
    }
    switch (state) {
    case off:
        // A request raised while the signal is on waits here, still flagged.
        if (coinsMoverMsg.flag) {
            coinsMoverMsg.flag = FALSE;
            segs_putchar(coinsMoverMsg.accept ? SEGS_CODE_EXACT : SEGS_CODE_CHANGE);
            led_on(LEFT_LED);
            led_on(RIGHT_LED);
            ticks = SIGNAL_PERIODS;
            state = on;
        }
        break;
    case on:
        ticks = ticks - 1;
        if (ticks == 0) {
            segs_off();
            led_off(LEFT_LED);
            led_off(RIGHT_LED);
            state = off;
        }
        break;
    default:
        break;
    }
}

void clockTask(void)
{
    static boolean init = TRUE;
    if (init) {
        init = FALSE;
        return;
    }
    // Every other task reads rtc_time; this refresh keeps it at most one
    // period old.
    rtc_gettime(&rtc_time);
    plot_clock(CLOCK_X, CLOCK_Y, CORNER_COLOR, FALSE);
    plot_date(DATE_X, DATE_Y, CORNER_COLOR, FALSE);
}

void ticketPrinterTask(void)
{
    static boolean init = TRUE;
    if (init) {
        init = FALSE;
        return;
    }
    if (ticket_print_msg.flag) {
        if (ticket_print_msg.type)
            print_payment_ticket();
        else
            print_admission_ticket();
        ticket_print_msg.flag = FALSE;
    }
}

void deliver_entry_task(void)
{
    static boolean init = TRUE;
    if (init) {
        init = FALSE;
        return;
    }
    // The plate comes from keypad_text_mbox.text, which still holds the
    // confirmed plate: the confirmation message keeps the kiosk for 4 s,
    // longer than this task's period.
    if (deliver_entry_msg.flag) {
        add_entry(deliver_entry_msg.package);
        deliver_entry_msg.flag = FALSE;
    }
}

}  // extern "C"
