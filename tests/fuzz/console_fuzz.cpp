/*
 * Types fuzz input into the UART of an emulated board and checks the firmware's console code
 * against host-side models of it. The constructor boots the image to the point where reading
 * starts, adds the Unicorn hooks and takes a snapshot; run() returns to that snapshot, sends the
 * input and lets settle() decide when the core has finished with it. Depending on the target, the
 * set-up dialog's console text and stored fields are compared with expected_dialog(), or a
 * reader's result with the matching expected_ function. Meanwhile the hooks count block
 * transitions for libFuzzer and note the first stray write by a reader, which run() turns into a
 * failed Verdict if nothing else failed.
 */
#include "console_fuzz.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>

#include "uart.h"

// libFuzzer reads every byte of this section as a coverage counter (GNU ld
// provides the __start_/__stop_ symbols it looks for).
__attribute__((section("__libfuzzer_extra_counters"), used)) uint8_t kiosk_fuzz_edges[1 << 16];

namespace kiosk_fuzz {

using sim::ms;
using sim::us;
using sim::vtime;

namespace {

constexpr uint32_t kUfstat0 = 0x01D00018;
// The models cut a line here but still consume it up to its line feed, so the surplus does not
// spill into the next line.
constexpr size_t kLineMax = 255;          // characters a reader keeps of a line
constexpr uint32_t kReaderBuffer = 256;   // the buffer uart0_gets is given: 255 and the terminator
// An allowance and not a measured size: on_write accepts writes in the 320 bytes below the stack
// pointer at entry.
constexpr uint32_t kReaderFrame = kReaderBuffer + 64;  // a reader's own frame: its line buffer and saved registers
constexpr uint32_t kGuard = 64;           // guard bytes either side of that buffer
constexpr uint8_t kGuardByte = 0xA5;

// The per-byte and per-line time the board may take: a character lasts
// 86.8 us at 115200 baud, and a rejected answer costs the dialog an error
// line and the re-prompt, at most 56 characters.
constexpr vtime kPerByte = us(100);
// 56 characters of 86.8 us take about 4.9 ms, so 6 ms leaves some margin for the code itself.
constexpr vtime kPerLine = ms(6);
// Added once per input, so even an empty one has 20 ms to reach the receive poll.
constexpr vtime kSlack = ms(20);

// One step of the dialog: an answer is accepted from low to high, both included, otherwise error
// is printed and the same question stays open.
struct Question {
    const char *prompt;
    const char *error;
    int32_t low, high;
};
// In the order asked. The index equals the number of answers accepted so far, which is why
// expected_dialog can use its counter q directly as an index.
const Question kQuestions[7] = {
    {"* Hour <= ", "*ERROR* : Type a valid hour format (0 - 23) \n", 0, 23},
    {"* Minute <= ", "*ERROR* : Type a valid minute format (0 - 59) \n", 0, 59},
    {"* Second <= ", "*ERROR* : Type a valid second format (0 - 59) \n", 0, 59},
    {"* Day of month <= ", "*ERROR* : Type a valid month day format (1 - 31) \n", 1, 31},
    {"* Day of week <= ", "*ERROR* : Type a valid week day format (1 - 7) \n", 1, 7},
    {"* Month <= ", "*ERROR* : Type a valid month format (1 - 12) \n", 1, 12},
    {"* Year <= ", "*ERROR* : Type a valid year format (0 - 99) \n", 0, 99},
};
// Printed after the third accepted answer, before the prompt for the day of month.
const char *const kTimeDone = "\n *SUCCESS* : Time setup complete\n\t  =*= Setup Date =*=\n";
const char *const kDateDone =
    "\n *SUCCESS* : Date setup complete\n*-- Setup configuration completed --*\n";
// rtc_time's fields in memory: sec, min, hour, mday, wday, mon, year; the
// dialog asks hour, minute, second, mday, wday, month, year.
const int kFieldOfAnswer[7] = {2, 1, 0, 3, 4, 5, 6};

// The limit counts input bytes, not hex digits. Without the cast a negative char would be widened
// to eight digits and cut to three by the small buffer.
std::string hex_bytes(const std::string &s, size_t max = 512)
{
    std::string out;
    char b[4];
    for (size_t i = 0; i < s.size() && i < max; ++i) {
        std::snprintf(b, sizeof b, "%02x", static_cast<uint8_t>(s[i]));
        out += b;
    }
    if (s.size() > max) out += "...";
    return out;
}

// The lines of `typed` ended by a line feed, and what follows the last one.
std::vector<std::string> complete_lines(const std::string &typed, std::string *rest)
{
    // "5\n\n7" gives the lines "5" and "" and leaves "7" in rest. An empty line counts, because
    // the readers convert it too.
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t lf; (lf = typed.find('\n', from)) != std::string::npos; from = lf + 1)
        lines.push_back(typed.substr(from, lf - from));
    if (rest) *rest = typed.substr(from);
    return lines;
}

// The characters a reader converts: those it keeps, up to a zero byte.
std::string as_string(const std::string &line)
{
    std::string kept = line.substr(0, kLineMax);
    return kept.substr(0, kept.find('\0'));
}

}  // namespace

