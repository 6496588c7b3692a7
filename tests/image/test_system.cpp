// Start-up, the handler table, the banner and the fatal-error report.
#include <cstdio>
#include <regex>

#include "board.h"
#include "intc.h"
#include "power.h"
#include "segs.h"
#include "sysctrl.h"
#include "timers.h"
#include "watchdog.h"

namespace kiosk_test {
namespace {

// Runs the firmware image on an emulated board and checks the state that start-up leaves, the
// banner it prints and the report a fault produces. Each test has a Board of its own, lets the
// image run to a named symbol or for a span of virtual time, and then reads back registers,
// memory, console bytes or recorded bus writes. The expected banner is rebuilt from the image's
// symbols and from the compiler's texts, which have to be taken out of the console first. The
// fault tests run sys_init beforehand, since it fills the handler table that they rely on.
constexpr uint32_t ISR_TABLE = 0x0C7FFF00;

// The name does double duty: the expected handler is the symbol isr_<name>_dummy, so UNDEF at 0x04
// must hold the address of isr_UNDEF_dummy. Offsets count from ISR_TABLE, and 0x14 has no entry
// here because no handler is named for it.
struct Slot { const char *name; uint32_t offset; };
// Every named slot of the handler table but pISR_RESET.
const Slot kSlots[] = {
    {"UNDEF", 0x04}, {"SWI", 0x08}, {"PABORT", 0x0C}, {"DABORT", 0x10}, {"IRQ", 0x18},
    {"FIQ", 0x1C}, {"ADC", 0x20}, {"RTC", 0x24}, {"UTXD1", 0x28}, {"UTXD0", 0x2C},
    {"SIO", 0x30}, {"IIC", 0x34}, {"URXD1", 0x38}, {"URXD0", 0x3C}, {"TIMER5", 0x40},
    {"TIMER4", 0x44}, {"TIMER3", 0x48}, {"TIMER2", 0x4C}, {"TIMER1", 0x50}, {"TIMER0", 0x54},
    {"UERR01", 0x58}, {"WDT", 0x5C}, {"BDMA1", 0x60}, {"BDMA0", 0x64}, {"ZDMA1", 0x68},
    {"ZDMA0", 0x6C}, {"TICK", 0x70}, {"PB", 0x74}, {"ETHERNET", 0x78}, {"TS", 0x7C},
    {"KEYPAD", 0x80}, {"USB", 0x84}};

// Gives lowercase digits without prefix or leading zeros, which is how both the banner and the
// fatal report print addresses. A 32-bit value needs at most eight digits and the terminator, so
// the buffer cannot overflow.
std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

TEST(SysInit, leaves_the_chip_as_every_driver_expects)
{
    Board b;
    // Both marker values go in before sys_init runs, so that a stray write to either slot shows up
    // in the checks after the table loop.
    b.write32(ISR_TABLE, 0xC0FFEE00);  // pISR_RESET belongs to the boot code
    b.write32(ISR_TABLE + 0x14, 0x12345678);
    b.call_and_stay("sys_init");
    uint32_t cpsr = b.m().core().cpsr();
    EXPECT_EQ(cpsr & 0x1F, 0x13u) << "not in SVC mode";
    EXPECT_EQ(cpsr & 0x80, 0u) << "IRQ masked at the core";
    EXPECT_EQ(cpsr & 0x40, 0x40u) << "FIQ not masked at the core";
    // INTMSK is expected with every bit set: IRQs are open at the core, yet each source stays
    // masked until a driver opens its own.
    EXPECT_EQ(b.m().intc().read(0x0C, 4), 0xFFFFFFFFu) << "INTMSK";
    EXPECT_EQ(b.m().intc().read(0x00, 4), 1u) << "INTCON";
    EXPECT_EQ(b.m().intc().read(0x08, 4), 0u) << "INTMOD";
    EXPECT_EQ(b.read32("mclk"), 64000000u);
    EXPECT_EQ(b.read32("clk_normal"), 64000000u);
    EXPECT_EQ(b.read32("clk_slow"), 500000u);
    EXPECT_EQ(b.m().clock().mclk(), 64000000u);
    for (const Slot &s : kSlots)
        EXPECT_EQ(b.read32(ISR_TABLE + s.offset), b.sym(std::string("isr_") + s.name + "_dummy"))
            << "pISR_" << s.name;
    EXPECT_EQ(b.read32(ISR_TABLE), 0xC0FFEE00u) << "pISR_RESET was written";
    EXPECT_EQ(b.read32(ISR_TABLE + 0x14), 0x12345678u) << "the unnamed slot was written";
    // The watchdog is off: ten more seconds bring no reset.
    b.run_for(sec(10));
    EXPECT_EQ(b.m().core().resets(), 0u);
}

TEST(SysInit, the_watchdog_resets_a_board_whose_firmware_never_stops_it)
{
    Board b;
    // Hold the core in a loop at the reset vector's boot code: no firmware ever runs.
    b.m().core().write32(0x0C600000, 0xEAFFFFFE);  // b .
    b.m().core().set_reg(UC_ARM_REG_PC, 0x0C600000);
    // Exactly one reset is expected, so nine seconds must be long enough for the first expiry and
    // too short for a second one.
    b.run_for(sec(9));
    EXPECT_EQ(b.m().core().resets(), 1u) << "watchdog count " << b.m().watchdog().count();
}

// Only the mode is a parameter; the interrupt masks and the cache line are fixed to what sys_init
// leaves. Date, time and version are passed in because they change with each build, while sizes
// and addresses come from the image itself.
std::string expected_banner(const Board &b, const std::string &date, const std::string &time,
                            const std::string &version, const char *mode)
{
    auto v = [&](const char *n) { return b.sym(n); };
    // These symbols carry a size as their address, so sym() yields the number directly and no
    // target memory is read.
    uint32_t total = v("_total_size"), code = v("_code_size"), data = v("_data_size");
    std::string s;
    s += "*******************************************\n";
    s += "\nKivra Firmware 0.01";
    s += "\nCompilado: " + date + " (" + time + ")";
    s += "\n- Compilador ......... GCC " + version;
    s += "\n- Plataforma ......... Embest S3CEV40";
    s += "\n- Procesador ......... S3C44B0X (ARM7TDMI)";
    s += "\n    Estado ........... ARM";
    s += std::string("\n    Modo ............. ") + mode;
    s += "\n    Int. IRQ ......... Habilitadas";
    s += "\n    Int. FIQ ......... Deshabilitadas";
    s += "\n- Frecuencia ......... 64 MHz";
    s += "\n- Memoria Cache ...... Deshabilitada";
    s += "\n- Memoria ROM ........ 2 MB";
    s += "\n- Memoria RAM ........ 8 MB";
    s += "\n- Consola ............ UART0 (por pooling)\n";
    // Integer division truncates in both places: 100000 bytes print as 97KB and, from 10000000 /
    // 8388608, as 1%. The divisor is the 8 MB of RAM. The product stays within 32 bits for any
    // image that fits in that RAM.
    s += "\nMemoria total usada: " + std::to_string(total / 1024) + "KB (" + std::to_string(total) +
         " B, " + std::to_string(static_cast<uint32_t>(total * 100u) / 8388608u) + "%)";
    s += "\n- Programa ........... " + std::to_string(code / 1024) + "KB (" + std::to_string(code) + " B)";
    s += "\n    Dir. de inicio ... 0x" + hex(v("_code_start"));
    // The end symbol lies one past the last byte, while the banner shows the last byte used, hence
    // the minus one here and for the data.
    s += "\n    Dir. de fin ...... 0x" + hex(v("_code_end") - 1);
    s += "\n- Datos globales ..... " + std::to_string(data / 1024) + "KB (" + std::to_string(data) + " B)";
    s += "\n    Dir. de inicio ... 0x" + hex(v("_data_start"));
    s += "\n    Dir. de fin ...... 0x" + hex(v("_image_end") - 1);
    s += "\n\n*******************************************\n";
    return s;
}

// The compiler's own texts, as the banner printed them.
struct BuildTexts { std::string date, time, version; };
// Fields that are not found stay empty, so a caller that needs them has to check. The two searches
// are independent: a missing date does not prevent the version from being found.
BuildTexts build_texts(const std::string &console)
{
    std::smatch m;
    BuildTexts t;
    // The day's first character may be a space, since __DATE__ pads single-digit days that way.
    // Date and time are matched together on one line, so either both are set or neither is.
    if (std::regex_search(console, m, std::regex("Compilado: ([A-Z][a-z]{2} [ 0-9]\\d \\d{4}) \\((\\d\\d:\\d\\d:\\d\\d)\\)"))) {
        t.date = m[1];
        t.time = m[2];
    }
    // The capture runs to the end of the line, so any vendor text after the three numbers is kept
    // and the rebuilt banner still matches.
    if (std::regex_search(console, m, std::regex("GCC (\\d+\\.\\d+\\.\\d+[^\\n]*)"))) t.version = m[1];
    return t;
}

TEST(Banner, is_printed_byte_for_byte_with_the_image_sizes)
{
    Board b;
    ASSERT_TRUE(b.run_to("leds_init", sec(10)));  // the banner is sys_init's last step
    b.run_for(ms(50));  // the last bytes leave the FIFO
    BuildTexts t = build_texts(b.console());
    ASSERT_FALSE(t.date.empty()) << b.console();
    // rfind with position 0 can only match at the very start, which makes this a prefix test: text
    // after the expected version number is allowed.
    EXPECT_EQ(t.version.rfind(GCC_CROSS_VERSION, 0), 0u) << "compiler version text: " << t.version;
    std::string want = expected_banner(b, t.date, t.time, t.version, "SVC");
    // Only as many bytes as the banner has are compared, since the console may already hold more
    // after it.
    EXPECT_EQ(b.console().substr(0, want.size()), want);
    EXPECT_EQ(b.m().uart0().garbled_count(), 0u);
}

// sys_init always prints SVC, the interrupt masks it leaves and a disabled
// cache; the banner reads them when it runs, so another caller sees its own.
TEST(Banner, names_the_mode_interrupt_masks_and_cache_it_runs_with)
{
    struct Case {
        uint32_t mode;
        const char *mode_name;
        uint32_t masks;  // CPSR bits 7 (IRQ) and 6 (FIQ)
        const char *irq, *fiq;
        uint32_t cache_mode;  // SYSCFG bits 2-1
        const char *cache;
    } cases[] = {
        {0x10, "USR", 0x00, "Habilitadas", "Habilitadas", 0, "Deshabilitada"},
        {0x11, "FIQ", 0xC0, "Deshabilitadas", "Deshabilitadas", 1, "4 KB"},
        {0x12, "IRQ", 0x80, "Deshabilitadas", "Habilitadas", 3, "8 KB"},
        {0x13, "SVC", 0x40, "Habilitadas", "Deshabilitadas", 2, ""},
        {0x17, "ABT", 0xC0, "Deshabilitadas", "Deshabilitadas", 1, "4 KB"},
        {0x1B, "UND", 0xC0, "Deshabilitadas", "Deshabilitadas", 3, "8 KB"},
        {0x1F, "SYS", 0xC0, "Deshabilitadas", "Deshabilitadas", 0, "Deshabilitada"},
    };
    Board b;
    ASSERT_TRUE(b.run_to("leds_init", sec(10)));  // sys_init is done, no tick yet
    for (const Case &c : cases) {
        // The banner from start-up is already on the console, and so is that of each earlier case;
        // searching from here keeps their text from satisfying this one.
        const size_t from = b.console().size();
        // The shift moves the value into bits 2-1, so cache mode 3 is written as 0x6.
        b.m().sysconfig().write(0x00, c.cache_mode << 1, 4);
        const uint32_t cpsr = b.m().core().cpsr();
        // 0xDF covers the five mode bits and both interrupt masks but leaves out bit 5, the Thumb
        // state bit, so the core stays in ARM state. For the FIQ row the new low bits are 0xC0 |
        // 0x11 = 0xD1.
        b.m().core().set_reg(UC_ARM_REG_CPSR, (cpsr & ~0xDFu) | c.masks | c.mode);
        b.call("show_sys_info", {}, sec(1));
        // Putting the saved CPSR back lets the next case start from the mode and masks that
        // sys_init left.
        b.m().core().set_reg(UC_ARM_REG_CPSR, cpsr);
        const std::string out = b.console().substr(from);
        const std::string status = std::string("\n    Estado ........... ARM\n    Modo ............. ") +
                                   c.mode_name + "\n    Int. IRQ ......... " + c.irq +
                                   "\n    Int. FIQ ......... " + c.fiq + "\n";
        EXPECT_NE(out.find(status), std::string::npos) << c.mode_name << ":\n" << out;
        const std::string cache = std::string("\n- Memoria Cache ...... ") + c.cache + "\n- Memoria ROM ";
        EXPECT_NE(out.find(cache), std::string::npos) << c.mode_name << ", cache mode " << c.cache_mode << ":\n" << out;
    }
}

// Follows one stack through the recovery: its contents are saved at the entry of sys_recovery,
// then looked for under the SVC stack top once show_sys_info is reached. The run has to stop at
// the first symbol before the second, because the stack is moved between them.
TEST(Recovery, entered_in_irq_mode_moves_the_stack_to_svc_and_goes_on)
{
    Board::Options o;
    o.entry_mode = 0x12;
    Board b(o);
    ASSERT_TRUE(b.run_to("sys_recovery", sec(1)));
    uint32_t sp = b.m().core().reg(UC_ARM_REG_SP);
    // The strict upper bound guarantees that something has been pushed, so the copy check further
    // down cannot pass on an empty range. The lower bound keeps the pointer within the 0x100 bytes
    // below the IRQ stack top.
    ASSERT_LT(sp, 0x0C7FF400u);
    ASSERT_GT(sp, 0x0C7FF300u);
    std::vector<uint8_t> used(0x0C7FF400 - sp);
    b.m().core().read_mem(sp, used.data(), used.size());
    ASSERT_TRUE(b.run_to("show_sys_info", sec(1)));
    // The used part of the IRQ stack reappears 0x300 lower, below SVCSTACK.
    std::vector<uint8_t> copy(used.size());
    // The distance is the gap between the two stack tops, 0x0C7FF400 - 0x0C7FF100 = 0x300, so
    // every byte keeps its offset from the top.
    b.m().core().read_mem(sp - 0x300, copy.data(), copy.size());
    size_t n = std::min<size_t>(32, used.size());
    // Stacks grow downwards, so the end of the vector holds the oldest values. Only these are
    // compared, because code that has run since the move may have rewritten the lower part.
    EXPECT_TRUE(std::equal(used.end() - static_cast<long>(n), used.end(), copy.end() - static_cast<long>(n)))
        << "the top " << n << " bytes of the IRQ stack were not copied";
    EXPECT_EQ(b.m().core().cpsr() & 0x1F, 0x13u);
    EXPECT_EQ(b.m().core().banked_sp(0x12), 0x0C7FF400u) << "IRQ stack not emptied";
    uint32_t svc_sp = b.m().core().reg(UC_ARM_REG_SP);
    EXPECT_GE(svc_sp, 0x0C7FF000u);
    EXPECT_LT(svc_sp, 0x0C7FF100u);
    ASSERT_TRUE(b.run_to("leds_init", sec(10)));  // past the banner
    b.run_for(ms(50));
    BuildTexts t = build_texts(b.console());
    // The first 200 characters end before the line with the mode, which is why that line is
    // searched for separately.
    EXPECT_EQ(b.console().substr(0, 200), expected_banner(b, t.date, t.time, t.version, "SVC").substr(0, 200));
    EXPECT_NE(b.console().find("Modo ............. SVC"), std::string::npos);
}

// Each mode has its own stack top and distance to SVCSTACK (0x0C7FF100).
TEST(Recovery, entered_in_fiq_abort_or_undefined_mode_moves_that_stack_to_svc)
{
    struct Case {
        uint32_t mode;
        const char *name;
        uint32_t top, distance;
    } cases[] = {
        {0x11, "FIQ", 0x0C7FF500, 0x400},
        {0x17, "ABT", 0x0C7FF300, 0x200},
        {0x1B, "UND", 0x0C7FF200, 0x100},
    };
    for (const Case &c : cases) {
        Board::Options o;
        o.entry_mode = c.mode;
        // The entry mode is an option of the Board, so each case needs a new one instead of
        // reusing the last.
        Board b(o);
        ASSERT_TRUE(b.run_to("sys_recovery", sec(1))) << c.name;
        const uint32_t sp = b.m().core().reg(UC_ARM_REG_SP);
        ASSERT_LT(sp, c.top) << c.name;
        ASSERT_GT(sp, c.top - 0x100) << c.name;
        std::vector<uint8_t> used(c.top - sp);
        b.m().core().read_mem(sp, used.data(), used.size());
        ASSERT_TRUE(b.run_to("show_sys_info", sec(1))) << c.name;
        std::vector<uint8_t> copy(used.size());
        // Top minus distance gives the same SVC top in each row, for example 0x0C7FF500 - 0x400 =
        // 0x0C7FF100 for FIQ.
        b.m().core().read_mem(sp - c.distance, copy.data(), copy.size());
        const size_t n = std::min<size_t>(32, used.size());
        EXPECT_TRUE(std::equal(used.end() - static_cast<long>(n), used.end(), copy.end() - static_cast<long>(n)))
            << c.name << ": the top " << n << " bytes of the stack were not copied";
        EXPECT_EQ(b.m().core().cpsr() & 0x1F, 0x13u) << c.name;
        EXPECT_EQ(b.m().core().banked_sp(c.mode), c.top) << c.name << " stack not emptied";
        const uint32_t svc_sp = b.m().core().reg(UC_ARM_REG_SP);
        EXPECT_GE(svc_sp, 0x0C7FF000u) << c.name;
        EXPECT_LT(svc_sp, 0x0C7FF100u) << c.name;
        ASSERT_TRUE(b.run_to("leds_init", sec(10))) << c.name;  // sys_init returned into main
        EXPECT_NE(b.console().find("Modo ............. SVC"), std::string::npos) << c.name;
    }
}

TEST(Recovery, entered_in_user_or_system_mode_halts_silently)
{
    for (uint32_t mode : {0x10u, 0x1Fu}) {
        Board::Options o;
        o.entry_mode = mode;
        Board b(o);
        // Tracing must be on before the core runs; otherwise the loop over the trace below would
        // have nothing to look at and would pass.
        b.m().bus().set_trace(true);
        b.run_for(sec(1));
        EXPECT_EQ(b.console(), "") << "mode " << mode;
        EXPECT_TRUE(b.m().segs().history().empty()) << "mode " << mode;
        for (const auto &a : b.m().bus().trace())
            EXPECT_FALSE(a.write && (a.addr == 0x01D2000C || a.addr == 0x01D20008))
                << "port B written in mode " << mode;
        // The program counter still being in sys_recovery shows that the core stopped there and
        // did not merely run on without output.
        EXPECT_NE(b.where().find("sys_recovery"), std::string::npos) << b.where();
    }
}

// After sys_init, a fault of each kind ends in the report and the blinking code.
class Fatal : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so the dummy handlers are in the table and IRQs are
    // open at the core when the fault is provoked.
    void SetUp() override { b.call_and_stay("sys_init"); }
    // Runs code at `addr` (in SDRAM) as a plain call; it never returns.
    void run_code(uint32_t addr)
    {
        b.m().core().set_reg(UC_ARM_REG_PC, addr);
        b.run_for(ms(300));
    }
    // Returns everything from the marker to the end of the console, so an exact comparison also
    // fails if anything is printed after the report. Without a marker the result is empty.
    std::string report() const
    {
        auto at = b.console().find("\n\n*** ERROR FATAL: ");
        return at == std::string::npos ? "" : b.console().substr(at);
    }
    // The digit alternates between the code's pattern and blank, and the LEDs
    // between both lit (0) and both dark (0x600).
    void expect_blinking(uint8_t pattern)
    {
        // The counts cover the whole history and the whole trace, so a test has to switch tracing
        // on and clear the history before it provokes the fault.
        const auto &h = b.m().segs().history();
        ASSERT_GE(h.size(), 4u);
        size_t lit = 0, blank = 0;
        for (const auto &e : h) {
            if (e.second == pattern) ++lit;
            else if (e.second == 0xFF) ++blank;
        }
        EXPECT_GE(lit, 2u) << "pattern 0x" << hex(pattern) << " shown " << lit << " times";
        EXPECT_GE(blank, 2u);
        // Every history entry must be either the code's pattern or blank; a single other pattern
        // makes the sum fall short of the size.
        EXPECT_EQ(lit + blank, h.size()) << "other patterns shown";
        size_t on = 0, off = 0;
        for (const auto &a : b.m().bus().trace()) {
            if (!a.write || a.addr != 0x01D2000C) continue;
            if (a.value == 0) ++on;
            else if (a.value == 0x600) ++off;
        }
        EXPECT_GE(on, 2u);
        EXPECT_GE(off, 2u);
    }
    Board b;
};

TEST_F(Fatal, an_unclaimed_timer1_interrupt_reports_and_blinks_E)
{
    b.m().bus().set_trace(true);
    b.m().segs().clear_history();
    uint32_t loop = b.scratch();
    b.write32(loop, 0xEAFFFFFE);  // b .  -- the interrupted instruction
    // Clearing bits 26 and 12 gives 0x03FFEFFF. Bit 26 is the controller's global mask, so opening
    // TIMER1's bit alone would not let the request through.
    b.m().intc().write(0x0C, 0x07FFFFFF & ~((1u << 26) | (1u << 12)), 4);  // unmask TIMER1
    b.m().intc().pulse(12);
    run_code(loop);
    // The loop branches to itself, so the interrupted address is the same whenever the interrupt
    // is taken.
    EXPECT_EQ(report(), "\n\n*** ERROR FATAL: ejecutando isr_TIMER1_dummy\n*** DIRECCION: 0x" + hex(loop));
    expect_blinking(0x70);
}

TEST_F(Fatal, an_undefined_instruction_reports_its_link_register_and_blinks_1)
{
    b.m().bus().set_trace(true);
    b.m().segs().clear_history();
    uint32_t code = b.scratch();
    b.write32(code, 0xE7F000F0);  // permanently undefined
    run_code(code);
    // On an undefined instruction the ARM link register points to the next instruction, and the
    // report prints it unadjusted, hence code + 4.
    EXPECT_EQ(report(), "\n\n*** ERROR FATAL: ejecutando isr_UNDEF_dummy\n*** DIRECCION: 0x" + hex(code + 4));
    expect_blinking(0x9F);
}

TEST_F(Fatal, a_data_abort_reports_the_faulting_instruction_and_blinks_5)
{
    b.m().bus().set_trace(true);
    b.m().segs().clear_history();
    uint32_t code = b.scratch();
    b.write32(code, 0xE3A01201);      // mov r1, #0x10000000 (unmapped)
    b.write32(code + 4, 0xE5910000);  // ldr r0, [r1]
    run_code(code);
    // Here code + 4 is the address of the ldr itself. The link register of a data abort is 8 past
    // the faulting instruction, so the handler has to subtract before it prints.
    EXPECT_EQ(report(), "\n\n*** ERROR FATAL: ejecutando isr_DABORT_dummy\n*** DIRECCION: 0x" + hex(code + 4));
    expect_blinking(0x54);
}

TEST_F(Fatal, a_jump_into_unmapped_space_is_a_prefetch_abort)
{
    uint32_t code = b.scratch();
    b.write32(code, 0xE3A0F201);  // mov pc, #0x10000000
    run_code(code);
    // The address reported is the target that could not be fetched, not that of the mov that
    // jumped there.
    EXPECT_EQ(report(), "\n\n*** ERROR FATAL: ejecutando isr_PABORT_dummy\n*** DIRECCION: 0x10000000");
}

TEST(Board, a_write_into_the_image_code_stops_the_run_as_a_fault)
{
    Board::Options o;
    // The fault is what this test wants, so it must not count as a failure by itself.
    o.fault_fails_test = false;
    Board b(o);
    uint32_t code = b.scratch();
    b.write32(code, 0xE5810000);  // str r0, [r1]
    // If the store went through, the core would spin here until the time ran out, and the stop
    // reason would not be Fault.
    b.write32(code + 4, 0xEAFFFFFE);
    b.m().core().set_reg(UC_ARM_REG_R1, b.sym("dispacher"));
    b.m().core().set_reg(UC_ARM_REG_PC, code);
    EXPECT_EQ(b.m().core().run_for(ms(1)), sim::StopReason::Fault);
    EXPECT_NE(b.m().core().fault_text().find("code or constants"), std::string::npos) << b.m().core().fault_text();
    EXPECT_NE(b.m().core().fault_text().find("dispacher"), std::string::npos) << b.m().core().fault_text();
}

TEST(Getmem, returns_word_aligned_blocks_one_after_another)
{
    Board b;
    EXPECT_EQ(b.read32("heap_base"), (b.sym("_image_end")));
    uint32_t a = 0x0C400000;
    // A known aligned start makes the expected addresses independent of the size of the image.
    b.write32("heap_base", a);
    EXPECT_EQ(b.call("getmem", {5}), a);
    EXPECT_EQ(b.read32("heap_base"), a + 5);
    // Alignment happens on the next request, not at the end of the last one: five bytes leave
    // heap_base at a + 5, and this call rounds it up to a + 8 before taking its four.
    EXPECT_EQ(b.call("getmem", {4}), a + 8);
    EXPECT_EQ(b.read32("heap_base"), a + 12);
    // A request for zero bytes returns the current aligned address and reserves nothing.
    EXPECT_EQ(b.call("getmem", {0}), a + 12);
    EXPECT_EQ(b.read32("heap_base"), a + 12);
}

}  // namespace
}  // namespace kiosk_test
