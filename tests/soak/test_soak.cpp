// The soak (customers for hours of virtual time, every pass checked), and
// the two tools it stands on: the ticket reader and the write watch.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "boot_layout.h"
#include "soak.h"
#include "tickets.h"

namespace kiosk_test {
namespace {

uint64_t env_number(const char *name, uint64_t fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// --- the ticket reader --------------------------------------------------------

struct TicketCase {
    const char *name;
    std::string console;
    bool ok;
    size_t tickets;
    size_t left;  // bytes left unread (a ticket still being sent)
    Ticket first;
};

const std::string kEq26(26, '='), kEq30(30, '=');

TEST(Tickets, read_back_in_both_formats_and_languages)
{
    const TicketCase cases[] = {
        {"admission_es",
         "=== TICKET DE ADMISION ===\nMatricula: 1234ABC\nHora vencimiento: 9:05\nFecha: 16/12/13\nCoste: $298\n" + kEq26 + "\n",
         true, 1, 0, {false, false, "1234ABC", 9, 5, 16, 12, 13, 298, 0, false}},
        {"admission_en",
         "=== ADMISSION TICKET ===\nLicense Plate: 0000000\nExpiration Time: 21:00\nDate: 1/2/0\nCost: $149\n" + kEq26 + "\n",
         true, 1, 0, {false, true, "0000000", 21, 0, 1, 2, 0, 149, 0, false}},
        {"payment_en_with_change",
         "=== PAYMENT TICKET ===\nLicense Plate: 1234ABC\nCurrent Time: 18:07\nDate: 21/12/13\nTotal Cost: $447\nChange: $53\n" + kEq30 + "\n",
         true, 1, 0, {true, true, "1234ABC", 18, 7, 21, 12, 13, 447, 53, true}},
        {"payment_es_exact",
         "=== TICKET DE PAGO Y SALIDA ===\nMatricula: EEEEEEE\nHora actual: 0:10\nFecha: 31/1/99\nCoste total: $300\n" + kEq30 + "\n",
         true, 1, 0, {true, false, "EEEEEEE", 0, 10, 31, 1, 99, 300, 0, false}},
        {"two_and_a_half",
         "=== ADMISSION TICKET ===\nLicense Plate: 1\nExpiration Time: 9:05\nDate: 1/1/1\nCost: $1\n" + kEq26 +
             "\n=== PAYMENT TICKET ===\nLicense Plate: 1\nCurrent Time: 9:05\nDate: 1/1/1\nTotal Cost: $1\nChange: $1\n" + kEq30 +
             "\n=== PAYMENT TICKET ===\nLicense Plate: 1\nCurr",
         true, 2, 44, {false, true, "1", 9, 5, 1, 1, 1, 1, 0, false}},
        {"unpadded_minutes", "=== ADMISSION TICKET ===\nLicense Plate: 1\nExpiration Time: 9:5\nDate: 1/1/1\nCost: $1\n" + kEq26 + "\n",
         false, 0, 0, {}},
        {"padded_day", "=== ADMISSION TICKET ===\nLicense Plate: 1\nExpiration Time: 9:05\nDate: 01/1/1\nCost: $1\n" + kEq26 + "\n",
         false, 0, 0, {}},
        {"decimal_point", "=== ADMISSION TICKET ===\nLicense Plate: 1\nExpiration Time: 9:05\nDate: 1/1/1\nCost: $1.49\n" + kEq26 + "\n",
         false, 0, 0, {}},
        {"mixed_languages", "=== ADMISSION TICKET ===\nMatricula: 1\nExpiration Time: 9:05\nDate: 1/1/1\nCost: $1\n" + kEq26 + "\n",
         false, 0, 0, {}},
        {"zero_change_line",
         "=== PAYMENT TICKET ===\nLicense Plate: 1\nCurrent Time: 9:05\nDate: 1/1/1\nTotal Cost: $1\nChange: $0\n" + kEq30 + "\n",
         false, 0, 0, {}},
        {"admission_closed_by_30", "=== ADMISSION TICKET ===\nLicense Plate: 1\nExpiration Time: 9:05\nDate: 1/1/1\nCost: $1\n" + kEq30 + "\n",
         false, 0, 0, {}},
        {"carriage_return", "=== ADMISSION TICKET ===\r\nLicense Plate: 1\nExpiration Time: 9:05\nDate: 1/1/1\nCost: $1\n" + kEq26 + "\n",
         false, 0, 0, {}},
        {"fatal_error", "\n\n*** ERROR FATAL: ejecutando isr_UNDEF_dummy\n*** DIRECCION: 0xc100", false, 0, 0, {}},
    };
    for (const TicketCase &c : cases) {
        SCOPED_TRACE(c.name);
        size_t pos = 0;
        std::vector<Ticket> out;
        std::string err;
        EXPECT_EQ(read_tickets(c.console, pos, out, err), c.ok) << err;
        if (!c.ok) continue;
        EXPECT_EQ(out.size(), c.tickets);
        EXPECT_EQ(c.console.size() - pos, c.left);
        if (out.empty()) continue;
        const Ticket &t = out.front(), &e = c.first;
        EXPECT_EQ(t.payment, e.payment);
        EXPECT_EQ(t.english, e.english);
        EXPECT_EQ(t.plate, e.plate);
        EXPECT_EQ(t.hour * 100 + t.min, e.hour * 100 + e.min);
        EXPECT_EQ(t.mday * 10000 + t.mon * 100 + t.year, e.mday * 10000 + e.mon * 100 + e.year);
        EXPECT_EQ(t.amount, e.amount);
        EXPECT_EQ(t.change, e.change);
        EXPECT_EQ(t.change_line, e.change_line);
    }
}

// --- the write watch ----------------------------------------------------------

// copy_string(source, destination) run on the board makes the image store
// wherever the destination says; the watch must see the stores outside the
// allowed ranges and only those. The tick's handler, run as the interrupt
// would run it, uses the IRQ stack.
TEST(WriteWatch, sees_the_images_stores_outside_its_data_stacks_and_handler_table)
{
    struct Case {
        const char *name;
        std::string dst;  // a symbol, or empty for `addr`
        uint32_t addr;
        bool stray;
    };
    Board b;
    const sim::kiosk::BootLayout boot = sim::kiosk::boot_layout(b.m());
    const Case cases[] = {
        {"bss", "keypad_text_mbox", 0, false},
        {"frame_buffer", "lcd_buffer", 0, false},
        {"handler_table", "", boot.isr_table + 0x40, false},
        {"free_sdram", "", 0x0C600000, true},
        {"below_the_image", "", 0x0C0FFF00, true},
        {"above_the_stacks", "", boot.stacks_end() + 0x100, true},
        {"after_the_handler_table", "", boot.isr_table_end, true},
    };
    uint32_t lo = UINT32_MAX, hi = 0;
    for (const auto &s : b.m().image().sections())
        if (s.alloc && s.write && s.size) lo = std::min(lo, s.addr), hi = std::max(hi, s.addr + s.size);
    sim::WriteWatch w(b.m().core(), {{lo, hi}, {boot.isr_table, boot.isr_table_end}}, {b.sym("_image_end"), boot.stacks_end()});
    uint32_t src = b.put_string("ABC", 0x800);  // the host's own store: not seen
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = w.strays().size();
        uint32_t dst = c.dst.empty() ? c.addr : b.sym(c.dst);
        b.call("copy_string", {src, dst});
        ASSERT_EQ(w.strays().size() - before, c.stray ? 4u : 0u) << "three characters and the terminator";
        if (!c.stray) continue;
        const sim::StoreSeen &s = w.strays()[before];
        EXPECT_EQ(s.addr, dst);
        EXPECT_EQ(s.size, 1u);
        EXPECT_EQ(s.mode, sim::arm::kModeSvc);
        EXPECT_EQ(b.m().image().describe(s.pc).rfind("copy_string", 0), 0u) << b.m().where(s.pc);
    }
    EXPECT_FALSE(w.stack(sim::arm::kModeIrq).used());
    b.call_isr("scheduler");
    const sim::StackUse &svc = w.stack(sim::arm::kModeSvc), &irq = w.stack(sim::arm::kModeIrq);
    ASSERT_TRUE(irq.used());
    EXPECT_LE(irq.highest, boot.irq_stack_top);
    EXPECT_LT(irq.lowest, boot.irq_stack_top);
    EXPECT_EQ(irq.deepest.mode, sim::arm::kModeIrq);
    EXPECT_EQ(irq.deepest.addr, irq.lowest);
    EXPECT_EQ(irq.frames.size(), (boot.stacks_end() - irq.lowest) / 4) << "the words up to the stacks' top";
    ASSERT_TRUE(svc.used());
    EXPECT_LE(svc.highest, boot.svc_stack_top);
    EXPECT_FALSE(w.stack(sim::arm::kModeUsr).used());
}

// --- the soak -------------------------------------------------------------------

// This test program, for the command that runs it again.
std::string program()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("soak_tests");
}

TEST(Soak, customers_for_hours_keep_every_invariant)
{
    SoakOptions o;
    o.seed = env_number("KIOSK_SOAK_SEED", o.seed);
    o.duration = sec(env_number("KIOSK_SOAK_SECONDS", 7200));
    o.pace = static_cast<unsigned>(env_number("KIOSK_SOAK_PACE", o.pace));
    std::cout << "soak seed " << o.seed << " (KIOSK_SOAK_SEED), " << o.duration / sec(1)
              << " virtual seconds (KIOSK_SOAK_SECONDS), lulls x" << o.pace << " (KIOSK_SOAK_PACE)"
              << std::endl;
    Board b;
    // Always kept (it costs the soak nothing measurable): a failed check
    // then writes the replay file of the run up to it (harness board.h).
    if (!b.m().inputs().recording()) b.m().inputs().start_recording();
    Soak soak(b, o);
    bool ok = soak.run();
    std::cout << soak.report();
    std::cout << "journal of the board's inputs: " << b.m().inputs().journal().size() << " entries, "
              << b.m().inputs().journal_bytes() / 1024 << " KiB" << std::endl;
    if (!soak.failures().empty())
        std::cout << "the same customers again, to the same failure: KIOSK_SOAK_SEED=" << o.seed
                  << " KIOSK_SOAK_SECONDS=" << o.duration / sec(1) << " KIOSK_SOAK_PACE=" << o.pace << " "
                  << program() << " --gtest_filter=Soak.*" << std::endl;
    for (const std::string &f : soak.failures()) ADD_FAILURE() << f;
    EXPECT_TRUE(ok);
    // The opening rush, if the run lasts it out, has taken every place and
    // freed it again.
    if (ok && o.rush > 0 && o.duration >= o.rush) {
        EXPECT_EQ(soak.figures().fullest, 10) << "the rush never filled the car park";
        EXPECT_GE(soak.figures().fill_cycles, 1) << "the rush never emptied the full car park";
    }
    // Half an hour of a busy day has seen payments and registrations; a
    // quieter day (lulls stretched by the pace) needs as many times longer.
    if (o.duration >= sec(1800) * std::max(o.pace, 1u)) {
        EXPECT_GT(soak.figures().payments, 0) << "the customers never paid";
        EXPECT_GT(soak.figures().registrations, 0) << "the customers never registered";
    }
}

}  // namespace
}  // namespace kiosk_test