// What uart0_getint must return. Characters are not validated: an empty line or a lone "-" gives
// 0, so an empty line is a valid hour but not a valid day of month.
int32_t expected_getint(const std::string &line)
{
    std::string s = as_string(line);
    size_t i = 0;
    bool neg = !s.empty() && s[0] == '-';
    if (neg) i = 1;
    int64_t acc = 0;
    for (; i < s.size(); ++i) {
        // Any character counts as its code less 0x30: ':' is 10, so "1:" reads as 20, and a space
        // is -16. The byte is taken as unsigned, so codes from 0x80 up give large positive digits.
        int64_t digit = int64_t(static_cast<uint8_t>(s[i])) - 0x30;
        acc = acc * 10 + (neg ? -digit : digit);
        // Saturates and ignores the rest of the line. As acc is back within 32 bits before each
        // step, the multiplication by ten cannot overflow the 64-bit accumulator.
        if (acc > INT32_MAX) return INT32_MAX;
        if (acc < INT32_MIN) return INT32_MIN;
    }
    return static_cast<int32_t>(acc);
}

// What uart0_gethex must return. Nothing saturates here: the sum wraps modulo 2^32, so "123456789"
// gives 0x23456789, the last eight digits.
uint32_t expected_gethex(const std::string &line)
{
    uint32_t acc = 0;
    for (char ch : as_string(line)) {
        uint32_t c = static_cast<uint8_t>(ch);
        // 'A' (0x41) and 'a' (0x61) both give 10. Other characters fall through to c - 0x30, which
        // wraps below '0': a space becomes 0xFFFFFFF0.
        uint32_t digit = c >= 'A' && c <= 'F' ? c - 0x37 : c >= 'a' && c <= 'f' ? c - 0x57 : c - 0x30;
        acc = acc * 16 + digit;
    }
    return acc;
}

// Unlike the two numeric models this keeps zero bytes, since the caller's buffer receives them as
// ordinary characters.
std::string expected_gets(const std::string &line) { return line.substr(0, kLineMax); }

// Predicts the console text after the first prompt, the accepted answers and whether the dialog
// ends. An unfinished last line has no effect. For "24\n5\n" the 24 is refused, the 5 becomes the
// hour and the minute prompt follows.
DialogOutcome expected_dialog(const std::string &typed)
{
    DialogOutcome o;
    size_t q = 0;
    for (const std::string &line : complete_lines(typed, nullptr)) {
        int32_t v = expected_getint(line);
        const Question &question = kQuestions[q];
        if (v < question.low || v > question.high) {
            o.console += question.error;
            // A refused answer is asked again with this short text, not the full prompt, and q
            // stays where it is.
            o.console += " <= ";
            continue;
        }
        // q moves on before the tests below, so 3 means the time is complete and 7 the date as
        // well.
        o.answers[q++] = v;
        if (q == 3) o.console += kTimeDone;
        if (q == 7) {
            o.console += kDateDone;
            o.complete = true;
            // Lines typed after the seventh answer are ignored; leaving here also keeps the prompt
            // lookup below from indexing past the table.
            break;
        }
        o.console += kQuestions[q].prompt;
    }
    return o;
}

// ---------------------------------------------------------------------------
// Hooks on the core: coverage, and the writes of a line reader.

struct ConsoleFuzz::Hooks {
    struct Reader {
        uint32_t addr;
        std::string name;
        bool to_caller_buffer;  // uart0_gets: r0 points to the caller's buffer
    };
    struct Range {
        std::string name;
        uint32_t lo, hi;
    };

