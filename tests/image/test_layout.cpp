// The image as the link left it: where it lives, what it contains, and the
// link symbols that the banner prints.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "board.h"

namespace kiosk_test {
namespace {

// Runs the command line through the shell and returns what it writes to standard output. If popen
// fails, the result is an empty string.
std::string run(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        // fread returns 0 at the end of the output, which ends the loop. Appending by length keeps
        // every byte, since the buffer is never zero-terminated.
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

TEST(Image, is_linked_at_0x0C100000_and_entered_at_main)
{
    auto img = sim::ElfImage::cached(firmware_path());
    // With the entry point at main, no start-up code runs ahead of it.
    EXPECT_EQ(img->entry(), *img->symbol("main"));
    EXPECT_EQ(*img->symbol("_code_start"), 0x0C100000u);
    for (const auto &seg : img->segments()) {
        // The end of a segment is exclusive, so an image may end exactly at 0x0C7FF000. memsz also
        // counts memory that the file does not fill.
        EXPECT_GE(seg.vaddr, 0x0C100000u);
        EXPECT_LE(seg.vaddr + seg.memsz, 0x0C7FF000u) << "the image reaches the stacks";
    }
    struct stat st {};
    // Cuts the last four characters, so the firmware path must end in an extension of that length,
    // dot included.
    std::string base = firmware_path().substr(0, firmware_path().size() - 4);
    EXPECT_EQ(stat((base + ".bin").c_str(), &st), 0) << "no .bin beside the image";
    EXPECT_EQ(stat(KIOSK_FIRMWARE_MAP, &st), 0) << "no map file";
}

TEST(Image, sections_come_in_the_documented_order_with_the_frame_buffer_before_bss)
{
    auto img = sim::ElfImage::cached(firmware_path());
    const char *order[] = {".text", ".rodata", ".data", ".lcdbuffer", ".bss"};
    // Holds the end of the last non-empty section. Gaps between sections are accepted, while an
    // overlap or a swap fails.
    uint32_t last = 0;
    for (const char *name : order) {
        const sim::ElfSection *s = img->section(name);
        ASSERT_NE(s, nullptr) << name;
        // An empty section must still exist, but its address is not held to the order.
        if (s->size == 0) continue;
        EXPECT_GE(s->addr, last) << name << " is out of order";
        last = s->addr + s->size;
    }
    const sim::ElfSection *fb = img->section(".lcdbuffer");
    // Whole-word loads and stores on this ARM core need addresses divisible by four.
    EXPECT_EQ(fb->addr % 4, 0u);
}

// The board's loader copies firmware.bin to 0x0C100000 and nothing more, onto
// SDRAM that holds garbage: the frame buffer (white) and the zero-initialised
// data must be in the file, as zeros, up to the end of the image.
TEST(Image, the_raw_image_carries_the_frame_buffer_and_bss_as_zeros_up_to_the_image_end)
{
    auto img = sim::ElfImage::cached(firmware_path());
    const sim::ElfSection *fb = img->section(".lcdbuffer"), *bss = img->section(".bss");
    ASSERT_TRUE(fb && bss);
    // A NOBITS section has only a size in the ELF file, with no bytes to copy into the raw image.
    EXPECT_FALSE(fb->nobits) << ".lcdbuffer is left out of the .bin";
    EXPECT_FALSE(bss->nobits) << ".bss is left out of the .bin";
    std::string base = firmware_path().substr(0, firmware_path().size() - 4);
    std::ifstream in(base + ".bin", std::ios::binary);
    std::string bin((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Once the sizes agree, a file offset is simply the address minus 0x0C100000, which the search
    // below relies on.
    ASSERT_EQ(bin.size(), *img->symbol("_image_end") - 0x0C100000u);
    ASSERT_EQ(fb->addr + fb->size, bss->addr) << "the frame buffer and .bss are adjacent";
    // When .bss ends the image, `to` equals the file size and the search from the frame buffer
    // must find no non-zero byte at all.
    const size_t from = fb->addr - 0x0C100000u, to = bss->addr + bss->size - 0x0C100000u;
    EXPECT_EQ(bin.find_first_not_of('\0', from), to < bin.size() ? to : std::string::npos)
        << "a byte of the frame buffer or .bss is not zero in the .bin";
}

TEST(Image, link_symbols_have_their_documented_meanings)
{
    auto img = sim::ElfImage::cached(firmware_path());
    // A symbol set by the link script carries its value as its address, so sizes are read in the
    // same way as addresses.
    auto v = [&](const char *n) { return *img->symbol(n); };
    const sim::ElfSection *text = img->section(".text"), *ro = img->section(".rodata"),
                          *data = img->section(".data"), *bss = img->section(".bss"),
                          *fb = img->section(".lcdbuffer");
    EXPECT_EQ(v("_code_end"), text->addr + text->size);
    EXPECT_EQ(v("_code_size"), v("_code_end") - v("_code_start"));
    EXPECT_EQ(v("_data_start"), v("_code_end"));
    // The frame buffer is not part of this sum, so _total_size is smaller than the span up to
    // _image_end.
    EXPECT_EQ(v("_data_size"), ro->size + data->size + bss->size);
    EXPECT_EQ(v("_total_size"), v("_code_size") + v("_data_size"));
    uint32_t end = std::max({bss->addr + bss->size, fb->addr + fb->size, data->addr + data->size});
    EXPECT_EQ(v("_image_end"), end);
}

TEST(Image, has_no_constructors_no_thumb_code_and_needs_nothing_outside_itself)
{
    auto img = sim::ElfImage::cached(firmware_path());
    for (const char *name : {".init_array", ".ctors", ".fini_array", ".dtors"}) {
        const sim::ElfSection *s = img->section(name);
        EXPECT_TRUE(s == nullptr || s->size == 0) << name << " is not empty";
    }
    for (const auto &sym : img->symbols()) {
        if (sym.function) {
            // In ARM ELF files, bit 0 of a function symbol's address marks Thumb code.
            EXPECT_EQ(sym.addr & 1, 0u) << sym.name << " is Thumb code";
        }
    }
    std::string attrs = run(std::string(KIOSK_READELF) + " -A '" + firmware_path() + "'");
    EXPECT_NE(attrs.find("Tag_CPU_arch: v4T"), std::string::npos) << attrs;
    EXPECT_EQ(attrs.find("Thumb-2"), std::string::npos) << attrs;
    // In readelf's wide listing, column 7 is the section index and column 8 the name. The name
    // test drops the empty entry that opens each symbol table.
    std::string undefined = run(std::string(KIOSK_READELF) + " -s -W '" + firmware_path() +
                                "' | awk '$7 == \"UND\" && $8 != \"\"'");
    EXPECT_EQ(undefined, "") << "undefined symbols:\n" << undefined;
    std::string relocs = run(std::string(KIOSK_READELF) + " -d '" + firmware_path() + "'");
    EXPECT_NE(relocs.find("no dynamic section"), std::string::npos) << relocs;
}

}  // namespace
}  // namespace kiosk_test
