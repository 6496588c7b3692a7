#include "board.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>
#include <stdexcept>
#include <thread>

#include "boot_layout.h"
#include "lcd.h"
#include "operator.h"
#include "png.h"
#include "replay_file.h"
#include "screen.h"
#include "ts.h"

namespace kiosk_test {

namespace {
// KIOSK_FIRMWARE_DIR points the tests at the images of another firmware
// build (the mutation pass rebuilds mutated copies in a folder of its own);
// each image keeps its file name. The boot code stays the build's own.
std::string image_path(const std::string &built)
{
    const char *dir = std::getenv("KIOSK_FIRMWARE_DIR");
    if (!dir || !*dir) return built;
    return std::string(dir) + built.substr(built.rfind('/'));
}
}  // namespace

std::string firmware_path() { return image_path(KIOSK_FIRMWARE_ELF); }
std::string test_firmware_path() { return image_path(KIOSK_FIRMWARE_TEST_ELF); }
std::string perpixel_firmware_path() { return image_path(KIOSK_FIRMWARE_PERPIXEL_ELF); }

// The boards of the test that runs now.
static std::vector<Board *> &live_boards()
{
    static std::vector<Board *> boards;
    return boards;
}
// Only boards of a gtest test record: a fuzzer's or a benchmark's board
// runs for millions of inputs, and nobody would read its journal.
static bool g_in_test = false;

std::string boot_path() { return KIOSK_BOOT_ELF; }

const PowerOn &power_on_from_environment()
{
    static const PowerOn p = [] {
        PowerOn r;
        const char *fill = std::getenv("KIOSK_SDRAM"), *load = std::getenv("KIOSK_LOAD");
        if (fill && *fill && !sim::parse_sdram_fill(fill, r.sdram)) {
            std::fprintf(stderr, "KIOSK_SDRAM=%s: the SDRAM's power-on content is zero, pattern, random or random:SEED\n", fill);
            std::exit(2);
        }
        if (load && *load && !sim::parse_image_load(load, r.load)) {
            std::fprintf(stderr, "KIOSK_LOAD=%s: the image is loaded as elf or bin\n", load);
            std::exit(2);
        }
        return r;
    }();
    return p;
}

Board::Board(const Options &o)
{
    sim::BoardOptions mo;
    mo.firmware = o.image;
    mo.boot = boot_path();
    mo.entry_mode = o.entry_mode;
    mo.skip_spins = o.skip_spins;
    mo.sdram = o.sdram;
    mo.load = o.load;
    mo.log = [fail = o.fault_fails_test, last = last_log_](const std::string &t) {
        // Unmodelled registers are expected while drivers arrive; faults are not.
        if (fail && t.rfind("fault", 0) == 0) ADD_FAILURE() << t;
        *last = t;
    };
    m_ = std::make_unique<sim::Board>(mo);
    // The board's boot code gives every mode its stack and enters the image.
    if (m_->core().run_to(m_->symbol("main"), ms(1)) != sim::StopReason::Breakpoint)
        ADD_FAILURE() << "the boot code did not enter main: " << where();
    sdram_ = o.sdram;
    load_ = o.load;
    entry_mode_ = o.entry_mode;
    // Nothing from outside has reached the board yet: the journal from here
    // replays from its power-on.
    if (g_in_test && replay_on_failure()) m_->inputs().start_recording();
    live_boards().push_back(this);
}

Board::~Board()
{
    auto &live = live_boards();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

bool Board::replay_on_failure()
{
    static const bool on = [] {
        // On unless turned off: it costs the image tests nothing measurable.
        const char *v = std::getenv("KIOSK_REPLAY_ON_FAILURE");
        return !(v && std::string(v) == "0");
    }();
    return on;
}

std::string Board::write_replay(const std::string &name)
{
    replay_written = true;
    if (around_journal_)
        return "no replay file: the test drove this board around its inputs (a call into the image or a write "
               "to its memory), which a replay cannot repeat";
    if (!m_->inputs().recording())
        return "no replay file: the board did not record (KIOSK_REPLAY_ON_FAILURE=0, or made outside a test)";
    std::string file;
    for (char c : name) file += std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ? c : '_';
    file += ".krep";
    std::string why;
    sim::frontend::ReplayStart start{entry_mode_, load_, sdram_};
    if (!sim::frontend::write_replay(file, *m_, start, why)) return "no replay file: " + why;
    char cwd[4096];
    const std::string path = getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + file : file;
    sim::BoardOptions o;
    o.firmware = m_->image().path();
    o.boot = boot_path();
    return "open it where it failed (instruction " + std::to_string(m_->core().instructions()) + ", " +
           m_->where(m_->core().pc()) + "): " + sim::frontend::replay_command(path, m_->core().instructions(), o, "", "");
}

namespace {

// A test's first failure: each of its boards tells how to open it.
class ReplayOnFailure : public ::testing::EmptyTestEventListener {
    // Kept from the start: gtest holds its lock while it reports a result.
    void OnTestStart(const ::testing::TestInfo &t) override
    {
        name_ = std::string(t.test_suite_name()) + "." + t.name();
        g_in_test = true;
    }
    void OnTestPartResult(const ::testing::TestPartResult &r) override
    {
        if (!r.failed() || name_.empty()) return;
        for (Board *b : live_boards())
            if (!b->replay_written) std::cout << b->write_replay(name_) << std::endl;
    }
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        name_.clear();
        g_in_test = false;
    }
    std::string name_;
};

const bool g_listening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ReplayOnFailure);
    return true;
}();

}  // namespace