    // Stays null until the constructor has reached its hook set-up; the destructor tests it before
    // removing hooks.
    uc_engine *uc = nullptr;
    uc_hook block = 0, write = 0;
    // Hash of the previous block, already shifted; reset for each input so that its first edge
    // does not depend on the input before.
    uint32_t prev = 0;

    uint32_t code_lo = 0, code_hi = 0;
    std::vector<uint8_t> ran;  // one flag per instruction word of the image's code
    std::vector<Range> report;

    // active points into this vector, so it must not be changed once the hooks are running.
    std::vector<Reader> readers;
    // The reader now running, or null. While it is set, on_write judges all SDRAM writes, those of
    // functions the reader calls included.
    const Reader *active = nullptr;
    uint32_t sp_entry = 0, lr = 0, buffer = 0;
    std::vector<std::pair<uint32_t, uint32_t>> saved;  // multi-byte writes of this activation
    // Holds the first violation only; on_write does nothing more once it is set.
    std::string violation;

    // Clears what belongs to one input. ran is left alone on purpose: coverage_report() sums over
    // all inputs run so far.
    void reset()
    {
        prev = 0;
        active = nullptr;
        saved.clear();
        violation.clear();
    }

    uint32_t reg(int r) const
    {
        uint32_t v = 0;
        uc_reg_read(uc, r, &v);
        return v;
    }

    static void on_block(uc_engine *, uint64_t address, uint32_t size, void *user)
    {
        auto *h = static_cast<Hooks *>(user);
        uint32_t addr = static_cast<uint32_t>(address);
        uint32_t cur = (addr >> 2) * 0x9E3779B1u;
        // The counter belongs to the edge between two blocks, not to a block. The mask works as a
        // modulo only while the array size is a power of two.
        uint8_t &c = kiosk_fuzz_edges[(cur ^ h->prev) & (sizeof kiosk_fuzz_edges - 1)];
        // Stops at 255, because wrapping to 0 would make a busy edge look as if it had never been
        // taken.
        if (c != 0xFF) ++c;
        // The shift makes A to B differ from B to A, and keeps a block that jumps to itself from
        // cancelling to index 0.
        h->prev = cur >> 1;

        if (addr >= h->code_lo && addr < h->code_hi) {
            size_t w = (addr - h->code_lo) >> 2;
            // The flag of the first word stands for the block, so the marking loop is skipped on
            // repeated visits.
            if (!h->ran[w])
                for (size_t i = w; i < w + (size >> 2) && i < h->ran.size(); ++i) h->ran[i] = 1;
        }

        if (h->active) {
            // The reader has returned when its return address is reached with the stack pointer
            // back at its entry value; the address alone would not prove that this activation has
            // ended.
            if (addr == h->lr && h->reg(UC_ARM_REG_SP) == h->sp_entry) h->active = nullptr;
            return;
        }
        for (const Reader &r : h->readers) {
            if (addr != r.addr) continue;
            h->active = &r;
            // The hook runs before the block's first instruction, so sp, lr and r0 still hold what
            // the caller passed. r0 matters only for a reader with to_caller_buffer set.
            h->sp_entry = h->reg(UC_ARM_REG_SP);
            h->lr = h->reg(UC_ARM_REG_LR);
            h->buffer = h->reg(UC_ARM_REG_R0);
            h->saved.clear();
        }
    }

    static void on_write(uc_engine *, uc_mem_type, uint64_t address, int size, int64_t,
                         void *user)
    {
        auto *h = static_cast<Hooks *>(user);
        if (!h->active || !h->violation.empty()) return;
        uint32_t a = static_cast<uint32_t>(address), n = static_cast<uint32_t>(size);
        // With sp 0x1000 at entry the frame is 0xEC0 up to 0x1000: a word at 0xFFC fits, a word at
        // 0xFFE runs past the end and is reported.
        bool in_frame = a >= h->sp_entry - kReaderFrame && a + n <= h->sp_entry;
        bool in_buffer = h->active->to_caller_buffer && a >= h->buffer &&
                         a + n <= h->buffer + kReaderBuffer;
        char text[200];
        if (!in_frame && !in_buffer) {
            std::snprintf(text, sizeof text,
                          "%s wrote %u byte(s) at 0x%08x (a block from 0x%08x), outside %s; sp at entry "
                          "0x%08x",
                          h->active->name.c_str(), n, a, h->reg(UC_ARM_REG_PC),
                          h->active->to_caller_buffer ? "the caller's buffer and its frame"
                                                      : "its stack frame",
                          h->sp_entry);
            h->violation = text;
            return;
        }
        // Wider writes are taken as saved registers, single bytes as characters. A wide write is
        // remembered as a half-open range until the next reader is entered.
        if (n > 1) {
            h->saved.push_back({a, a + n});
            return;
        }
        // A character landing in a remembered range is inside the frame and so passed the test
        // above, but it would corrupt a value that the reader still has to restore.
        for (const auto &s : h->saved) {
            if (a >= s.first && a < s.second) {
                std::snprintf(text, sizeof text,
                              "%s stored a character at 0x%08x (a block from 0x%08x), over the registers "
                              "its frame saved at 0x%08x",
                              h->active->name.c_str(), a, h->reg(UC_ARM_REG_PC), s.first);
                h->violation = text;
                return;
            }
        }
    }
};

