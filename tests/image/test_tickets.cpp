// The output tasks: both tickets byte for byte in both languages, the
// change signal on the seven-segment digit and the LEDs, the clock corner,
// and the delivery of a new registration to the registry.
#include <vector>

#include "app_records.h"
#include "leds.h"
#include "segs.h"

namespace kiosk_test {
namespace {

// Calls the output tasks and print functions directly on a board that sys_init has prepared, and
// checks their effect on the console, the digit, the LEDs, the display and the registry. The tasks
// share one pattern: a first call only creates the task, byte 0 of its message raises a request,
// and a later call serves the request and clears that byte. The fixture remembers how much of the
// console has been read, so each check sees only new text. The last test uses the real tick and
// scheduler instead, to check when a request is served.
class Output : public ::testing::Test {
protected:
    void SetUp() override
    {
        b.call_and_stay("sys_init");
        b.call("leds_init");
        b.call("segs_init");
        b.call("rtc_init");
        b.run_for(ms(100));  // the banner leaves the line
        mark = b.console().size();
    }
    // Runs the board first so that bytes still in the UART can leave, then moves the mark to the
    // end, so a second call returns only what came later. The virtual time it spends also passes
    // for the firmware.
    std::string printed()
    {
        b.run_for(ms(30));
        std::string s = b.console().substr(mark);
        mark = b.console().size();
        return s;
    }
    // Fills in the language, the type in byte 1, the entry and the change, but leaves the request
    // flag in byte 0 alone. A test that goes through the task has to raise the flag itself.
    void ticket(bool payment, bool english, const Entry &e, int change)
    {
        wr8(b, "language", 0, english);
        wr8(b, "ticket_print_msg", 1, payment);
        write_entry(b, "ticket_print_msg", rec::kTicketEntry, e);
        wr16(b, "ticket_print_msg", rec::kTicketChange, static_cast<uint16_t>(change));
    }