namespace {
sim::GreyImage panel_image(sim::Board &m)
{
    const sim::LcdController &lcd = m.lcd();
    return sim::levels_to_image(lcd.grey(), lcd.kPanelWidth, lcd.kPanelHeight);
}
}  // namespace

void Board::screenshot(const std::string &png_path)
{
    std::string err;
    if (!sim::write_png(png_path, panel_image(*m_), &err)) ADD_FAILURE() << err;
}

::testing::AssertionResult Board::screen_matches(const std::string &golden_png,
                                                 const std::string &diff_png)
{
    sim::GreyImage now = panel_image(*m_);
    std::string err;
    const char *update = std::getenv("KIOSK_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        if (!sim::write_png(golden_png, now, &err)) return ::testing::AssertionFailure() << err;
        return ::testing::AssertionSuccess() << "rewrote " << golden_png;
    }
    sim::GreyImage golden;
    if (!sim::read_png(golden_png, golden, &err))
        return ::testing::AssertionFailure()
               << err << " (KIOSK_UPDATE_GOLDEN=1 writes it from the panel)";
    if (golden.width != now.width || golden.height != now.height)
        return ::testing::AssertionFailure() << golden_png << " is " << golden.width << "x"
                                             << golden.height << ", the panel " << now.width
                                             << "x" << now.height;
    sim::PictureComparison c = sim::compare_pictures(now, golden);
    if (c.differing == 0) return ::testing::AssertionSuccess();
    size_t differing = c.differing, first = c.first;
    sim::write_png(diff_png, sim::difference_picture(now, golden), &err);
    unsigned x = static_cast<unsigned>(first % now.width), y = static_cast<unsigned>(first / now.width);
    return ::testing::AssertionFailure()
           << "the panel differs from " << golden_png << " in " << differing
           << " pixels; the first at (" << x << ", " << y << "): expected "
           << int(golden.pixels[first]) << ", actual " << int(now.pixels[first])
           << " (PNG values; level 0 is 255, level 15 is 0); differences in " << diff_png;
}

std::string Board::where() const { return "pc " + m_->where(m_->core().pc()); }

bool Board::run_to(const std::string &name, vtime timeout)
{
    sim::StopReason r = m_->core().run_to(sym(name), timeout);
    if (r != sim::StopReason::Breakpoint) {
        ADD_FAILURE() << "the core did not reach " << name << " (" << sim::to_string(r) << ") at "
                      << where() << (m_->core().fault_text().empty() ? "" : ": " + m_->core().fault_text());
        return false;
    }
    return true;
}