// ---------------------------------------------------------------------------

ConsoleFuzz::ConsoleFuzz(Target target) : target_(target), hooks_(std::make_unique<Hooks>())
{
    // The dialog is run in the firmware image itself, the single readers in the test image.
    kiosk_test::Board::Options o;
    o.image = target == Target::Dialog ? kiosk_test::firmware_path()
                                       : kiosk_test::test_firmware_path();
    board_ = std::make_unique<kiosk_test::Board>(o);
    sim::Board &m = machine();
    kiosk_test::Board &b = *board_;

    if (target == Target::Dialog) {
        // The dialog as main runs it, less the touch calibration before it
        // (seconds of virtual time that no input here depends on): the UART
        // and the clock set up, then setup called. Every input starts where
        // the dialog begins to read its first answer, so that the hooks see
        // that reader from its entry.
        b.call_and_stay("sys_init");
        b.call("uart0_init");
        b.call("rtc_init");
        b.start("setup");
        if (!b.run_to("uart0_getint", ms(100)))
            throw std::runtime_error("the set-up dialog did not ask: " + b.where());
        // The opening lines and the first prompt are still partly in the
        // transmit FIFO: what of them is not on the console yet comes first.
        const std::string opening =
            std::string("*-- Setup configuration procedure --*\n\t  =*= Setup Time =*=\n") +
            kQuestions[0].prompt;
        const std::string &shown = b.console();
        // The last occurrence is taken, so earlier console output does not matter. What follows
        // must be a prefix of the opening.
        size_t at = shown.rfind(opening.substr(0, 8));
        if (at == std::string::npos || opening.compare(0, shown.size() - at, shown, at) != 0)
            throw std::runtime_error("the set-up dialog did not open as expected: " + shown);
        // If the console so far ends just before "<= ", these three characters are kept here and
        // run_dialog puts them in front of its expected text.
        dialog_pending_ = opening.substr(shown.size() - at);
        // Where setup returns to: the harness's return trap.
        dialog_done_ = *m.boot_image().symbol("boot_call_return");
    } else {
        b.call_and_stay("sys_init");
        m.core().run_for(ms(100));  // the banner leaves the line
        // run_readers derives the stack pointer of each reader call from this value.
        stack_ = m.core().reg(UC_ARM_REG_SP);
    }
    // Must come before the snapshot, or all inputs would start from a faulted core.
    if (!m.core().fault_text().empty()) throw std::runtime_error("fault: " + m.core().fault_text());

    Hooks &h = *hooks_;
    h.uc = m.core().engine();
    for (const auto &s : m.image().sections()) {
        if (!s.exec || s.size == 0) continue;
        // code_hi is still 0 at the first executable section, which therefore sets the lower bound
        // whatever its address.
        if (h.code_hi == 0 || s.addr < h.code_lo) h.code_lo = s.addr;
        h.code_hi = std::max(h.code_hi, s.addr + s.size);
    }
    // The extra element covers a partial last word: 10 bytes need three flags, while 10 / 4 gives
    // two.
    h.ran.assign((h.code_hi - h.code_lo) / 4 + 1, 0);
    auto range = [&](const char *name) {
        const sim::ElfSymbol *s = m.image().find_symbol(name);
        if (!s) throw std::runtime_error(std::string("the image has no ") + name);
        h.report.push_back({name, s->addr, s->addr + s->size});
    };
    // Filled before the hooks are added, since on_block searches this list and keeps pointers into
    // it.
    h.readers = {{m.symbol("uart0_gets"), "uart0_gets", true},
                 {m.symbol("uart0_getint"), "uart0_getint", false},
                 {m.symbol("uart0_gethex"), "uart0_gethex", false}};
    if (target == Target::Dialog) {
        for (const char *f : {"setup", "uart0_getint", "uart0_puts"}) range(f);
    } else {
        for (const char *f : {"uart0_gets", "uart0_getint", "uart0_gethex"}) range(f);
    }

    // A start address above the end (1, 0) makes Unicorn call the block hook for all addresses.
    // The write hook is limited to SDRAM, so writes to device registers elsewhere are not judged
    // as reader writes.
    if (uc_hook_add(h.uc, &h.block, UC_HOOK_BLOCK, reinterpret_cast<void *>(&Hooks::on_block), &h,
                    1, 0) != UC_ERR_OK ||
        uc_hook_add(h.uc, &h.write, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&Hooks::on_write),
                    &h, sim::kSdramBase, sim::kSdramBase + sim::kSdramSize - 1) != UC_ERR_OK)
        throw std::runtime_error("unicorn: fuzzing hooks");
    // Guest code has already run during set-up. Blocks translated then know nothing of the hooks,
    // so they are dropped and translated again.
    uc_ctl_remove_cache(h.uc, 0, UINT64_MAX);

    if (target == Target::Readers) {
        // The buffer uart0_gets is given, with guard bytes either side.
        std::vector<uint8_t> pattern(kGuard + kReaderBuffer + kGuard, kGuardByte);
        // Written before the snapshot, so each input finds the guards and the buffer filled
        // afresh.
        m.core().write_mem(b.scratch(), pattern.data(), pattern.size());
    }
    // Console text before this mark belongs to the set-up; run_dialog compares what comes after
    // it.
    console_mark_ = b.console().size();
    m.snapshot();
}

