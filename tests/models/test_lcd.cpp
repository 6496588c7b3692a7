// The LCD controller model alone: the panel scanned from memory where the
// registers point, and the register values that give a wrong picture.
#include <cstring>
#include <vector>

#include "fake_host.h"
#include "lcd.h"

namespace sim::test {
namespace {

// A byte holds two pixels, so a line takes 160 bytes and the whole picture 38,400.
constexpr unsigned W = 320, H = 240, BYTES = W * H / 2;
constexpr uint32_t kRam = 0x0C000000, kRamSize = 8u << 20;
constexpr uint32_t kBuffer = 0x0C10A828;  // a frame buffer as the link places it: 4-aligned, not 8

// Holds a controller, its fake host and 8 MB of RAM with a test picture. The expected panel is
// computed from RAM by nibble(), independently of the controller's addressing, so it can be
// compared with grey().
class LcdModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ram.assign(kRamSize, 0);
        // The reader captures the fixture, so controllers that are given a copy of it below read
        // the same RAM and must not outlive the fixture. A range that is not wholly inside RAM is
        // refused before anything is copied.
        lcd.read_memory = [this](uint32_t a, void *dst, size_t n) {
            if (a < kRam || a + n > kRam + kRamSize) return false;
            std::memcpy(dst, ram.data() + (a - kRam), n);
            return true;
        };
        // A picture in which every pixel differs from its neighbours.
        for (unsigned i = 0; i < BYTES; ++i) ram[kBuffer - kRam + i] = static_cast<uint8_t>(i * 37 + i / 160);
    }
    uint8_t nibble(unsigned x, unsigned y) const
    {
        uint8_t v = ram[kBuffer - kRam + x / 2 + y * 160];
        return x % 2 ? v & 0xF : v >> 4;
    }
    std::vector<uint8_t> expected() const
    {
        std::vector<uint8_t> p(W * H);
        for (unsigned y = 0; y < H; ++y)
            for (unsigned x = 0; x < W; ++x) p[y * W + x] = nibble(x, y);
        return p;
    }
    void w(uint32_t off, uint32_t v) { lcd.write(off, v, 4); }
    // The kiosk's set-up values, video on.
    void kiosk_setup(uint32_t buffer = kBuffer)
    {
        w(LcdController::LCDCON2, 0x13CEF);
        // Addresses are given in half-words, hence the shift: 0x0C10A828 becomes 0x06085414, and
        // the mode bit on top makes 0x16085414.
        w(LcdController::LCDSADDR1, 0x10000000 | (buffer >> 1));
        // The frame end is an address within a 4 MB bank, so the upper bits are masked off:
        // 0x10A828 + 0x9600 = 0x113E28, halved to 0x89F14. Bit 29 turns the byte swap on.
        w(LcdController::LCDSADDR2, 0x20000000 | (((buffer + BYTES) & 0x3FFFFF) >> 1));
        // The page width counts half-words as well: 0x50 is 80 of them, the 160 bytes of one line.
        w(LcdController::LCDSADDR3, 0x50);
        w(LcdController::LCDCON1, 0x1C021);
    }

    FakeHost host;
    LcdController lcd{host};
    std::vector<uint8_t> ram;
};

TEST_F(LcdModel, the_kiosk_setting_shows_the_buffer_high_nibble_first)
{
    kiosk_setup();
    EXPECT_TRUE(lcd.enabled());
    std::vector<uint8_t> p = lcd.grey();
    ASSERT_EQ(p.size(), size_t(W * H));
    EXPECT_EQ(p[0], ram[kBuffer - kRam] >> 4) << "pixel (0,0) is the high nibble of byte 0";
    EXPECT_EQ(p, expected());
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(host.logs.empty()) << host.logs.front();
}

