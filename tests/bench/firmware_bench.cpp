// The firmware's own costs, for the record (not a test): emulated
// instructions and memory stores of one pass of every state of the
// transaction task, of every screen, of the clock task and of the other
// tasks, and of the tickets; the idle kiosk per virtual second; the longest
// dispatch of the main loop; the image's sizes. The product image's
// word-wise drawing side by side with the pixel-by-pixel build. Everything
// runs on virtual time, so the figures are the same on every run.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app_records.h"
#include "board.h"
#include "records.h"
#include "screen.h"
#include "tasks.h"

using namespace kiosk_test;

namespace {

// The board's core clock once the PLL is set, and what a real ARM7TDMI
// spends per instruction from SDRAM with its wait states.
constexpr double kMclkHz = 64e6;
constexpr double kCyclesPerInstructionLow = 2, kCyclesPerInstructionHigh = 3;

struct Cost {
    uint64_t instructions = 0;
    uint64_t stores = 0;     // every store into SDRAM (stack and records included)
    uint64_t fb_stores = 0;  // the part of them into the frame buffer
    vtime time = 0;
    uint64_t cycles = 0;  // the emulator's estimate of the chip's cycles
};

// A kiosk booted to its main loop on one image, with every store into
// SDRAM counted by a Unicorn write hook.
class Kiosk {
public:
    explicit Kiosk(const std::string &image) : b{Board::Options{image}}
    {
        fb_ = sim::kiosk::FrameBuffer(b.m()).address();
        uc_hook h;
        if (uc_hook_add(b.m().core().engine(), &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&Kiosk::on_write),
                        this, sim::kSdramBase, sim::kSdramBase + sim::kSdramSize - 1) != UC_ERR_OK)
            std::fprintf(stderr, "cannot hook the stores\n");
        booted = b.boot_kiosk();
        b.m().core().enable_cycle_estimate(true);
    }

    Cost now() const
    {
        return Cost{b.m().core().instructions(), stores_, fb_stores_, b.m().now(), b.m().core().estimated_cycles()};
    }
    static Cost since(const Cost &a, const Cost &z)
    {
        return Cost{z.instructions - a.instructions, z.stores - a.stores, z.fb_stores - a.fb_stores,
                    z.time - a.time, z.cycles - a.cycles};
    }

    // One call of a firmware function with the interrupts masked, so that
    // no tick handler is counted in it.
    Cost call(const std::string &fn, std::initializer_list<uint32_t> args = {})
    {
        uint32_t cpsr = b.m().core().cpsr();
        b.m().core().set_reg(UC_ARM_REG_CPSR, cpsr | sim::arm::kCpsrI);
        Cost a = now();
        b.call(fn, args, sec(10));
        Cost c = since(a, now());
        b.m().core().set_reg(UC_ARM_REG_CPSR, cpsr);
        return c;
    }

    // mainTask's own record: state, time-out count, credit, registration.
    void transaction(uint8_t state, uint16_t ticks, int32_t idx = -1, uint16_t credit = 0)
    {
        const sim::kiosk::RecordLayout::Transaction &t = sim::kiosk::records(b.m()).transaction;
        b.m().core().write_mem(t.address + t.state, &state, 1);
        b.m().core().write_mem(t.address + t.ticks, &ticks, 2);
        b.m().core().write_mem(t.address + t.credit, &credit, 2);
        b.m().core().write_mem(t.address + t.index, &idx, 4);
    }

    // Dispatches of the main loop (dispacher's entry to the next sleep)
    // over `span`: the longest one.
    Cost longest_dispatch(vtime span, const std::function<void()> &before = {})
    {
        uint32_t d = b.sym(sim::kiosk::kDispatcher), s = b.sym("sleep");
        b.m().core().add_breakpoint(d);
        b.m().core().add_breakpoint(s);
        if (before) before();
        vtime until = b.m().now() + span;
        Cost start{}, worst{};
        bool inside = false;
        while (b.m().core().run_until(until) == sim::StopReason::Breakpoint) {
            if (b.m().core().pc() == d) {
                start = now();
                inside = true;
            } else if (inside) {
                Cost c = since(start, now());
                if (c.instructions > worst.instructions) worst = c;
                inside = false;
            }
        }
        b.m().core().remove_breakpoint(d);
        b.m().core().remove_breakpoint(s);
        return worst;
    }

    Board b;
    bool booted = false;

private:
    static void on_write(uc_engine *, uc_mem_type, uint64_t addr, int, int64_t, void *self)
    {
        auto *k = static_cast<Kiosk *>(self);
        ++k->stores_;
        if (addr - k->fb_ < sim::kiosk::FrameBuffer::kSize) ++k->fb_stores_;
    }
    uint64_t fb_ = 0, stores_ = 0, fb_stores_ = 0;
};