ConsoleFuzz::~ConsoleFuzz()
{
    // The hooks hold a pointer to the Hooks object, so they are removed here, while both it and
    // the engine still exist.
    if (hooks_ && hooks_->uc) {
        uc_hook_del(hooks_->uc, hooks_->block);
        uc_hook_del(hooks_->uc, hooks_->write);
    }
}

Verdict ConsoleFuzz::run(const uint8_t *data, size_t size)
{
    std::string input(reinterpret_cast<const char *>(data), size);
    // The board goes back first, then the hook state, so neither guest memory nor a half-tracked
    // reader carries over from the previous input.
    machine().restore();
    hooks_->reset();
    started_ = machine().now();
    Verdict v = target_ == Target::Dialog ? run_dialog(input) : run_readers(input);
    // The helpers return early with an untouched Verdict on a violation or a fault, and the cause
    // is filled in here. A violation is reported ahead of a fault, as it may be what led to it.
    if (v.ok && !hooks_->violation.empty()) v = {false, "reader writes", hooks_->violation};
    if (v.ok && !machine().core().fault_text().empty()) v = {false, "no fault", machine().core().fault_text()};
    return v;
}

// Nothing typed is left, nothing is being sent, and for a while the core
// only reads UFSTAT0: it waits in the receive poll for the next character.
bool ConsoleFuzz::polling_receive_status()
{
    sim::Board &m = machine();
    sim::Uart &u = m.uart0();
    // A cheap test first: the trace below costs 200 us of virtual time on each try.
    if (u.rx_pending() != 0 || u.rx_fifo_count() != 0 || u.tx_fifo_count() != 0) return false;
    size_t shown = u.transcript().size();
    m.bus().clear_trace();
    m.bus().set_trace(true);
    sim::StopReason r = m.core().run_for(us(200));  // longer than one character on the line
    m.bus().set_trace(false);
    // An empty trace does not count: a core spinning without touching a register, or idling, is
    // not polling the UART.
    bool only_status = r == sim::StopReason::Deadline && !m.bus().trace().empty() && !m.core().idling() &&
                       u.transcript().size() == shown;
    for (const sim::RegisterAccess &a : m.bus().trace())
        if (a.write || a.addr != kUfstat0) only_status = false;
    m.bus().clear_trace();
    return only_status;
}