    Board b;
    size_t mark = 0;
};

// The closing line has one length for each kind of ticket, whatever the language, although the
// titles differ in length.
const std::string kAdmissionEnd(26, '=');
const std::string kPaymentEnd(30, '=');

TEST_F(Output, admission_ticket_in_both_languages)
{
    // An admission ticket shows the entry's expiry time, not the current one: the first row
    // expects 9:05 although the clock says 7:59. Minutes are padded to two digits; hours and the
    // parts of the date are not, so year 0 gives 31/1/0.
    struct Case { bool en; const char *plate; int ehour, emin, fee, hour, min, mday, mon, year; const char *tail; } cases[] = {
        {false, "1234ABC", 9, 5, 298, 7, 59, 1, 2, 14,
         "=== TICKET DE ADMISION ===\nMatricula: 1234ABC\nHora vencimiento: 9:05\n"
         "Fecha: 1/2/14\nCoste: $298\n"},
        {true, "0000EEE", 18, 10, 149, 17, 10, 21, 12, 13,
         "=== ADMISSION TICKET ===\nLicense Plate: 0000EEE\nExpiration Time: 18:10\n"
         "Date: 21/12/13\nCost: $149\n"},
        {true, "9A9B9C9", 0, 0, 0, 23, 0, 31, 1, 0,
         "=== ADMISSION TICKET ===\nLicense Plate: 9A9B9C9\nExpiration Time: 0:00\n"
         "Date: 31/1/0\nCost: $0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.plate);
        ticket(false, c.en, Entry{c.plate, c.ehour, c.emin, c.fee}, 0);
        set_rtc_time(b, c.hour, c.min, c.mday, c.mon, c.year);
        b.call("print_admission_ticket");
        EXPECT_EQ(printed(), c.tail + kAdmissionEnd + "\n");
    }
}

TEST_F(Output, payment_ticket_in_both_languages_with_the_change_line_only_when_due)
{
    // A payment ticket shows the current time and leaves out the entry's 13:20. Each language has
    // one row with change and one without, so the missing line is checked in both.
    struct Case { bool en; const char *plate; int ehour, emin, fee, change, hour, min, mday, mon, year; const char *tail; } cases[] = {
        {true, "1234ABC", 13, 20, 447, 53, 18, 7, 21, 12, 13,
         "=== PAYMENT TICKET ===\nLicense Plate: 1234ABC\nCurrent Time: 18:07\n"
         "Date: 21/12/13\nTotal Cost: $447\nChange: $53\n"},
        {true, "1234ABC", 13, 20, 451, 0, 9, 59, 1, 2, 14,
         "=== PAYMENT TICKET ===\nLicense Plate: 1234ABC\nCurrent Time: 9:59\n"
         "Date: 1/2/14\nTotal Cost: $451\n"},
        {false, "CCCDDDE", 13, 20, 451, 49, 14, 10, 5, 6, 20,
         "=== TICKET DE PAGO Y SALIDA ===\nMatricula: CCCDDDE\nHora actual: 14:10\n"
         "Fecha: 5/6/20\nCoste total: $451\nCambio: $49\n"},
        {false, "CCCDDDE", 13, 20, 149, 0, 0, 9, 10, 10, 99,
         "=== TICKET DE PAGO Y SALIDA ===\nMatricula: CCCDDDE\nHora actual: 0:09\n"
         "Fecha: 10/10/99\nCoste total: $149\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.tail).substr(0, 40));
        ticket(true, c.en, Entry{c.plate, c.ehour, c.emin, c.fee}, c.change);
        set_rtc_time(b, c.hour, c.min, c.mday, c.mon, c.year);
        b.call("print_payment_ticket");
        EXPECT_EQ(printed(), c.tail + kPaymentEnd + "\n");
    }
}

TEST_F(Output, the_printer_task_serves_a_raised_request_once_by_its_type)
{
    b.call("ticketPrinterTask");  // creation call: prints nothing
    wr8(b, "ticket_print_msg", 0, 1);
    // Covers two things at once: the creation call printed nothing, and a raised flag has no
    // effect until the task is called again.
    EXPECT_EQ(printed(), "");
    set_rtc_time(b, 10, 20, 3, 3, 13);
    ticket(false, true, {"1111111", 13, 20, 447}, 0);
    b.call("ticketPrinterTask");
    EXPECT_EQ(printed().substr(0, 25), "=== ADMISSION TICKET ===\n");
    EXPECT_EQ(rd8(b, "ticket_print_msg"), 0);
    b.call("ticketPrinterTask");
    EXPECT_EQ(printed(), "") << "a cleared request is not printed again";
    // Only the type changes from the admission request. The flag must be raised again because the
    // task cleared it when it served the first one.
    ticket(true, true, {"1111111", 13, 20, 447}, 3);
    wr8(b, "ticket_print_msg", 0, 1);
    b.call("ticketPrinterTask");
    EXPECT_EQ(printed().substr(0, 23), "=== PAYMENT TICKET ===\n");
    EXPECT_EQ(rd8(b, "ticket_print_msg"), 0);
}

TEST_F(Output, change_signal_shows_its_letter_and_both_leds_for_one_second)
{
    sim::Leds &leds = b.m().leds();
    b.call("coinsMoverTask");  // creation call
    for (bool exact : {true, false}) {
        SCOPED_TRACE(exact ? "exact" : "change");
        wr8(b, "coinsMoverMsg", 0, 1);
        wr8(b, "coinsMoverMsg", 1, exact);
        b.run_for(ms(100));
        // Starts the history afresh, so that its last two entries are this signal's letter and the
        // blank that ends it.
        b.m().segs().clear_history();
        vtime before = b.m().now();
        b.call("coinsMoverTask");
        vtime on = b.m().now();
        EXPECT_EQ(rd8(b, "coinsMoverMsg"), 0) << "the request is taken";
        EXPECT_STREQ(sim::SevenSegment::decode(b.m().segs().pattern()), exact ? "A" : "d");
        EXPECT_TRUE(leds.lit(sim::Leds::kBoth));
        // A request raised while the signal is on waits, still flagged.
        wr8(b, "coinsMoverMsg", 0, 1);
        for (int call = 1; call <= 10; ++call) {
            // Waits for the next multiple of 100 ms after the signal came on, not for a full 100
            // ms. If a call took 2 ms, the wait is 98 ms, so the time spent in the calls does not
            // add up and the tenth call falls at one second.
            b.run_for(ms(100) - (b.m().now() - on) % ms(100));
            b.call("coinsMoverTask");
            bool lit = call < 10;
            EXPECT_EQ(leds.lit(sim::Leds::kLeft), lit) << "call " << call;
            EXPECT_EQ(leds.lit(sim::Leds::kRight), lit) << "call " << call;
            EXPECT_EQ(b.m().segs().pattern() == sim::SevenSegment::kBlank, !lit) << "call " << call;
        }
        EXPECT_EQ(rd8(b, "coinsMoverMsg"), 1) << "the waiting request";
        // At least two entries are needed before the duration can be read from the last two.
        ASSERT_GE(b.m().segs().history().size(), 2u);
        const auto &h = b.m().segs().history();
        EXPECT_EQ(h.back().second, sim::SevenSegment::kBlank);
        // Virtual time counts picoseconds, so dividing by 1e12 gives seconds; the tolerance is one
        // millisecond.
        EXPECT_NEAR(static_cast<double>(h.back().first - h[h.size() - 2].first) / 1e12, 1.0, 0.001);
        EXPECT_NEAR(static_cast<double>(leds.lit_for(sim::Leds::kBoth, before)) / 1e12, 1.0, 0.001);
        // Withdraws the waiting request, so that the next call leaves the digit blank and the
        // second pass starts with no signal on.
        wr8(b, "coinsMoverMsg", 0, 0);
        b.call("coinsMoverTask");
        EXPECT_EQ(b.m().segs().pattern(), sim::SevenSegment::kBlank);
    }
}

TEST_F(Output, the_clock_task_refreshes_rtc_time_and_draws_the_corner)
{
    b.call("clockTask");  // creation call: draws nothing
    // The screen must still be blank here; otherwise old pixels could be taken for the clock's
    // drawing later on.
    for (int x = 0; x < 100; ++x)
        for (int y = 0; y < 40; ++y)
            ASSERT_EQ(b.call("lcd_getpixel", {uint32_t(x), uint32_t(y)}), 0u) << x << "," << y;
    // 18:07 on Sunday 21 December 13, set in the clock, not in rtc_time.
    uint8_t t[7] = {5, 7, 18, 21, 7, 12, 13};
    b.m().core().write_mem(b.scratch(), t, sizeof t);
    b.call("rtc_puttime", {b.scratch()});
    wr8(b, "language", 0, 1);
    b.call("clockTask");
    // Field 0 holds the seconds and is skipped, because the clock keeps running between setting
    // and reading it.
    for (uint32_t i = 1; i < 7; ++i) EXPECT_EQ(rd8(b, "rtc_time", i), t[i]) << "field " << i;
    // The time "18:07" at (3, 0) and the date "Sun,21 Dec" at (3, 15), black,
    // 8x16 cells: drawn as plot_clock and plot_date draw them elsewhere.
    b.call("plot_clock", {3, 100, 15, 0});
    b.call("plot_date", {3, 115, 15, 0});
    int ink = 0;
    // The area spans both texts: the date starts at row 15 and is 16 high, which gives 31 rows,
    // and ten cells of 8 from x 3 end before 83.
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 83; ++x) {
            uint32_t corner = b.call("lcd_getpixel", {uint32_t(x), uint32_t(y)});
            uint32_t ref = b.call("lcd_getpixel", {uint32_t(x), uint32_t(y + 100)});
            ASSERT_EQ(corner, ref) << x << "," << y;
            ink += corner == 15;
        }
    // Two blank areas would also match each other, so a minimum of dark pixels shows that
    // something was drawn.
    EXPECT_GT(ink, 50);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(b.call("lcd_getpixel", {uint32_t(x), 8}), 0u);
    EXPECT_EQ(b.call("lcd_getpixel", {83, 8}), 0u) << "ten cells end at x 82";
}

TEST_F(Output, deliver_entry_task_stores_the_registration_with_the_typed_plate)
{
    wr8(b, "parking", rec::kPlaces, 10);
    b.call("deliver_entry_task");  // creation call
    // The package carries an empty plate on purpose: the plate in the stored entry can then only
    // have come from the keypad text.
    write_entry(b, "deliver_entry_msg", rec::kDeliverPackage, {"", 13, 20, 447});
    wr_text(b, "keypad_text_mbox", rec::kKbText, "1234ABC");
    // The message is complete but its flag is down, so this call must leave the number of places
    // unchanged.
    b.call("deliver_entry_task");
    EXPECT_EQ(rd8(b, "parking", rec::kPlaces), 10) << "nothing raised, nothing stored";
    wr8(b, "deliver_entry_msg", 0, 1);
    b.call("deliver_entry_task");
    EXPECT_EQ(rd8(b, "deliver_entry_msg"), 0);
    EXPECT_EQ(rd8(b, "parking", rec::kPlaces), 9);
    EXPECT_EQ(read_entry(b, "parking", 0), (Entry{"1234ABC", 13, 20, 447}));
}

TEST_F(Output, on_the_kernel_a_registration_raised_after_a_release_is_stored_at_the_next)
{
    // The delivery task alone on the real tick, every 200 ticks; the main
    // loop's dispatch played every 10 ms.
    wr8(b, "parking", rec::kPlaces, 10);
    b.call("timers_init");
    b.call("scheduler_init");
    // At the 100 ticks per second set below, 200 ticks make a period of two seconds, with releases
    // near 2000 ms and 4000 ms.
    b.call("create_task", {b.sym("deliver_entry_task"), 200});
    b.call("timer0_open_tick", {b.sym("scheduler"), 100});
    const vtime start = b.m().now();
    auto dispatch_until = [&](vtime t) {
        while (b.m().now() < t) {
            // The shorter of 10 ms and the time left is run, so the loop stops close to t and
            // passes it only by what the dispatch itself takes.
            b.run_for(std::min(ms(10), t - b.m().now()));
            b.call("dispacher");
        }
    };
    dispatch_until(start + ms(2050));  // just after the first release
    write_entry(b, "deliver_entry_msg", rec::kDeliverPackage, {"", 11, 0, 149});
    wr_text(b, "keypad_text_mbox", rec::kKbText, "0123ABC");
    wr8(b, "deliver_entry_msg", 0, 1);
    // Stops 20 ms short of the second release, so a registration stored by now would have been
    // served outside its period.
    dispatch_until(start + ms(3980));
    EXPECT_EQ(rd8(b, "parking", rec::kPlaces), 10) << "stored before the next release";
    dispatch_until(start + ms(4030));
    EXPECT_EQ(rd8(b, "parking", rec::kPlaces), 9) << "not stored within 2 s";
    EXPECT_EQ(read_entry(b, "parking", 0), (Entry{"0123ABC", 11, 0, 149}));
    EXPECT_EQ(rd8(b, "deliver_entry_msg"), 0);
}

}  // namespace
}  // namespace kiosk_test