// One measured row: set-up of the kiosk (not counted), then the call.
struct Row {
    const char *name;
    std::function<void(Kiosk &)> setup;
    std::string fn;
    std::vector<uint32_t> args;
};

Cost run_row(Kiosk &k, const Row &r)
{
    if (r.setup) r.setup(k);
    switch (r.args.size()) {
    case 0: return k.call(r.fn);
    case 1: return k.call(r.fn, {r.args[0]});
    default: return k.call(r.fn, {r.args[0], r.args[1]});
    }
}

const Entry kParked{"1234ABC", 12, 30, 149};

void clear_screen(Kiosk &k) { k.call("lcd_clear"); }

// The states of the transaction task, with what each pass reads set up.
std::vector<Row> rows()
{
    auto state = [](uint8_t s, uint16_t ticks) {
        return [=](Kiosk &k) {
            write_entry(k.b, "parking", 0, kParked);
            wr8(k.b, "hour_selector_msg", 0, 1);
            wr8(k.b, "hour_selector_msg", 1, 1);
            wr_text(k.b, "keypad_text_mbox", rec::kKbText, "1234___");
            wr8(k.b, "keypad_text_mbox", rec::kKbCounter, 4);
            wr8(k.b, "coinAcceptorMsg", 1, 0);
            k.transaction(s, ticks, 0);
        };
    };
    auto with_coin = [state](Kiosk &k) {
        state(3, 500)(k);
        wr8(k.b, "coinAcceptorMsg", 0, 100);
        wr8(k.b, "coinAcceptorMsg", 1, 1);
    };
    auto ticket = [](bool payment) {
        return [=](Kiosk &k) {
            wr8(k.b, "ticket_print_msg", 1, payment);
            write_entry(k.b, "ticket_print_msg", rec::kTicketEntry, kParked);
            wr16(k.b, "ticket_print_msg", rec::kTicketChange, payment ? 49 : 0);
            wr8(k.b, "ticket_print_msg", 0, 1);
        };
    };
    return {
        {"mainTask: welcome_screen", state(0, 0), "mainTask", {}},
        {"mainTask: select_option_screen", state(1, 100), "mainTask", {}},
        {"mainTask: type_plate", state(2, 150), "mainTask", {}},
        {"mainTask: checkout", state(3, 500), "mainTask", {}},
        {"mainTask: checkout, a coin", with_coin, "mainTask", {}},
        {"mainTask: process_change", state(4, 40), "mainTask", {}},
        {"mainTask: handle_plate", state(5, 500), "mainTask", {}},
        {"mainTask: new_entry", state(6, 500), "mainTask", {}},
        {"mainTask: operation_confirmed", state(7, 40), "mainTask", {}},
        {"mainTask: operation_canceled", state(8, 40), "mainTask", {}},
        {"mainTask: invalid_plate", state(9, 40), "mainTask", {}},
        {"lcd_clear", nullptr, "lcd_clear", {}},
        {"plot_start_screen", clear_screen, "plot_start_screen", {}},
        {"plot_plate_screen", clear_screen, "plot_plate_screen", {}},
        {"plot_hour_select_screen", clear_screen, "plot_hour_select_screen", {}},
        {"plot_checkout_screen", clear_screen, "plot_checkout_screen", {447, 4}},
        {"plot_confirmation_screen", clear_screen, "plot_confirmation_screen", {}},
        {"plot_cancelation_screen", clear_screen, "plot_cancelation_screen", {}},
        {"plot_invalid_plate_screen", clear_screen, "plot_invalid_plate_screen", {}},
        {"plot_process_change_screen", clear_screen, "plot_process_change_screen", {}},
        {"clockTask", nullptr, "clockTask", {}},
        {"tsScanTask, no touch", nullptr, "tsScanTask", {}},
        {"keypad_task, no key", nullptr, "keypad_task", {}},
        {"coinsAcceptorTask, no key", nullptr, "coinsAcceptorTask", {}},
        {"coinsMoverTask, idle", nullptr, "coinsMoverTask", {}},
        {"deliver_entry_task, idle", nullptr, "deliver_entry_task", {}},
        {"ticketPrinterTask, nothing to print", nullptr, "ticketPrinterTask", {}},
        {"ticketPrinterTask, admission ticket", ticket(false), "ticketPrinterTask", {}},
        {"ticketPrinterTask, payment ticket", ticket(true), "ticketPrinterTask", {}},
    };
}