// Returns false only on a time-out, with v filled in. True means there is no point in waiting
// longer, which includes a violation or a fault, so callers must look at the cause themselves.
bool ConsoleFuzz::settle(vtime limit, Verdict &v)
{
    sim::Board &m = machine();
    for (;;) {
        if (!hooks_->violation.empty() || !m.core().fault_text().empty()) return true;
        if (target_ == Target::Dialog && m.core().pc() == dialog_done_) return true;
        if (polling_receive_status()) return true;
        if (m.now() >= limit) {
            sim::Uart &u = m.uart0();
            v = {false, "waits for input",
                 "within " + std::to_string((limit - started_) / us(1)) +
                     " us of virtual time the core was not back in the receive poll; at " +
                     m.image().describe(m.core().pc()) + " with " + std::to_string(u.rx_pending()) +
                     " byte(s) typed and " + std::to_string(u.rx_fifo_count()) +
                     " received left"};
            return false;
        }
        // Steps of at most 1 ms, so the conditions above are checked often, and never beyond the
        // limit.
        sim::StopReason r = m.core().run_until(std::min(limit, m.now() + ms(1)));
        if (r == sim::StopReason::Fault) return true;
        if (r == sim::StopReason::Breakpoint) return true;
    }
}

Verdict ConsoleFuzz::run_dialog(const std::string &typed)
{
    sim::Board &m = machine();
    DialogOutcome want = expected_dialog(typed);
    m.uart0().send(typed);
    size_t lines = static_cast<size_t>(std::count(typed.begin(), typed.end(), '\n'));
    // For "12\n" that is 20 ms + 3 x 0.1 ms + 6 ms = 26.3 ms from now.
    vtime limit = m.now() + kSlack + kPerByte * typed.size() + kPerLine * lines;
    Verdict v;
    if (!settle(limit, v)) return v;
    if (!hooks_->violation.empty() || !m.core().fault_text().empty()) return v;

    std::string got = m.uart0().transcript().substr(console_mark_);
    // The model starts after the first prompt, while the transcript from the mark still begins
    // with the unsent rest of the opening.
    want.console.insert(0, dialog_pending_);
    bool complete = m.core().pc() == dialog_done_;
    if (complete != want.complete)
        return {false, "dialog answers",
                std::string(complete ? "the dialog completed, though the answers typed leave it "
                                       "asking"
                                     : "the dialog is still asking, though seven valid answers "
                                       "were typed") +
                    "; console from the first prompt: \"" + got + "\""};
    if (complete) {
        uint32_t at = m.symbol("rtc_time");
        for (int q = 0; q < 7; ++q) {
            // Each field is one byte: answer 0, the hour, is read at offset 2 of rtc_time.
            int field = m.core().read8(at + static_cast<uint32_t>(kFieldOfAnswer[q]));
            const Question &question = kQuestions[q];
            if (field < question.low || field > question.high || field != want.answers[q])
                return {false, "dialog answers",
                        std::string("after \"") + question.prompt + "\" rtc_time holds " +
                            std::to_string(field) + ", the line typed reads as " +
                            std::to_string(want.answers[q]) + " (accepted " +
                            std::to_string(question.low) + "-" + std::to_string(question.high) +
                            ")"};
        }
        // The end of the text may still wait in the transmit FIFO.
        if (want.console.compare(0, got.size(), got) != 0 ||
            want.console.size() - got.size() > sim::Uart::kFifoSize + 1)
            return {false, "dialog answers",
                    "console from the first prompt: \"" + got + "\", expected \"" + want.console +
                        "\""};
        return v;
    }
    // Here the text must match exactly: settle() found the transmit FIFO empty and the transcript
    // at rest.
    if (got != want.console)
        return {false, "dialog answers",
                "console after the first prompt: \"" + got + "\", expected \"" + want.console +
                    "\""};
    return v;
}