TEST_F(LcdModel, wrong_addressing_shows_a_wrong_picture)
{
    // Each row spoils one register after a complete, correct set-up. A null log text marks a
    // setting that gives a wrong picture but of which no log line is required; the other bank, for
    // example, is valid RAM that holds only zeros.
    struct Case {
        const char *what;
        uint32_t reg, value;
        const char *logged;  // part of the log line, or nullptr
    } cases[] = {
        {"start two bytes late", LcdController::LCDSADDR1, 0x10000000 | ((kBuffer + 2) >> 1), "LCDBASEL"},
        {"other bank", LcdController::LCDSADDR1, 0x10000000 | ((kBuffer + (4u << 20)) >> 1), nullptr},
        {"no byte swap", LcdController::LCDSADDR2, ((kBuffer + BYTES) & 0x3FFFFF) >> 1, nullptr},
        {"page one half-word short", LcdController::LCDSADDR3, 0x4F, "LCDBASEL"},
        {"frame ends 40 lines early", LcdController::LCDSADDR2,
         0x20000000 | (((kBuffer + BYTES - 40 * 160) & 0x3FFFFF) >> 1), "LCDBASEL"},
        {"inverted video data", LcdController::LCDCON1, 0x1C023, nullptr},
    };
    for (const auto &c : cases) {
        // A new host for each case keeps the log of one from satisfying the check of another.
        FakeHost h;
        LcdController l{h};
        l.read_memory = lcd.read_memory;
        l.write(LcdController::LCDCON2, 0x13CEF, 4);
        l.write(LcdController::LCDSADDR1, 0x10000000 | (kBuffer >> 1), 4);
        l.write(LcdController::LCDSADDR2, 0x20000000 | (((kBuffer + BYTES) & 0x3FFFFF) >> 1), 4);
        l.write(LcdController::LCDSADDR3, 0x50, 4);
        l.write(LcdController::LCDCON1, 0x1C021, 4);
        l.write(c.reg, c.value, 4);
        EXPECT_NE(l.grey(), expected()) << c.what;
        if (c.logged) {
            EXPECT_TRUE(h.logged(c.logged)) << c.what;
        }
    }
}

TEST_F(LcdModel, without_byte_swap_each_half_word_shows_its_upper_byte_first)
{
    kiosk_setup();
    w(LcdController::LCDSADDR2, ((kBuffer + BYTES) & 0x3FFFFF) >> 1);
    std::vector<uint8_t> p = lcd.grey();
    for (unsigned y = 0; y < H; y += 17)
        for (unsigned x = 0; x < W; ++x) {
            // Pixels 0, 1, 2, 3 of a half-word come from nibbles 2, 3, 0, 1: the bytes trade
            // places, but the high nibble of each still comes first.
            unsigned swapped = (x / 4) * 4 + (x % 4 + 2) % 4;  // the other byte of the half-word
            ASSERT_EQ(p[y * W + x], nibble(swapped, y)) << "(" << x << ", " << y << ")";
        }
}

TEST_F(LcdModel, a_start_one_line_late_shifts_the_picture_up_and_ends_at_lcdbasel)
{
    kiosk_setup();
    w(LcdController::LCDSADDR1, 0x10000000 | ((kBuffer + 160) >> 1));
    std::vector<uint8_t> p = lcd.grey();
    for (unsigned x = 0; x < W; ++x) {
        EXPECT_EQ(p[x], nibble(x, 1));
        EXPECT_EQ(p[(H - 1) * W + x], 15) << "past the frame end the panel gets nothing";
    }
}

TEST_F(LcdModel, video_off_or_clock_off_is_a_dark_panel)
{
    kiosk_setup();
    // A dark panel is all 15, not 0, the same value that pixels past the frame end get.
    const std::vector<uint8_t> dark(W * H, 15);
    w(LcdController::LCDCON1, 0x1C020);
    EXPECT_FALSE(lcd.enabled());
    EXPECT_EQ(lcd.grey(), dark);

    w(LcdController::LCDCON1, 0x1C021);
    // CLKCON bit 6 gates the controller. No call announces the change, so the model has to ask the
    // host for the clock whenever it is used. The registers keep their values meanwhile, though
    // they read 0.
    host.clkcon &= ~(1u << 6);
    EXPECT_FALSE(lcd.enabled());
    EXPECT_EQ(lcd.grey(), dark);
    lcd.write(LcdController::LCDCON1, 0x1C020, 4);
    EXPECT_TRUE(host.logged("clock is off"));
    EXPECT_EQ(lcd.read(LcdController::LCDCON1, 4), 0u);
    host.clkcon |= 1u << 6;
    EXPECT_EQ(lcd.read(LcdController::LCDCON1, 4), 0x1C021u) << "the write without clock was ignored";
    EXPECT_EQ(lcd.grey(), expected());
}