void Board::run_for(vtime d)
{
    sim::StopReason r = m_->core().run_for(d);
    if (r == sim::StopReason::Fault) ADD_FAILURE() << m_->core().fault_text() << " at " << where();
}

namespace {
const std::thread::id kMainThread = std::this_thread::get_id();  // set before main, on its thread
}  // namespace

CallDidNotReturn::CallDidNotReturn(const std::string &what)
    : std::runtime_error(what + " (the test stops at the first call into the image that does not return)")
{
}

void Board::did_not_return(const std::string &what) const
{
    // The core's own note says where the call was when its time ran out
    // (the registers are put back after it).
    const std::string &note = *last_log_;
    std::string text = what + ": " + (note.find("did not return") != std::string::npos ? note : where()) +
                       (m_->core().fault_text().empty() ? "" : ": " + m_->core().fault_text());
    // Outside a test (the benchmarks, the fuzzers) there is nothing to stop,
    // and gtest catches exceptions on its own thread only.
    if (!::testing::UnitTest::GetInstance()->current_test_info() || std::this_thread::get_id() != kMainThread) {
        ADD_FAILURE() << text;
        return;
    }
    // A call that did not return has most often left the core in the fatal
    // report's blinking loop, which never ends: every later call would wait
    // out its own timeout there. So the failure is fatal and the test ends
    // here; gtest catches the exception at the test body.
    ::testing::internal::AssertHelper(::testing::TestPartResult::kFatalFailure, __FILE__, __LINE__,
                                      text.c_str()) = ::testing::Message();
    throw CallDidNotReturn(what);
}

uint32_t Board::call(const std::string &name, std::initializer_list<uint32_t> args, vtime timeout)
{
    around_journal_ = true;
    bool ok = false;
    last_log_->clear();
    uint32_t r = m_->core().call(sym(name), args, timeout, &ok);
    if (!ok) did_not_return(name + " did not return within " + std::to_string(timeout / sim::kPsPerMs) + " ms");
    return r;
}

uint32_t Board::call_and_stay(const std::string &name, std::initializer_list<uint32_t> args,
                              vtime timeout)
{
    around_journal_ = true;
    bool ok = false;
    last_log_->clear();
    uint32_t r = m_->core().call(sym(name), args, timeout, &ok, true);
    if (!ok) did_not_return(name + " did not return within " + std::to_string(timeout / sim::kPsPerMs) + " ms");
    return r;
}

void Board::call_isr(const std::string &name, vtime timeout)
{
    around_journal_ = true;
    last_log_->clear();
    if (!m_->core().call_isr(sym(name), timeout)) did_not_return("interrupt handler " + name + " did not return");
}

uint32_t Board::put_string(const std::string &s, size_t offset)
{
    around_journal_ = true;
    uint32_t a = scratch(offset);
    m_->core().write_mem(a, s.c_str(), s.size() + 1);
    return a;
}

const std::string &Board::console() const { return m_->uart0().transcript(); }
void Board::send(const std::string &bytes) { m_->inputs().console(bytes); }

bool Board::wait_console(const std::string &text, vtime timeout, size_t from)
{
    vtime until = m_->now() + timeout;
    for (;;) {
        if (console().find(text, from) != std::string::npos) return true;
        if (m_->now() >= until) return false;
        sim::StopReason r = m_->core().run_until(std::min(until, m_->now() + ms(1)));
        if (r == sim::StopReason::Fault || r == sim::StopReason::Halted)
            return console().find(text, from) != std::string::npos;
    }
}

bool Board::at_setup_dialog()
{
    call_and_stay("sys_init");
    call("rtc_init");
    start("setup");
    return wait_console(sim::kiosk::kSetupPrompts[0], sec(5));
}