Verdict ConsoleFuzz::run_readers(const std::string &input)
{
    sim::Board &m = machine();
    kiosk_test::Board &b = *board_;
    // There is no first byte to choose a reader with, so nothing is run.
    if (input.empty()) return {};
    static const char *const kNames[3] = {"uart0_gets", "uart0_getint", "uart0_gethex"};
    // The first byte selects the reader and is not typed: 'A' is 65, 65 % 3 is 2, so uart0_gethex
    // is tested. The cast keeps the remainder from being negative.
    const unsigned which = static_cast<uint8_t>(input[0]) % 3;
    const std::string typed = input.substr(1);
    const uint32_t buffer = b.scratch(kGuard);

    std::string rest;
    std::vector<std::string> lines = complete_lines(typed, &rest);
    // All lines are sent at once; each call below must take exactly one and leave the rest for the
    // next.
    m.uart0().send(typed);
    const vtime limit = m.now() + kSlack + kPerByte * typed.size();

    auto start = [&] {
        m.core().set_reg(UC_ARM_REG_SP, stack_ + 64);
        if (which == 0)
            b.start(kNames[0], {buffer});
        else
            b.start(kNames[which]);
    };
    for (const std::string &line : lines) {
        // A harness call stops right at the return (a run after start()
        // would wait at the return trap until its deadline).
        bool returned = false;
        // Each call starts from the same stack position, whatever the one before left behind.
        m.core().set_reg(UC_ARM_REG_SP, stack_ + 64);
        // The limit is shared by all lines, so a call gets what is left of it, and zero instead of
        // a negative time once it has passed.
        uint32_t r0 = m.core().call(m.symbol(kNames[which]), {buffer}, limit - std::min(limit, m.now()),
                             &returned, true);
        if (!hooks_->violation.empty() || !m.core().fault_text().empty()) return {};
        if (!returned)
            return {false, "waits for input",
                    std::string(kNames[which]) + " did not return within " +
                        std::to_string((limit - started_) / us(1)) +
                        " us of virtual time, its line feed typed; at " +
                        m.image().describe(m.core().pc())};
        std::string what = std::string(kNames[which]) + " of the line \"" + hex_bytes(line) + "\" (hex)";
        if (which == 1 && static_cast<int32_t>(r0) != expected_getint(line))
            return {false, "reader result",
                    what + " returned " + std::to_string(static_cast<int32_t>(r0)) + ", expected " +
                        std::to_string(expected_getint(line))};
        if (which == 2 && r0 != expected_gethex(line))
            return {false, "reader result",
                    what + " returned " + std::to_string(r0) + ", expected " +
                        std::to_string(expected_gethex(line))};
        if (which == 0) {
            std::string want = expected_gets(line);
            // One byte longer than the text so that the terminator is compared as well: for "ab"
            // the buffer must hold 61 62 00.
            std::string held(want.size() + 1, '\0');
            m.core().read_mem(buffer, held.data(), held.size());
            if (held != want + '\0')
                return {false, "reader result",
                        what + " left \"" + hex_bytes(held) + "\" in the buffer"};
            std::vector<uint8_t> guard(kGuard);
            // The guards are the 64 bytes just below the buffer and the 64 from its end, 256 bytes
            // up.
            for (uint32_t at : {buffer - kGuard, buffer + kReaderBuffer}) {
                m.core().read_mem(at, guard.data(), guard.size());
                for (uint32_t i = 0; i < kGuard; ++i)
                    if (guard[i] != kGuardByte)
                        return {false, "guard bytes",
                                what + " changed the guard byte at 0x" + sim::hex(at + i).substr(2)};
            }
            // The next line starts on the untouched pattern again.
            std::vector<uint8_t> pattern(kReaderBuffer, kGuardByte);
            m.core().write_mem(buffer, pattern.data(), pattern.size());
        }
    }
    // Whatever is left, a line without its line feed or nothing: the reader
    // must settle in the receive poll.
    start();
    Verdict v;
    // The result is not needed, as a time-out is already recorded in v. The extra 2 ms leave time
    // for this last call when the lines have used up the shared limit.
    settle(limit + ms(2), v);
    // Without a line feed the reader has no reason to return, so this failure replaces whatever
    // settle() reported.
    if (b.returned())
        return {false, "waits for input",
                std::string(kNames[which]) + " returned without a line feed to end its line"};
    return v;
}

// Sums the flags collected over all inputs since construction. A function of 0x40 bytes counts as
// 16 words; any literal pool in it stays unmarked, so a full count may be out of reach.
std::string ConsoleFuzz::coverage_report() const
{
    const Hooks &h = *hooks_;
    std::string out = "guest code run (instruction words, literal pools included):";
    for (const auto &r : h.report) {
        size_t total = (r.hi - r.lo) / 4, ran = 0;
        for (uint32_t a = r.lo; a < r.hi; a += 4) ran += h.ran[(a - h.code_lo) / 4];
        char line[128];
        std::snprintf(line, sizeof line, " %s %zu/%zu", r.name.c_str(), ran, total);
        out += line;
    }
    return out;
}

}  // namespace kiosk_fuzz
