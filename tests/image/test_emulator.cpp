// The emulator itself: code that the guest rewrites, the cycle estimate's
// classification of ARM7TDMI instructions, and the profiler on the running
// kiosk.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstring>
#include <numeric>

#include "cycles.h"
#include "kiosk_fixture.h"
#include "panel_server.h"
#include "profile.h"
#include "tasks.h"

using namespace kiosk_test;
using sim::InsnClass;
using sim::MemoryArea;

namespace {

// A store into RAM whose code has already been translated and run replaces
// that code: the next call runs the new instruction.
TEST(Emulator, a_store_over_code_already_run_takes_effect)
{
    Board b;
    const uint32_t f = b.scratch(0x1000), g = b.scratch(0x1100);
    const uint32_t code_f[] = {0xE3A00001 /* mov r0, #1 */, 0xE12FFF1E /* bx lr */};
    const uint32_t code_g[] = {0xE5801000 /* str r1, [r0] */, 0xE12FFF1E /* bx lr */};
    b.m().core().write_mem(f, code_f, sizeof code_f);
    b.m().core().write_mem(g, code_g, sizeof code_g);
    bool ok = false;
    EXPECT_EQ(b.m().core().call(f, {}, sim::ms(1), &ok), 1u);
    ASSERT_TRUE(ok);
    b.m().core().call(g, {f, 0xE3A00002 /* mov r0, #2 */}, sim::ms(1), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(b.m().core().call(f, {}, sim::ms(1), &ok), 2u);
    EXPECT_TRUE(ok);
}

// Expected cycles by hand from the ARM7TDMI timings with the board's wait
// states: from SDRAM an S cycle costs 2, an N cycle 5, an I cycle 1; from
// flash a fetch costs 8 either way (data still in SDRAM).
struct CycleCase {
    const char *text;
    uint32_t word;
    InsnClass cls;
    uint32_t sdram, flash;
};
const CycleCase kCycleCases[] = {
    {"add r0, r1, r2 (1S)", 0xE0810002, InsnClass::DataProcessing, 2, 8},
    {"add r0, r1, r2, lsl r3 (1S+1I)", 0xE0810312, InsnClass::DataProcessing, 3, 9},
    {"mov r0, r1, lsl r2 (1S+1I)", 0xE1A00211, InsnClass::DataProcessing, 3, 9},
    {"cmp r0, #1 (1S)", 0xE3500001, InsnClass::DataProcessing, 2, 8},
    {"mov pc, lr (2S+1N)", 0xE1A0F00E, InsnClass::DataProcessing, 9, 24},
    {"movne pc, lr (counted as executed)", 0x11A0F00E, InsnClass::DataProcessing, 9, 24},
    {"ldr r0, [r1] (1S+1N+1I)", 0xE5910000, InsnClass::Load, 8, 14},
    {"ldrh r0, [r1] (1S+1N+1I)", 0xE1D100B0, InsnClass::Load, 8, 14},
    {"ldr pc, [sp], #4 (2S+2N+1I)", 0xE49DF004, InsnClass::Load, 15, 30},
    {"str r0, [r1] (2N)", 0xE5810000, InsnClass::Store, 10, 13},
    {"strh r0, [r1] (2N)", 0xE1C100B0, InsnClass::Store, 10, 13},
    {"ldmia r0, {r1-r3} (3S+1N+1I)", 0xE890000E, InsnClass::LoadMultiple, 12, 18},
    {"pop {r4, pc} (3S+2N+1I)", 0xE8BD8010, InsnClass::LoadMultiple, 17, 32},
    {"push {r4, lr} (1S+2N)", 0xE92D4010, InsnClass::StoreMultiple, 12, 15},
    {"b . (2S+1N)", 0xEAFFFFFE, InsnClass::Branch, 9, 24},
    {"bl . (2S+1N)", 0xEBFFFFFE, InsnClass::Branch, 9, 24},
    {"bx lr (2S+1N)", 0xE12FFF1E, InsnClass::Branch, 9, 24},
    {"mul r0, r1, r2 (1S+2I)", 0xE0000291, InsnClass::Multiply, 4, 10},
    {"mla r0, r1, r2, r3 (1S+3I)", 0xE0203291, InsnClass::Multiply, 5, 11},
    {"umull r0, r1, r2, r3 (1S+3I)", 0xE0810392, InsnClass::MultiplyLong, 5, 11},
    {"smlal r0, r1, r2, r3 (1S+4I)", 0xE0E10392, InsnClass::MultiplyLong, 6, 12},
    {"swp r0, r1, [r2] (1S+2N+1I)", 0xE1020091, InsnClass::Swap, 13, 19},
    {"swi 0 (2S+1N)", 0xEF000000, InsnClass::SoftwareInterrupt, 9, 24},
    {"mrs r0, cpsr (1S)", 0xE10F0000, InsnClass::StatusMove, 2, 8},
    {"msr cpsr_c, r0 (1S)", 0xE121F000, InsnClass::StatusMove, 2, 8},
    {"mcr p15 (no coprocessor: undefined, 2S+1N)", 0xEE010F10, InsnClass::Undefined, 9, 24},
};

TEST(CycleEstimate, classifies_each_instruction_class_with_its_cycles)
{
    for (const CycleCase &c : kCycleCases) {
        SCOPED_TRACE(c.text);
        auto got = sim::classify(&c.word, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_STREQ(sim::to_string(got[0].cls), sim::to_string(c.cls));
        EXPECT_EQ(sim::estimated_cycles(got[0], MemoryArea::Sdram, MemoryArea::Sdram), c.sdram);
        EXPECT_EQ(sim::estimated_cycles(got[0], MemoryArea::Flash, MemoryArea::Sdram), c.flash);
    }
}

TEST(CycleEstimate, a_block_costs_the_sum_of_its_instructions_and_is_reclassified_after_a_flush)
{
    sim::CycleEstimator est;
    // A delay loop: subs r0, r0, #1; str r1, [r2]; bne back.
    uint32_t loop[] = {0xE2500001, 0xE5821000, 0x1AFFFFFC};
    uint8_t bytes[sizeof loop];
    std::memcpy(bytes, loop, sizeof loop);
    EXPECT_EQ(est.block(0x0C100000, sizeof loop, bytes, MemoryArea::Sdram), 2u + 10u + 9u);
    EXPECT_EQ(est.block(0x00000100, sizeof loop, bytes, MemoryArea::Flash), 8u + 13u + 24u);
    // Same address, new code: the remembered sum stands until the flush.
    uint32_t other[] = {0xE2500001, 0xE2500001, 0x1AFFFFFC};
    std::memcpy(bytes, other, sizeof other);
    EXPECT_EQ(est.block(0x0C100000, sizeof loop, bytes, MemoryArea::Sdram), 21u);
    est.flush();
    EXPECT_EQ(est.block(0x0C100000, sizeof loop, bytes, MemoryArea::Sdram), 2u + 2u + 9u);
}

class ProfileTest : public KioskTest {};

// Four virtual seconds of the welcome screen with the profiler on, and its
// bars as the web panel serves them.
TEST_F(ProfileTest, attributes_the_welcome_screens_steps_to_the_kiosks_tasks_and_the_panel_serves_them)
{
    boot();
    sim::Profiler p(b.m(), sim::kiosk::task_map(b.m()));
    b.m().core().set_block_observer(&p);
    const uint64_t i0 = b.m().core().instructions(), c0 = b.m().core().estimated_cycles();
    b.run_for(sec(4));
    b.m().core().set_block_observer(nullptr);

    const char *names[] = {"tsScanTask",     "keypad_task", "coinsAcceptorTask", "mainTask",
                           "coinsMoverTask", "clockTask",   "ticketPrinterTask", "deliver_entry_task"};
    ASSERT_EQ(p.task_count(), 8u);
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(p.tasks()[i].name, names[i]) << "slot " << i;
    // clockTask every 0.1 s, deliver_entry_task every 2 s.
    EXPECT_EQ(p.tasks()[5].steps, 40u);
    EXPECT_GT(p.tasks()[5].account.instructions, 0u);
    EXPECT_EQ(p.tasks()[7].steps, 2u);
    // mainTask redraws the welcome screen on every pass: the largest share.
    for (unsigned i = 0; i < 8; ++i)
        if (i != 3) {
            EXPECT_GT(p.tasks()[3].account.instructions, p.tasks()[i].account.instructions);
        }

    // Every block is counted once, in exactly one of the accounts.
    EXPECT_EQ(p.total().instructions, b.m().core().instructions() - i0);
    EXPECT_EQ(p.total().cycles, b.m().core().estimated_cycles() - c0);
    EXPECT_GT(p.total().cycles, p.total().instructions);
    uint64_t fn = 0;
    for (const auto &f : p.functions()) fn += f.second.instructions;
    EXPECT_EQ(fn, p.total().instructions);

    const auto &h = p.dispatch_histogram();
    EXPECT_EQ(std::accumulate(h.begin(), h.end(), uint64_t{0}), p.dispatches());
    EXPECT_GE(p.dispatches(), 400u);  // one per tick at least
    for (unsigned i = 0; i < 8; ++i) EXPECT_LE(p.tasks()[i].longest_step, p.longest_dispatch());

    bool tick = false;
    for (const auto &i : p.interrupts()) tick = tick || i.first.find("scheduler") != std::string::npos;
    EXPECT_TRUE(tick) << p.text();

    ASSERT_GE(p.windows().size(), 40u);
    for (size_t w = 0; w + 1 < p.windows().size(); ++w) {
        EXPECT_GT(p.window_load(p.windows()[w], false), 0.0);
        EXPECT_LT(p.window_load(p.windows()[w], false), 1.0);
    }

    sim::web::PanelServer panel(".");
    ASSERT_TRUE(panel.start(0)) << panel.error();
    httplib::Client client("127.0.0.1", panel.port());
    auto off = client.Get("/api/profile");
    ASSERT_TRUE(off);
    EXPECT_EQ(off->status, 200);
    EXPECT_EQ(off->body, "{\"enabled\":false}");
    panel.publish_profile(p.json());
    auto on = client.Get("/api/profile");
    ASSERT_TRUE(on);
    EXPECT_EQ(on->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(on->body.rfind("{\"enabled\":true,\"profile\":{", 0), 0u) << on->body;
    size_t at = 0;
    for (unsigned i = 0; i < 8; ++i) {
        // In slot order, each with its share and longest step.
        std::string bar = "{\"slot\":" + std::to_string(i) + ",\"name\":\"" + names[i] + "\"";
        size_t found = on->body.find(bar, at);
        ASSERT_NE(found, std::string::npos) << bar << " in " << on->body;
        size_t end = on->body.find('}', found);
        std::string entry = on->body.substr(found, end - found);
        EXPECT_NE(entry.find("\"share\":"), std::string::npos) << entry;
        EXPECT_NE(entry.find("\"longest_step_us\":"), std::string::npos) << entry;
        at = end;
    }
    panel.stop();
}

}  // namespace