TEST_F(LcdModel, registers_read_back_and_reset_clears_them)
{
    const uint32_t values[][2] = {
        {LcdController::DITHMODE, 0x12210}, {LcdController::DP4_7, 0xBA5DA65},
        {LcdController::DP6_7, 0x7FDFBFE},  {LcdController::LCDCON3, 0},
        {LcdController::REDLUT, 0x1234},    {LcdController::LCDSADDR3, 0x50},
    };
    for (const auto &v : values) {
        w(v[0], v[1]);
        EXPECT_EQ(lcd.read(v[0], 4), v[1]) << std::hex << v[0];
    }
    w(LcdController::LCDCON1, 0xFFFFFFFF);
    // The line counter occupies the bits above bit 21, so writing all ones leaves only the low 22
    // set.
    EXPECT_EQ(lcd.read(LcdController::LCDCON1, 4), 0x3FFFFFu) << "LINECNT is read-only";
    lcd.reset();
    for (uint32_t off = 0; off < LcdController::kSize; off += 4) EXPECT_EQ(lcd.read(off, 4), 0u);
    EXPECT_FALSE(lcd.enabled());
}

TEST_F(LcdModel, unmodelled_modes_are_logged_and_dark)
{
    // Each value differs from the working set-up in one bit: 0x18000000 adds bit 27 to the mode in
    // LCDSADDR1, and 0x1C001 is 0x1C021 without bit 5.
    struct Case { uint32_t reg, value; const char *logged; } cases[] = {
        {LcdController::LCDSADDR1, 0x18000000 | (kBuffer >> 1), "colour"},
        {LcdController::LCDCON1, 0x1C001, "dual-scan"},
    };
    for (const auto &c : cases) {
        FakeHost h;
        LcdController l{h};
        l.read_memory = lcd.read_memory;
        l.write(LcdController::LCDCON2, 0x13CEF, 4);
        l.write(LcdController::LCDSADDR1, 0x10000000 | (kBuffer >> 1), 4);
        l.write(LcdController::LCDSADDR2, 0x20000000 | (((kBuffer + BYTES) & 0x3FFFFF) >> 1), 4);
        l.write(LcdController::LCDSADDR3, 0x50, 4);
        l.write(LcdController::LCDCON1, 0x1C021, 4);
        l.write(c.reg, c.value, 4);
        EXPECT_EQ(l.grey(), std::vector<uint8_t>(W * H, 15)) << c.logged;
        EXPECT_TRUE(h.logged(c.logged)) << c.logged;
    }
}

TEST_F(LcdModel, a_buffer_outside_memory_is_logged_and_dark)
{
    // This address lies below the start of RAM, so the memory reader returns false and the panel
    // must go dark instead of showing leftover data.
    kiosk_setup(0x08000000);
    EXPECT_EQ(lcd.grey(), std::vector<uint8_t>(W * H, 15));
    EXPECT_TRUE(host.logged("outside memory"));
}

TEST_F(LcdModel, saved_state_restores_the_picture)
{
    kiosk_setup();
    StateWriter out;
    lcd.save(out);
    FakeHost h;
    LcdController other{h};
    // The memory reader is a connection, not state: the saved bytes bring back the registers, and
    // the new controller is given its access to RAM separately.
    other.read_memory = lcd.read_memory;
    StateReader in(out.bytes);
    ASSERT_TRUE(other.load(in));
    EXPECT_EQ(other.grey(), expected());
}

}  // namespace
}  // namespace sim::test