double ratio(uint64_t slow, uint64_t fast) { return fast ? static_cast<double>(slow) / fast : 0.0; }

unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

void print_sizes(const char *label, const std::string &path)
{
    auto img = sim::ElfImage::cached(path);
    auto size = [&](const char *name) {
        const sim::ElfSection *s = img->section(name);
        return s ? s->size : 0u;
    };
    std::printf("  %-22s %8u %8u %6u %12u %6u\n", label, size(".text"), size(".rodata"), size(".data"),
                size(".lcdbuffer"), size(".bss"));
}

// Milliseconds on the board for n instructions at 2 and 3 cycles each.
void print_board_time(uint64_t n)
{
    std::printf("%.2f-%.2f ms on the board", n * kCyclesPerInstructionLow / kMclkHz * 1e3,
                n * kCyclesPerInstructionHigh / kMclkHz * 1e3);
}

}  // namespace

int main()
{
    Kiosk fast{test_firmware_path()}, slow{perpixel_firmware_path()};
    if (!fast.booted || !slow.booted) {
        std::fprintf(stderr, "the kiosk did not boot\n");
        return 1;
    }

    std::printf("Firmware costs: emulated instructions and stores (into SDRAM; in brackets those into the\n"
                "frame buffer), word-wise drawing (product) against pixel by pixel (reference build).\n");
    std::printf("%-38s %9s %15s %10s %17s %7s %7s %8s  %s\n", "", "instr", "stores [fb]", "instr/px",
                "stores/px [fb]", "x instr", "x store", "virt us", "cycles (estimate)");
    for (const Row &r : rows()) {
        Cost f = run_row(fast, r), s = run_row(slow, r);
        char fs[32], ss[32];
        std::snprintf(fs, sizeof fs, "%llu [%llu]", ull(f.stores), ull(f.fb_stores));
        std::snprintf(ss, sizeof ss, "%llu [%llu]", ull(s.stores), ull(s.fb_stores));
        std::printf("%-38s %9llu %15s %10llu %17s %7.1f %7.1f %8.0f  %9llu\n", r.name, ull(f.instructions), fs,
                    ull(s.instructions), ss, ratio(s.instructions, f.instructions), ratio(s.stores, f.stores),
                    f.time / 1e6, ull(f.cycles));
    }

    std::printf("\nIdle kiosk (welcome screen), per virtual second:\n");
    for (Kiosk *k : {&fast, &slow}) {
        const vtime span = sec(10);
        k->transaction(0, 0);  // the rows above leave the task in another state
        Cost a = k->now();
        k->b.run_for(span);
        Cost c = Kiosk::since(a, k->now());
        double s = span / 1e12;
        std::printf("  %-16s %10.0f instructions %9.0f stores %9.0f into the frame buffer %10.0f cycles "
                    "(estimate, %.2f%% of the CPU)\n",
                    k == &fast ? "word-wise" : "pixel by pixel", c.instructions / s, c.stores / s,
                    c.fb_stores / s, c.cycles / s, 100 * c.cycles / s / kMclkHz);
    }

    std::printf("\nLongest dispatch of the main loop (limit: one tick, 10 ms):\n");
    for (Kiosk *k : {&fast, &slow}) {
        Cost c = k->longest_dispatch(sec(2));
        std::printf("  idle, %-16s %8llu instructions, %6.2f ms virtual, ", k == &fast ? "word-wise" : "pixel by pixel",
                    ull(c.instructions), c.time / 1e9);
        print_board_time(c.instructions);
        std::printf("\n");
    }
    for (bool payment : {false, true}) {
        Cost c = fast.longest_dispatch(sec(1), [&] {
            wr8(fast.b, "ticket_print_msg", 1, payment);
            write_entry(fast.b, "ticket_print_msg", rec::kTicketEntry, kParked);
            wr16(fast.b, "ticket_print_msg", rec::kTicketChange, payment ? 49 : 0);
            wr8(fast.b, "ticket_print_msg", 0, 1);
        });
        std::printf("  with a%s ticket: %8llu instructions, %6.2f ms virtual%s\n",
                    payment ? " payment" : "n admission", ull(c.instructions), c.time / 1e9,
                    c.time > sim::ms(10) ? "  LONGER THAN ONE TICK" : "");
    }

    std::printf("\nImage sizes in bytes:      .text  .rodata  .data   .lcdbuffer   .bss\n");
    print_sizes("firmware.elf", firmware_path());
    print_sizes("firmware_perpixel.elf", perpixel_firmware_path());
    return 0;
}
