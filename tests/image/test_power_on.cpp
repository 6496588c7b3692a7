// The board's SDRAM at power-on (zero, the 0xDEADBEEF pattern or seeded
// random bytes) and the two ways the image gets there: the ELF's segments,
// or the raw image alone at 0x0C100000 as the board's loader copies it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "kiosk_fixture.h"

namespace kiosk_test {
namespace {

constexpr uint32_t kBase = 0x0C100000;  // where the loader puts the image

std::vector<uint8_t> file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string product_bin() { return sim::raw_image_beside(firmware_path()); }

sim::BoardOptions options(sim::SdramFill fill, sim::ImageLoad load, const std::string &bin = "")
{
    sim::BoardOptions o;
    o.firmware = firmware_path();
    o.boot = boot_path();
    o.sdram.fill = fill;
    o.sdram.seed = 7;
    o.load = load;
    o.binary = bin;
    o.log = [](const std::string &) {};
    return o;
}

uint32_t word_at(sim::Board &m, uint32_t addr)
{
    uint32_t w = 0;
    std::memcpy(&w, m.sdram() + (addr - sim::kSdramBase), 4);
    return w;
}

TEST(SdramPowerOn, the_fill_is_read_from_its_words_and_nothing_else)
{
    struct Case {
        const char *text;
        bool ok;
        sim::SdramFill fill;
        uint64_t seed;
    } cases[] = {
        {"zero", true, sim::SdramFill::Zero, 1},
        {"pattern", true, sim::SdramFill::Pattern, 1},
        {"random", true, sim::SdramFill::Random, 1},
        {"random:0", true, sim::SdramFill::Random, 0},
        {"random:18446744073709551615", true, sim::SdramFill::Random, UINT64_MAX},
        {"random:18446744073709551616", false, {}, 0},
        {"random:", false, {}, 0},
        {"random:-1", false, {}, 0},
        {"random:+1", false, {}, 0},
        {"random:12x", false, {}, 0},
        {"Pattern", false, {}, 0},
        {"", false, {}, 0},
    };
    for (const Case &c : cases) {
        sim::SdramPowerOn p;
        ASSERT_EQ(sim::parse_sdram_fill(c.text, p), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(p.fill, c.fill) << c.text;
        EXPECT_EQ(p.seed, c.seed) << c.text;
    }
    sim::ImageLoad l;
    EXPECT_TRUE(sim::parse_image_load("bin", l) && l == sim::ImageLoad::Bin);
    EXPECT_TRUE(sim::parse_image_load("elf", l) && l == sim::ImageLoad::Elf);
    EXPECT_FALSE(sim::parse_image_load("BIN", l));
    EXPECT_FALSE(sim::parse_image_load("hex", l));
}

// Memory the image does not cover, at the bottom of SDRAM and at its top,
// holds the power-on content; the image's own bytes, its zeroed frame
// buffer and .bss included, are the same whatever it was.
TEST(SdramPowerOn, each_fill_leaves_its_content_outside_the_image_and_the_image_unchanged)
{
    struct Case {
        sim::SdramFill fill;
        uint32_t first_word;  // at the bottom of SDRAM; 0: seeded, checked below
    } cases[] = {{sim::SdramFill::Zero, 0}, {sim::SdramFill::Pattern, 0xDEADBEEF}, {sim::SdramFill::Random, 0}};
    const std::vector<uint8_t> bin = file_bytes(product_bin());
    ASSERT_FALSE(bin.empty());
    std::vector<uint8_t> first_random;
    for (const Case &c : cases) {
        sim::Board m(options(c.fill, sim::ImageLoad::Elf));
        const uint32_t top = sim::kSdramBase + sim::kSdramSize - 4, end = m.symbol("_image_end");
        if (c.fill != sim::SdramFill::Random) {
            EXPECT_EQ(word_at(m, sim::kSdramBase), c.first_word);
            EXPECT_EQ(word_at(m, top), c.first_word);
            EXPECT_EQ(word_at(m, end), c.first_word) << "the word after the image";
        } else {
            // Seeded: another board with the same seed has the same bytes,
            // and they are neither zero nor the pattern.
            sim::Board again(options(c.fill, sim::ImageLoad::Elf));
            EXPECT_EQ(std::memcmp(m.sdram(), again.sdram(), sim::kSdramSize), 0);
            sim::BoardOptions o8 = options(c.fill, sim::ImageLoad::Elf);
            o8.sdram.seed = 8;
            sim::Board other(o8);
            EXPECT_NE(word_at(m, sim::kSdramBase), word_at(other, sim::kSdramBase)) << "seed 7 and 8 agree";
            for (uint32_t a : {sim::kSdramBase, top, end}) {
                EXPECT_NE(word_at(m, a), 0u);
                EXPECT_NE(word_at(m, a), 0xDEADBEEFu);
            }
        }
        EXPECT_EQ(std::memcmp(m.sdram() + (kBase - sim::kSdramBase), bin.data(), bin.size()), 0)
            << "the image differs from the .bin";
    }
}

// A saved board holds SDRAM's untouched pages as their one word: a board on
// pattern-filled SDRAM saves about as small as one on cleared SDRAM, and
// comes back byte for byte.
TEST(SdramPowerOn, a_saved_board_keeps_a_pattern_fill_small_and_exact)
{
    sim::Board m(options(sim::SdramFill::Pattern, sim::ImageLoad::Bin));
    sim::Board zero(options(sim::SdramFill::Zero, sim::ImageLoad::Bin));
    const std::vector<uint8_t> bytes = m.save_state();
    EXPECT_LT(bytes.size(), zero.save_state().size() + 16 * 1024) << "8 MB of one word, saved page by page";
    const std::vector<uint8_t> sdram(m.sdram(), m.sdram() + sim::kSdramSize);
    std::memset(m.sdram(), 0x5A, sim::kSdramSize);
    m.core().mark_dirty(sim::kSdramBase, sim::kSdramSize);
    std::string why;
    ASSERT_TRUE(m.load_state(bytes, &why)) << why;
    EXPECT_EQ(std::memcmp(m.sdram(), sdram.data(), sim::kSdramSize), 0) << "SDRAM differs";
}

// The loader's way: the raw image, and not a byte more. A .bin cut short
// leaves the rest of the image's memory as SDRAM held it.
TEST(SdramPowerOn, the_bin_load_copies_the_raw_image_and_nothing_else)
{
    const std::vector<uint8_t> bin = file_bytes(product_bin());
    ASSERT_GT(bin.size(), 8192u);
    const std::string short_bin = ::testing::TempDir() + "power_on_short_" + std::to_string(getpid()) + ".bin";
    write_file(short_bin, std::vector<uint8_t>(bin.begin(), bin.begin() + 4096));
    struct Case {
        const char *name;
        std::string file;
        size_t copied;
    } cases[] = {{"the product .bin", "", bin.size()}, {"its first 4 KB", short_bin, 4096}};
    for (const Case &c : cases) {
        sim::Board m(options(sim::SdramFill::Pattern, sim::ImageLoad::Bin, c.file));
        const uint8_t *at = m.sdram() + (kBase - sim::kSdramBase);
        EXPECT_EQ(std::memcmp(at, bin.data(), c.copied), 0) << c.name;
        EXPECT_EQ(word_at(m, kBase + static_cast<uint32_t>(c.copied)), 0xDEADBEEFu) << c.name;
        EXPECT_EQ(word_at(m, kBase - 4), 0xDEADBEEFu) << c.name;
        if (c.copied < bin.size()) {
            EXPECT_EQ(word_at(m, m.symbol("parking")), 0xDEADBEEFu) << "the ELF's .bss was loaded as well";
        }
    }
    unlink(short_bin.c_str());
}

TEST(SdramPowerOn, a_raw_image_that_cannot_be_the_images_is_refused_with_its_name)
{
    const std::string dir = ::testing::TempDir() + "power_on_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    std::vector<uint8_t> bin = file_bytes(product_bin());
    ASSERT_GT(bin.size(), 0x100u);
    bin[0x100] ^= 1;
    write_file(dir + "/changed.bin", bin);
    write_file(dir + "/empty.bin", {});
    mkfifo((dir + "/fifo.bin").c_str(), 0600);
    {
        std::ofstream big(dir + "/big.bin", std::ios::binary);  // 7 MB and a byte, sparse
        big.seekp(7 << 20);
        big.put(0);
    }
    struct Case {
        std::string file, says;
    } cases[] = {
        {dir + "/missing.bin", "cannot open"},
        {dir, "not a file"},
        {dir + "/fifo.bin", "not a file"},
        {dir + "/empty.bin", "empty"},
        {dir + "/big.bin", "too large"},
        {dir + "/changed.bin", "differs from " + firmware_path() + " at 0x0c100100"},
    };
    for (const Case &c : cases) {
        try {
            sim::Board m(options(sim::SdramFill::Zero, sim::ImageLoad::Bin, c.file));
            ADD_FAILURE() << c.file << " was loaded";
        } catch (const std::runtime_error &e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind(c.file + ": ", 0), 0u) << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
        }
    }
    for (const char *f : {"changed.bin", "empty.bin", "big.bin", "fifo.bin"}) unlink((dir + "/" + f).c_str());
    rmdir(dir.c_str());
}

// The board as it powers up: random bytes in SDRAM, the .bin copied over
// them. The kiosk boots, takes a registration and prints its ticket. With a
// .bin that leaves the frame buffer and .bss out, the calibration marks are
// lost in the garbage on the screen and the start-up goes no further.
Board::Options garbage_and_bin()
{
    Board::Options o;
    o.sdram = {sim::SdramFill::Random, 1};
    o.load = sim::ImageLoad::Bin;
    return o;
}

class KioskOnGarbage : public KioskTest {
protected:
    KioskOnGarbage() : KioskTest(garbage_and_bin()) {}
};

TEST_F(KioskOnGarbage, boots_and_registers_a_car_as_on_cleared_memory)
{
    EXPECT_NE(b.read32(sim::kSdramBase), 0u) << "SDRAM was not filled";
    boot(at_time(kMonday, 10, 20));
    ASSERT_TRUE(on_welcome_screen());
    EXPECT_EQ(places(), 10);
    EXPECT_EQ(text(236, 139, 2), "10");
    enter_plate(at::kPlateIcon, "1234ABC");
    ASSERT_TRUE(on_hour_screen());
    EXPECT_EQ(offer_expiry(), "11:20");
    EXPECT_EQ(offer_price(), "$1.49");
    size_t from = b.console().size();
    tap_on_pass(at::kAccept);
    ASSERT_NE(run_to_call("button_new_entry", sec(1)), kMissed);
    ASSERT_NE(run_to_call("deliver_entry_task", sec(2) + ms(10)), kMissed);
    b.run_for(ms(1));
    EXPECT_EQ(places(), 9);
    EXPECT_EQ(entry(0), (Entry{"1234ABC", 11, 20, 149}));
    EXPECT_TRUE(on_confirmed_screen());
    b.run_for(sec(5));  // the confirmation stays 4 s
    ASSERT_TRUE(on_welcome_screen());
    EXPECT_EQ(text(236, 139, 2), "9 ");
    EXPECT_EQ(b.console().substr(from),
              "=== TICKET DE ADMISION ===\n"
              "Matricula: 1234ABC\n"
              "Hora vencimiento: 11:20\n"
              "Fecha: 16/12/13\n"
              "Coste: $149\n"
              "==========================\n");
}

}  // namespace
}  // namespace kiosk_test