void Board::start(const std::string &name, std::initializer_list<uint32_t> args)
{
    around_journal_ = true;
    if (args.size() > 4) throw std::invalid_argument("start: at most four arguments");
    uint32_t sp = m_->core().reg(UC_ARM_REG_SP);
    if (sp < 0x0C000000 + 256 || sp > 0x0C800000) sp = sim::kiosk::boot_layout(*m_).svc_stack_top;
    m_->core().set_reg(UC_ARM_REG_SP, (sp - 64) & ~7u);
    int r = UC_ARM_REG_R0;
    for (uint32_t a : args) m_->core().set_reg(r++, a);
    m_->core().set_reg(UC_ARM_REG_LR, call_return());
    m_->core().set_reg(UC_ARM_REG_CPSR, m_->core().cpsr() & ~sim::arm::kCpsrT);
    m_->core().set_reg(UC_ARM_REG_PC, sym(name));
    started_ = name;
}

uint32_t Board::call_return() const
{
    auto a = m_->boot_image().symbol("boot_call_return");
    return a ? static_cast<uint32_t>(*a) : 0;
}

bool Board::returned() const { return m_->core().pc() == call_return(); }

bool Board::finish(vtime timeout, uint32_t *result)
{
    vtime until = m_->now() + timeout;
    while (!returned() && m_->now() < until) {
        sim::StopReason r = m_->core().run_until(std::min(until, m_->now() + ms(1)));
        if (r == sim::StopReason::Fault) break;
    }
    if (!returned()) {
        last_log_->clear();
        did_not_return(started_ + ", begun with start(), did not return within " +
                       std::to_string(timeout / sim::kPsPerMs) + " ms");
        return false;
    }
    if (result) *result = m_->core().reg(UC_ARM_REG_R0);
    return true;
}

uint8_t Board::lcd_pixel(unsigned x, unsigned y) const { return sim::kiosk::FrameBuffer(*m_).level(x, y); }

bool Board::walk_marks(sim::kiosk::CalibrationWalk &walk, vtime timeout)
{
    for (;;) {
        if (walk.step(*m_) == sim::kiosk::CalibrationWalk::Event::Done) return true;
        vtime until = walk.since() + timeout;
        if (m_->now() >= until ||
            m_->core().run_until(std::min(until, m_->now() + ms(1))) == sim::StopReason::Fault) {
            const sim::kiosk::CalibrationMark &mk = walk.mark();
            if (!walk.touched())
                ADD_FAILURE() << "no calibration mark at (" << mk.x << ", " << mk.y << "): " << where();
            else
                ADD_FAILURE() << "the calibration mark at (" << mk.x << ", " << mk.y
                              << ") was not erased: " << where();
            return false;
        }
    }
}

bool Board::touch_mark(unsigned mark_x, unsigned mark_y, int x, int y, vtime held, vtime timeout)
{
    sim::kiosk::CalibrationWalk walk({mark_x, mark_y, ""}, x, y, held);
    return walk_marks(walk, timeout);
}

bool Board::calibrate_touch(vtime timeout)
{
    sim::kiosk::CalibrationWalk walk;
    return walk_marks(walk, timeout);
}

sim::kiosk::SetupClock KioskClock::answers() const
{
    return sim::kiosk::SetupClock{hour, min, sec, mday, wday, mon, year};
}

bool Board::run_kiosk_start_up(const KioskClock &when)
{
    // main waits twice for the operator: in ts_init for the calibration,
    // then in setup for the time and date (the console has no echo, and
    // the dialog reads each answer as one line).
    if (!run_to("ts_init", sec(5)) || !calibrate_touch()) return false;
    if (!wait_console(sim::kiosk::kSetupPrompts[0], sec(5))) {
        ADD_FAILURE() << "no set-up dialog on the console: " << where();
        return false;
    }
    send(sim::kiosk::setup_answers(when.answers()));
    return run_to("timer0_open_tick", sec(5));
}

bool Board::boot_kiosk(const KioskClock &when)
{
    if (!run_kiosk_start_up(when)) return false;
    // The tick starts inside timer0_open_tick, a few instructions before
    // the first sleep (the console shows the dialog's last line a few
    // milliseconds later, as the UART sends it).
    tick_start_ = m_->now();
    return run_to("sleep", ms(10));
}

}  // namespace kiosk_test
