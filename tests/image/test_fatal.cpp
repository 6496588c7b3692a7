// Every dummy handler reached in turn: each unclaimed interrupt source and
// each processor exception ends in the console report that names its
// handler, then the handler's code blinks on the digit and both LEDs, and
// nothing of the interrupted work ever runs again.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "intc.h"
#include "kiosk_fixture.h"
#include "lcd.h"
#include "leds.h"
#include "segs.h"

namespace kiosk_test {
namespace {

// How a case reaches its handler.
enum class Raise {
    Source,    // the interrupt source `bit`, unmasked, requested by its line (vectored IRQ)
    PlainIrq,  // a source with the controller in non-vectored mode: the shared IRQ slot
    Fiq,       // a source in FIQ mode, FIQ let through at the controller and the core
    Swi,       // a software interrupt instruction
    Undef,     // a permanently undefined instruction
    Pabort,    // a jump into unmapped space
    Dabort,    // a load from unmapped space
};

struct FatalCase {
    const char *handler;  // the dummy handler's name
    Raise raise;
    int bit;              // interrupt-controller bit of the source, or -1
    uint8_t code;         // the blinking code
};

// The 32 dummy handlers, their sources and codes.
const FatalCase kCases[] = {
    {"isr_SWI_dummy", Raise::Swi, -1, 0x0},
    {"isr_UNDEF_dummy", Raise::Undef, -1, 0x1},
    {"isr_IRQ_dummy", Raise::PlainIrq, 12, 0x2},
    {"isr_FIQ_dummy", Raise::Fiq, 12, 0x3},
    {"isr_PABORT_dummy", Raise::Pabort, -1, 0x4},
    {"isr_DABORT_dummy", Raise::Dabort, -1, 0x5},
    {"isr_ADC_dummy", Raise::Source, 0, 0xB},
    {"isr_RTC_dummy", Raise::Source, 1, 0xA},
    {"isr_UTXD1_dummy", Raise::Source, 2, 0xC},
    {"isr_UTXD0_dummy", Raise::Source, 3, 0x9},
    {"isr_SIO_dummy", Raise::Source, 4, 0xF},
    {"isr_IIC_dummy", Raise::Source, 5, 0xC},
    {"isr_URXD1_dummy", Raise::Source, 6, 0xC},
    {"isr_URXD0_dummy", Raise::Source, 7, 0x8},
    {"isr_TIMER5_dummy", Raise::Source, 8, 0xE},
    {"isr_TIMER4_dummy", Raise::Source, 9, 0xE},
    {"isr_TIMER3_dummy", Raise::Source, 10, 0xE},
    {"isr_TIMER2_dummy", Raise::Source, 11, 0xE},
    {"isr_TIMER1_dummy", Raise::Source, 12, 0xE},
    {"isr_TIMER0_dummy", Raise::Source, 13, 0xE},
    {"isr_UERR01_dummy", Raise::Source, 14, 0xC},
    {"isr_WDT_dummy", Raise::Source, 15, 0xE},
    {"isr_BDMA1_dummy", Raise::Source, 16, 0xD},
    {"isr_BDMA0_dummy", Raise::Source, 17, 0xD},
    {"isr_ZDMA1_dummy", Raise::Source, 18, 0xD},
    {"isr_ZDMA0_dummy", Raise::Source, 19, 0xD},
    {"isr_TICK_dummy", Raise::Source, 20, 0xA},
    {"isr_PB_dummy", Raise::Source, 21, 0x6},
    {"isr_ETHERNET_dummy", Raise::Source, 22, 0xF},
    {"isr_TS_dummy", Raise::Source, 23, 0xB},
    {"isr_KEYPAD_dummy", Raise::Source, 24, 0x7},
    {"isr_USB_dummy", Raise::Source, 25, 0xF},
};

// The digit's segment patterns for 0-F (active low: bit 7 a, 6 b, 5 c,
// 4 point, 3 d, 2 e, 1 g, 0 f).
constexpr uint8_t kDigit[16] = {0x12, 0x9F, 0x31, 0x15, 0x9C, 0x54, 0x50, 0x1F,
                                0x10, 0x14, 0x18, 0xD0, 0x72, 0x91, 0x70, 0x78};

constexpr uint32_t kINTCON = 0x00, kINTMOD = 0x08, kINTMSK = 0x0C;
constexpr uint32_t kGlobal = 1u << 26;
constexpr uint32_t kPDATB = 0x01D2000C;

// The busy loop's half period: 100 000 rounds of at least two and at most
// ten instructions at 64 MHz, one cycle each.
constexpr vtime kHalfMin = sec(1) / 64000000 * 100000 * 2;
constexpr vtime kHalfMax = sec(1) / 64000000 * 100000 * 10;

std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

std::string report(const std::string &handler, uint32_t addr)
{
    return "\n\n*** ERROR FATAL: ejecutando " + handler + "\n*** DIRECCION: 0x" + hex(addr);
}

// Plants the fault of `c` at the scratch address and points the core there;
// the address the report must name.
uint32_t plant(Board &b, const FatalCase &c, uint32_t code)
{
    sim::IntController &ic = b.m().intc();
    switch (c.raise) {
    case Raise::Source:
    case Raise::PlainIrq:
    case Raise::Fiq:
        b.write32(code, 0xEAFFFFFE);  // b .  -- the interrupted work
        if (c.raise == Raise::PlainIrq) ic.write(kINTCON, 0x5, 4);  // non-vectored, IRQ on, FIQ off
        if (c.raise == Raise::Fiq) {
            ic.write(kINTMOD, 1u << c.bit, 4);
            ic.write(kINTCON, 0x0, 4);  // vectored, both lines on
            b.m().core().set_reg(UC_ARM_REG_CPSR, b.m().core().cpsr() & ~sim::arm::kCpsrF);
        }
        ic.write(kINTMSK, 0x07FFFFFF & ~(kGlobal | 1u << c.bit), 4);
        b.m().irq_pulse(static_cast<unsigned>(c.bit));
        return code;  // where the core was interrupted
    case Raise::Swi:
        b.write32(code, 0xEF000000);  // swi 0
        return code + 4;              // the link register itself
    case Raise::Undef:
        b.write32(code, 0xE7F000F0);
        return code + 4;
    case Raise::Pabort:
        b.write32(code, 0xE3A0F201);  // mov pc, #0x10000000
        return 0x10000000;
    case Raise::Dabort:
        b.write32(code, 0xE3A01201);      // mov r1, #0x10000000
        b.write32(code + 4, 0xE5910000);  // ldr r0, [r1]
        return code + 4;
    }
    return 0;
}

// The digit alternates between the code and blank, and the LEDs between
// both lit and both dark, in step, with equal halves of the busy loop's
// length; at least `periods` whole periods since `from`.
void expect_blinking(Board &b, uint8_t code, vtime from, size_t periods)
{
    std::vector<std::pair<vtime, uint8_t>> seg;
    for (const auto &e : b.m().segs().history())
        if (e.first >= from) seg.push_back(e);
    ASSERT_GE(seg.size(), 2 * periods + 1) << "the digit changed " << seg.size() << " times";
    for (size_t i = 0; i < seg.size(); ++i)
        ASSERT_EQ(seg[i].second, i % 2 == 0 ? kDigit[code] : sim::SevenSegment::kBlank)
            << "digit write " << i << " at " << seg[i].first;
    std::vector<sim::Leds::Change> led;
    for (const auto &e : b.m().leds().history())
        if (e.when >= from) led.push_back(e);
    ASSERT_GE(led.size(), seg.size() - 1);
    for (size_t i = 0; i + 1 < seg.size(); ++i) {
        bool lit = i % 2 == 0;
        EXPECT_EQ(led[i].left, lit) << "left LED, change " << i;
        EXPECT_EQ(led[i].right, lit) << "right LED, change " << i;
        // The LEDs follow the digit within a few instructions.
        EXPECT_LT(led[i].when - seg[i].first, us(2)) << "change " << i;
    }
    vtime lit = seg[1].first - seg[0].first, dark = seg[2].first - seg[1].first;
    EXPECT_GE(lit, kHalfMin);
    EXPECT_LE(lit, kHalfMax);
    EXPECT_GE(dark, kHalfMin);
    EXPECT_LE(dark, kHalfMax);
    for (size_t i = 1; i + 1 < seg.size(); ++i) {
        vtime half = seg[i + 1].first - seg[i].first;
        vtime want = i % 2 == 0 ? lit : dark;
        EXPECT_LT(half > want ? half - want : want - half, us(2)) << "half period " << i;
    }
}

// After sys_init, each source alone on an otherwise quiet board. The board
// is brought through sys_init once (its banner is most of the cost) and put
// back to that moment before every case: memory, device models, the core.
TEST(FatalSources, each_dummy_handler_reports_itself_then_blinks_its_code_forever)
{
    Board b;
    b.call_and_stay("sys_init");
    b.run_for(ms(150));  // the banner leaves the FIFO
    sim::Board &m = b.m();
    m.snapshot();
    uint32_t code = b.scratch();
    for (const FatalCase &c : kCases) {
        SCOPED_TRACE(c.handler);
        ASSERT_TRUE(m.restore());
        m.segs().clear_history();
        m.leds().clear_history();
        const std::string before = b.console();
        code += 0x100;  // fresh code for each case: the translator keeps what it saw at an address
        uint32_t addr = plant(b, c, code);
        m.core().set_reg(UC_ARM_REG_PC, code);
        vtime from = m.now();
        b.run_for(ms(30));
        EXPECT_EQ(b.console().substr(std::min(before.size(), b.console().size())), report(c.handler, addr));
        EXPECT_NE(b.where().find("fatalerror"), std::string::npos) << "the interrupted work went on: " << b.where();
        EXPECT_EQ(m.core().cpsr() & 0x80, 0x80u) << "IRQ not masked while blinking";
        expect_blinking(b, c.code, from, 1);
    }
}

// The whole kiosk at work when an interrupt that no driver claimed (the
// keypad's, unmasked) comes: it never resumes.
class FatalKiosk : public KioskTest {};

TEST_F(FatalKiosk, an_unclaimed_keypad_interrupt_stops_the_kiosk_for_good)
{
    boot();
    b.m().segs().clear_history();
    b.m().leds().clear_history();
    const std::string before = b.console();
    b.m().intc().write(kINTMSK, b.m().intc().mask() & ~(1u << 24), 4);
    b.m().irq_pulse(24);
    vtime from = b.m().now();
    ASSERT_EQ(b.m().core().run_to(b.sym("isr_KEYPAD_dummy"), ms(200)), sim::StopReason::Breakpoint) << b.where();
    uint32_t addr = b.m().core().reg(UC_ARM_REG_LR) - 4;  // wherever the kiosk was
    b.run_for(ms(60));
    const std::vector<uint8_t> screen = b.m().lcd().grey();
    // From now on: no dispatch, no tick, no drawing, nothing more said.
    b.m().core().add_breakpoint(b.sym("dispacher"));
    b.m().core().add_breakpoint(b.sym("scheduler"));
    sim::StopReason r = b.m().core().run_for(ms(500));
    EXPECT_EQ(r, sim::StopReason::Deadline) << "the kiosk went on: " << b.where();
    EXPECT_EQ(b.console(), before + report("isr_KEYPAD_dummy", addr));
    EXPECT_TRUE(b.m().lcd().grey() == screen) << "the screen changed";
    expect_blinking(b, 0x7, from, 20);
}

}  // namespace
}  // namespace kiosk_test
