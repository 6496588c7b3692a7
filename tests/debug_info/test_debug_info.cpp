// The images' debug information as the emulator reads it: the records'
// layout against their documented fields, function-local statics and code
// ranges against the symbol table, source lines against binutils'
// addr2line and the sources themselves, and damaged files.
#include <elf.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "debug_info.h"
#include "elf_image.h"

namespace {

using sim::DebugInfo;

// Compares what the debug information reader says about the kiosk's images with witnesses that do
// not depend on it: documented record layouts, the ELF symbol table, addr2line and the source
// text. Most tests ask one shared, cached copy of the firmware's information. A small program of
// unusual declarations, built in three DWARF versions, covers what the firmware lacks. The last
// two tests write damaged copies of the firmware or damage its bytes in memory, and expect either
// a one-line refusal or a reader that still answers.
const std::string kFirmware = KIOSK_FIRMWARE_ELF;
const std::string kFirmwareTest = KIOSK_FIRMWARE_TEST_ELF;
const std::string kBoot = KIOSK_BOOT_ELF;
const std::string kWork = KIOSK_DEBUG_INFO_WORK;

// Each image is read once for the whole program.
const DebugInfo &firmware() { return *DebugInfo::cached(kFirmware); }
// The symbol table serves as the second opinion on the debug information. Returning a reference
// relies on cached() keeping the image alive.
const sim::ElfImage &firmware_symbols() { return *sim::ElfImage::cached(kFirmware); }

// A file that cannot be opened gives an empty vector, so callers check the size or the sections
// they need.
std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string write_file(const std::string &name, const std::vector<uint8_t> &bytes)
{
    // The result is ignored because the folder usually exists already; if it could not be made,
    // the cases that read the file back fail.
    mkdir(kWork.c_str(), 0755);
    std::string path = kWork + "/" + name;
    // The temporary stream closes at the end of this statement, so the file is whole when its path
    // is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

bool ends_with(const std::string &s, const std::string &tail)
{
    // The size is compared first, since the subtraction would wrap round for a string shorter than
    // the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The section header of `name` in a 32-bit ELF file's bytes.
Elf32_Shdr *section_header(std::vector<uint8_t> &elf, const char *name)
{
    // The headers are read in place, so the pointer returned points into the caller's bytes:
    // writing through it changes the image, and it is lost once the vector is resized or
    // destroyed.
    auto *eh = reinterpret_cast<Elf32_Ehdr *>(elf.data());
    auto *sh = reinterpret_cast<Elf32_Shdr *>(elf.data() + eh->e_shoff);
    // Section names are offsets into a string table that is itself a section; e_shstrndx says
    // which.
    const char *names = reinterpret_cast<const char *>(elf.data() + sh[eh->e_shstrndx].sh_offset);
    for (unsigned i = 0; i < eh->e_shnum; ++i)
        if (std::string(names + sh[i].sh_name) == name) return &sh[i];
    // Callers have to check for null, as an image need not have the section.
    return nullptr;
}

TEST(DebugInfo, record_layout_matches_the_documented_fields)
{
    // Fields in their documented order and types, laid out by the ARM
    // procedure-call standard (each field at its own alignment; a record's
    // size rounded up to its widest field).
    struct Case {
        const char *type;
        const char *member;  // null: the size of the type
        // Bytes from the start of the type. For mbox8, my_entry begins at 2 and fee lies 10 into
        // an entry, so my_entry.fee is at 2 + 10 = 12.
        uint32_t expected;
    } cases[] = {
        {"entry", nullptr, 12},
        {"entry", "plate", 0},
        {"entry", "hour", 8},
        {"entry", "min", 9},
        {"entry", "fee", 10},
        {"parking_t", nullptr, 124},  // 10 entries and three bytes, to a multiple of 2
        {"parking_t", "entries", 0},
        {"parking_t", "places", 120},
        {"parking_t", "limit_tax", 121},
        {"parking_t", "cost_per_hour", 122},
        {"parking_t", "entries[3].hour", 3 * 12 + 8},
        {"parking_t", "entries[9].fee", 9 * 12 + 10},
        {"parking_t", "entries[9].plate[6]", 9 * 12 + 6},
        {"mbox1", "flag", 1},
        {"mbox2", "flag", 4},
        {"mbox5", nullptr, 11},
        {"mbox5", "counter", 2},
        {"mbox5", "text", 3},
        {"mbox5", "text[6]", 9},
        {"mbox7", "package", 2},
        {"mbox7", "package.fee", 12},
        {"mbox8", nullptr, 16},
        {"mbox8", "my_entry", 2},
        {"mbox8", "my_entry.fee", 12},
        {"mbox8", "change", 14},
        {"rtc_time_t", nullptr, 7},
        {"rtc_time_t", "year", 6},
        {"task_t", nullptr, 16},
        {"task_t", "pfunction", 0},
        {"task_t", "period", 4},
        {"task_t", "ticks", 8},
        {"task_t", "ready", 12},
    };
    const DebugInfo &d = firmware();
    for (const Case &c : cases) {
        auto got = c.member ? d.member_offset(c.type, c.member) : d.type_size(c.type);
        EXPECT_EQ(got, std::optional<uint32_t>(c.expected)) << c.type << " " << (c.member ? c.member : "size");
    }
}

// The cases mix unknown names, indexes out of bounds and paths that are not well formed. Each must
// give an empty answer; an offset, even 0, would pass for a real field.
TEST(DebugInfo, names_and_paths_that_reach_nothing_give_none)
{
    struct Case {
        const char *type, *member;
    } cases[] = {
        {"no_such_type", "x"},     {"entry", "no_such_field"}, {"entry", ""},
        {"entry", "hour.x"},       {"entry", "hour[0]"},       {"parking_t", "entries.hour"},
        {"parking_t", "entries[10].hour"},  // one past the last place
        {"entry", "plate[8]"},     {"parking_t", "entries["},  {"parking_t", "entries[]"},
        {"parking_t", "entries[-1]"}, {"parking_t", "entries[3]x"}, {"parking_t", "entries[99999999999]"},
        {"parking_t", ".places"},  {"parking_t", "places."},   {"parking_t", "entries[1][2]"},
        {"parking_t", "entries..places"},
    };
    const DebugInfo &d = firmware();
    for (const Case &c : cases) EXPECT_EQ(d.member_offset(c.type, c.member), std::nullopt) << c.type << " " << c.member;
    EXPECT_EQ(d.type_size("no_such_type"), std::nullopt);
    EXPECT_EQ(d.type_size(""), std::nullopt);
}

TEST(DebugInfo, local_statics_are_found_by_their_function)
{
    const DebugInfo &d = firmware();
    const sim::ElfImage &img = firmware_symbols();
    // The linker's names of the statics are the independent witness here.
    const sim::ElfSymbol *t = img.find_symbol("_ZZ8mainTaskE1t");
    // The mangled name spells lengths before names: 8 for mainTask, then E, then 4 for init.
    const sim::ElfSymbol *init = img.find_symbol("_ZZ8mainTaskE4init");
    ASSERT_TRUE(t && init);
    EXPECT_EQ(d.local_static("mainTask", "t"), std::optional<uint32_t>(t->addr));
    EXPECT_EQ(d.local_static("mainTask", "init"), std::optional<uint32_t>(init->addr));
    // Ties a type to a variable: the size from the debug information must equal the size the
    // symbol table gives for t.
    EXPECT_EQ(d.type_size("transaction"), std::optional<uint32_t>(t->size));

    // Every other one of a plain function ("_ZZ" length, function, "E"
    // length, variable; no namespaces, no numbering of namesakes).
    int checked = 0;
    // Reads a decimal length and moves i past it, so the caller goes on at the first letter of the
    // name.
    auto number = [](const std::string &n, size_t &i) {
        size_t v = 0;
        while (i < n.size() && std::isdigit(static_cast<unsigned char>(n[i]))) v = v * 10 + static_cast<size_t>(n[i++] - '0');
        return v;
    };
    for (const sim::ElfSymbol &s : img.symbols()) {
        const std::string &n = s.name;
        // Skips "_ZZ". For "_ZZ8mainTaskE4init" the length 8 is at 3, the function at 4 to 11, E
        // at 12, the length 4 at 13 and the variable at 14 to 17, which is the end of the name.
        size_t i = 3;
        // The prefix test comes first so that n[3] is not read for a shorter name. A letter here
        // instead of a digit, as in "_ZZN3geo", means a nested scope and is passed over.
        if (n.rfind("_ZZ", 0) != 0 || !std::isdigit(static_cast<unsigned char>(n[i]))) continue;
        const size_t flen = number(n, i);
        const std::string function = n.substr(i, flen);
        i += flen;
        // E has to follow the function's name at once. Names that also carry parameter types, such
        // as "_ZZ5countvE5calls", are passed over here.
        if (i >= n.size() || n[i++] != 'E') continue;
        const size_t vlen = number(n, i);
        const std::string variable = n.substr(std::min(i, n.size()), vlen);
        // Anything left after the variable, such as the number of a namesake, makes the symbol
        // unfit for this simple reading.
        if (i + vlen != n.size()) continue;
        EXPECT_EQ(d.local_static(function, variable), std::optional<uint32_t>(s.addr)) << n;
        ++checked;
    }
    // Guards against a loop that matched no symbol and so checked nothing.
    EXPECT_GE(checked, 10);

    // Right variable with the wrong function, right function with the wrong variable, and an empty
    // function name: both parts have to match.
    const std::pair<const char *, const char *> absent[] = {
        {"mainTask", "no_such"}, {"no_such", "t"}, {"main", "t"}, {"mainTask", "parking"}, {"", "parking"},
    };
    for (const auto &a : absent) EXPECT_EQ(d.local_static(a.first, a.second), std::nullopt) << a.first << " " << a.second;
}

TEST(DebugInfo, function_entries_name_their_source)
{
    const DebugInfo &d = firmware();
    const sim::ElfImage &img = firmware_symbols();
    const std::pair<const char *, const char *> cases[] = {
        {"main", "/proyecto/main.cpp"},
        {"mainTask", "/proyecto/main_task.cpp"},
        {"scheduler", "/kernelcoop/kernelcoop.cpp"},
        {"dispacher", "/kernelcoop/kernelcoop.cpp"},
        {"uart0_init", "/BSP/src/uart.cpp"},
    };
    for (const auto &c : cases) {
        // A symbol that is not found becomes address 0, for which the reader has no line, so the
        // assertion on the line stops the test.
        const uint32_t addr = firmware_symbols().symbol(c.first).value_or(0);
        auto line = d.line_of(addr);
        ASSERT_TRUE(line) << c.first;
        EXPECT_TRUE(ends_with(line->file, c.second)) << c.first << ": " << line->file;
        EXPECT_GT(line->line, 0u) << c.first;
        // Its declaration's line in the source is where the function's name is.
        const sim::FunctionRange *f = d.function_at(addr + 4);
        // The address looked up is 4 past the entry, so this also shows that a function is found
        // from inside its range.
        ASSERT_TRUE(f) << c.first;
        EXPECT_EQ(f->name, c.first);
        // Checked before the index is used to open the source file.
        ASSERT_LT(f->decl_file, d.files().size());
        std::ifstream src(d.files()[f->decl_file]);
        std::string text;
        // Reads decl_line lines, so text ends up holding the last of them: with decl_line 3, the
        // third line.
        for (unsigned i = 0; i < f->decl_line && std::getline(src, text);) ++i;
        EXPECT_NE(text.find(std::string(c.first) + "("), std::string::npos) << c.first << ": " << text;
    }
    // Outside the code: nothing.
    for (uint32_t addr : {0u, img.symbol("parking").value_or(0), 0xfffffffcu}) {
        // The addresses tried are the bottom of memory, a variable and the top of memory. They
        // must not be given to the nearest function or row.
        EXPECT_EQ(d.line_of(addr), std::nullopt) << std::hex << addr;
        EXPECT_EQ(d.function_at(addr), nullptr) << std::hex << addr;
    }
}

TEST(DebugInfo, functions_are_the_symbol_tables_functions)
{
    const DebugInfo &d = firmware();
    const sim::ElfImage &img = firmware_symbols();
    // An empty or nearly empty list would let the loop below pass without proving much.
    ASSERT_GT(d.functions().size(), 100u);
    uint32_t last = 0;
    for (const sim::FunctionRange &f : d.functions()) {
        // The list has to be in order of address; equal starts are allowed.
        EXPECT_GE(f.low, last) << f.name;
        last = f.low;
        // Functions of internal linkage have no linkage name in the debug
        // information; their symbols still spell the name. Aliases share
        // an address; a template's arguments are mangled apart.
        const std::string base = f.name.substr(0, f.name.find('<'));
        const sim::ElfSymbol *s = nullptr;
        // Several symbols can stand at one address, so the name has to contain the base name as
        // well. For a name like f<int> only f is looked for.
        for (const sim::ElfSymbol &e : img.symbols())
            if (e.function && e.addr == f.low && e.name.find(base) != std::string::npos) s = &e;
        ASSERT_TRUE(s) << f.name << " at " << std::hex << f.low;
        // high is the first address after the function, so the difference is the size without
        // adding 1.
        EXPECT_EQ(s->size, f.high - f.low) << f.name;
        if (!f.linkage_name.empty()) {
            EXPECT_EQ(s->name, f.linkage_name);
        }
    }
}

TEST(DebugInfo, line_table_rows_are_sorted_and_in_the_code)
{
    const DebugInfo &d = firmware();
    const sim::ElfSection *text = firmware_symbols().section(".text");
    ASSERT_TRUE(text);
    const auto &rows = d.line_rows();
    ASSERT_GT(rows.size(), 1000u);
    for (size_t i = 0; i < rows.size(); ++i) {
        const sim::LineRow &r = rows[i];
        if (i) {
            ASSERT_LE(rows[i - 1].addr, r.addr) << i;
        }
        // The first half keeps the subtraction from wrapping below zero. The end itself is
        // allowed, because a row that ends a sequence carries the address just past the last
        // instruction.
        ASSERT_TRUE(r.addr >= text->addr && r.addr - text->addr <= text->size) << std::hex << r.addr;
        if (!r.end_sequence) {
            // Rows that end a sequence stand for no source line, so their file index is not
            // checked.
            ASSERT_LT(r.file, d.files().size()) << i;
        }
    }
    // Every function begins a statement (what line coverage counts).
    for (const sim::FunctionRange &f : d.functions()) {
        // The rows are sorted by address, as checked above, so this finds the first row at the
        // function's entry, if there is one.
        auto it = std::lower_bound(rows.begin(), rows.end(), f.low,
                                   [](const sim::LineRow &r, uint32_t a) { return r.addr < a; });
        bool stmt = false;
        // Several rows can share the address, and one that begins a statement is enough. An end
        // row does not count: it closes the code before it.
        for (; it != rows.end() && it->addr == f.low; ++it) stmt = stmt || (it->is_stmt && !it->end_sequence);
        EXPECT_TRUE(stmt) << f.name;
    }
}

TEST(DebugInfo, lines_agree_with_binutils_addr2line)
{
    for (const std::string &path : {kFirmware, kFirmwareTest}) {
        auto d = DebugInfo::cached(path);
        const sim::ElfSection *text = sim::ElfImage::cached(path)->section(".text");
        ASSERT_TRUE(text) << path;
        // Every fifth word of the code and every function's entry.
        std::vector<uint32_t> addrs;
        // 20 bytes are five words of 4. Addresses between functions may turn up too, and there
        // both readers must agree as well.
        for (uint32_t a = text->addr; a < text->addr + text->size; a += 20) addrs.push_back(a);
        for (const sim::FunctionRange &f : d->functions()) addrs.push_back(f.low);
        // addr2line prints one line for each address, in the order given, so the answers are
        // matched by position alone.
        std::string cmd = std::string(KIOSK_ADDR2LINE) + " -e '" + path + "'";
        // A blank, "0x", at most 8 digits and the closing zero take 12 characters.
        char hex[16];
        for (uint32_t a : addrs) {
            std::snprintf(hex, sizeof hex, " 0x%x", a);
            cmd += hex;
        }
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_TRUE(p);
        char buf[1024];
        size_t i = 0;
        while (std::fgets(buf, sizeof buf, p) && i < addrs.size()) {
            std::string want = buf;
            want = want.substr(0, want.find_first_of(" \n"));  // without " (discriminator N)"
            auto got = d->line_of(addrs[i]);
            std::string have = got ? got->file + ":" + std::to_string(got->line) : "??:0";
            EXPECT_EQ(have, want) << path << " " << std::hex << addrs[i];
            ++i;
        }
        // Closing the pipe gives the command's status, which catches an addr2line that failed.
        EXPECT_EQ(pclose(p), 0) << path;
        // Fewer lines than addresses would otherwise go unnoticed, since the loop just ends with
        // the output.
        EXPECT_EQ(i, addrs.size()) << path;
    }
}

// The shapes program in each version of DWARF that GCC writes: the layout
// its own static_asserts pin, statics of namesake functions, and the code
// of a function that the linker dropped.
TEST(DebugInfo, shapes_read_alike_in_dwarf_2_4_and_5)
{
    struct Case {
        const char *type;
        const char *member;  // null: the size of the type
        // Empty where the path must not resolve. For corners[1][2].y, a row is 3 points of 4
        // bytes, so [1][2] is point 5 and the offset is 4 + 5 * 4 + 2 = 26.
        std::optional<uint32_t> expected;
    } layout[] = {
        {"geo::shape", nullptr, 40},
        {"shape", nullptr, 40},  // bare: no other scope has a shape
        {"geo::shape_t", nullptr, 40},
        {"geo::point", nullptr, 4},
        {"geo::shape", "id", 0},  // in the base class
        {"geo::shape", "corners", 4},
        {"geo::shape", "corners[1]", 4 + 3 * 4},
        {"geo::shape", "corners[1][2].y", 4 + 5 * 4 + 2},
        {"geo::shape", "corners[1][3]", std::nullopt},
        {"geo::shape", "corners[2][0]", std::nullopt},
        {"geo::shape", "corners[1].x", std::nullopt},
        {"geo::shape", "radius", 28},  // in the anonymous union
        {"geo::shape", "tag[3]", 31},
        {"geo::shape", "flags", std::nullopt},  // bit-fields have no byte offset
        {"geo::shape", "wide", std::nullopt},
        {"geo::shape", "name[4]", 34 + 4},
        {"geo::shape_t", "name", 34},
    };
    struct Static {
        // The function is looked up by its full scoped name, or by its bare name if just one
        // function has it. The partly scoped "counter::next" is neither and must find nothing.
        const char *function, *variable, *symbol;  // symbol: null when there is none
    } statics[] = {
        {"count", "calls", "_ZZ5countvE5calls"},  // the global one: named as in its scope
        {"geo::count", "calls", "_ZZN3geo5countEvE5calls"},  // only ever inlined
        {"geo::counter::next", "value", "_ZZN3geo7counter4nextEvE5value"},
        {"next", "value", "_ZZN3geo7counter4nextEvE5value"},  // bare, unique
        {"entry", "s", "_ZZ5entryE1s"},
        {"unused", "seen", nullptr},  // dropped with its function
        {"counter::next", "value", nullptr},
    };
    // The same expectations hold for each version, so a difference points at how the reader
    // handles that version's encoding.
    for (int version : {2, 4, 5}) {
        const std::string path = std::string(KIOSK_SHAPES_DIR) + "/shapes_dwarf" + std::to_string(version) + ".elf";
        auto d = DebugInfo::load(path);
        auto img = sim::ElfImage::load(path);
        for (const Case &c : layout) {
            auto got = c.member ? d->member_offset(c.type, c.member) : d->type_size(c.type);
            EXPECT_EQ(got, c.expected) << version << " " << c.type << " " << (c.member ? c.member : "size");
        }
        for (const Static &s : statics) {
            std::optional<uint32_t> want;
            if (s.symbol) {
                want = img->symbol(s.symbol);
                // Without this check a mistyped symbol would give an empty value, which would
                // equal an empty answer from the reader.
                EXPECT_TRUE(want) << s.symbol;
            }
            EXPECT_EQ(d->local_static(s.function, s.variable), want) << version << " " << s.function << " " << s.variable;
        }
        std::vector<std::string> names;
        for (const sim::FunctionRange &f : d->functions()) names.push_back(f.name);
        // In order of address. The count here is the global one: geo::count was only inlined and
        // has no code of its own, and unused was dropped by the linker.
        EXPECT_EQ(names, (std::vector<std::string>{"next", "count", "entry"})) << version;
        const uint32_t text = img->section(".text")->addr;
        ASSERT_FALSE(d->line_rows().empty());
        // Rows that describe the dropped function must not appear below the real code, nor answer
        // for address 0.
        EXPECT_GE(d->line_rows().front().addr, text) << version;
        EXPECT_EQ(d->line_of(0), std::nullopt) << version;
        auto line = d->line_of(img->symbol("entry").value_or(0));
        ASSERT_TRUE(line) << version;
        EXPECT_TRUE(ends_with(line->file, "/tests/debug_info/shapes.cpp")) << line->file;
    }
}

TEST(DebugInfo, unreadable_files_are_refused_with_a_reason)
{
    const std::vector<uint8_t> fw = read_file(kFirmware);
    // Shows that the firmware was read and is long enough for the fixed cuts below.
    ASSERT_GT(fw.size(), 100000u);
    auto cut = [&](size_t n) { return std::vector<uint8_t>(fw.begin(), fw.begin() + static_cast<long>(n)); };
    // Overwrites a section's contents but leaves its header and size alone, so the ELF file still
    // opens and the debug information itself is what fails. If the section is missing, the copy
    // stays whole and the case fails as loaded.
    auto filled = [&](const char *section, uint8_t value) {
        std::vector<uint8_t> b = fw;
        Elf32_Shdr *sh = section_header(b, section);
        if (sh) std::fill_n(b.begin() + sh->sh_offset, sh->sh_size, value);
        return b;
    };
    auto grown = [&](const char *section) {
        std::vector<uint8_t> b = fw;
        // A section as long as the whole file, starting after the file's beginning, must end past
        // the file's end.
        if (Elf32_Shdr *sh = section_header(b, section)) sh->sh_size = static_cast<uint32_t>(b.size());
        return b;
    };
    // An ELF header for ARM with no sections at all.
    std::vector<uint8_t> bare(sizeof(Elf32_Ehdr));
    // The vector starts as zeros, so the fields not set here, the section table's offset and count
    // among them, say that there are no sections.
    auto *eh = reinterpret_cast<Elf32_Ehdr *>(bare.data());
    std::copy_n(ELFMAG, SELFMAG, eh->e_ident);
    eh->e_ident[EI_CLASS] = ELFCLASS32;
    eh->e_ident[EI_DATA] = ELFDATA2LSB;
    eh->e_ident[EI_VERSION] = EV_CURRENT;
    eh->e_type = ET_EXEC;
    eh->e_machine = EM_ARM;
    eh->e_version = EV_CURRENT;
    eh->e_ehsize = sizeof(Elf32_Ehdr);

    struct Case {
        // The reason is a fragment to be found in the message. The 52 bytes in one of the cuts are
        // exactly a 32-bit ELF header, so that copy has a whole header but lacks the section table
        // it points to.
        std::string what, path, reason;
    } cases[] = {
        {"missing", kWork + "/no_such.elf", "cannot open"},
        {"directory", kWork, "not a file"},
        {"text", write_file("text.elf", {'h', 'e', 'l', 'l', 'o', '\n'}), "not an ELF file"},
        {"empty", write_file("empty.elf", {}), "not an ELF file"},
        {"no debug information", kBoot, "no debug information"},
        {"bare header", write_file("bare.elf", bare), "no debug information"},
        {"cut in the header", write_file("cut20.elf", cut(20)), "truncated"},
        {"cut after the header", write_file("cut52.elf", cut(52)), "truncated"},
        {"cut at 4 KB", write_file("cut4k.elf", cut(4096)), "truncated"},
        {"cut in half", write_file("cut_half.elf", cut(fw.size() / 2)), "truncated"},
        {"one byte short", write_file("cut_1.elf", cut(fw.size() - 1)), "truncated"},
        {"entries all 0xff", write_file("info_ff.elf", filled(".debug_info", 0xff)), "malformed debug information (libdw: "},
        {"entries all 0", write_file("info_0.elf", filled(".debug_info", 0)), "malformed debug information (libdw: "},
        {"abbreviations all 0xff", write_file("abbrev_ff.elf", filled(".debug_abbrev", 0xff)), "malformed debug information (libdw: "},
        {"line tables all 0xff", write_file("line_ff.elf", filled(".debug_line", 0xff)), "malformed line table (libdw: "},
        {"section past the end", write_file("grown.elf", grown(".debug_str")), "reaches past the end of the file"},
    };
    for (const Case &c : cases) {
        try {
            DebugInfo::load(c.path);
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const std::runtime_error &e) {
            const std::string msg = e.what();
            // The message has to begin with the path, so that a user with several images knows
            // which one was refused.
            EXPECT_EQ(msg.rfind(c.path + ": ", 0), 0u) << c.what << ": " << msg;
            EXPECT_NE(msg.find(c.reason), std::string::npos) << c.what << ": " << msg;
            EXPECT_EQ(msg.find('\n'), std::string::npos) << c.what << ": " << msg;
        }
    }
    // The memoised reader keeps a refusal and gives it again.
    for (int i = 0; i < 2; ++i) EXPECT_THROW(DebugInfo::cached(kBoot), std::runtime_error);
}

// Random bytes written over the debug sections: each copy is refused with a
// message or read, and then answers every question without a sanitizer
// report.
TEST(DebugInfo, damaged_debug_sections_never_crash_the_reader)
{
    std::vector<uint8_t> fw = read_file(kFirmware);
    // Both pointers look into fw, which therefore stays unchanged; the damage goes into copies.
    const Elf32_Shdr *info = section_header(fw, ".debug_info");
    const Elf32_Shdr *last = section_header(fw, ".debug_line_str");
    ASSERT_TRUE(info && last);
    // Damage falls between the start of .debug_info and the end of .debug_line_str, whatever lies
    // there. This needs the second to come after the first in the file.
    const uint32_t lo = info->sh_offset, hi = last->sh_offset + last->sh_size;
    // A fixed seed makes every run damage the same bytes, so a failure can be repeated. Adding or
    // removing a draw changes all the copies that follow.
    std::mt19937 rng(20240611);
    int refused = 0;
    for (int i = 0; i < 60; ++i) {
        std::vector<uint8_t> b = fw;
        // Between 1 and 8 places are damaged in each copy.
        for (int n = 1 + static_cast<int>(rng() % 8); n > 0; --n) {
            const uint32_t at = lo + rng() % (hi - lo);
            // The limit is drawn anew at each step, so a place gets 1 to 4 bytes, with shorter
            // runs more likely. The second condition stops at the end of the range.
            for (uint32_t k = 0; k < 1 + rng() % 4 && at + k < hi; ++k) b[at + k] = static_cast<uint8_t>(rng());
        }
        try {
            auto d = DebugInfo::from_bytes(std::move(b), "damaged");
            // Half-word steps over 0x8000 bytes make 16384 addresses, each asked of both lookups.
            for (uint32_t a = 0x0c100000; a < 0x0c108000; a += 2) {
                d->line_of(a);
                d->function_at(a);
            }
            // The answers are ignored, since damage may change them; what counts is that the calls
            // return or throw a runtime_error.
            d->type_size("parking_t");
            d->member_offset("parking_t", "entries[3].hour");
            d->member_offset("mbox8", "my_entry.fee");
            d->local_static("mainTask", "t");
        } catch (const std::runtime_error &e) {
            ++refused;
            // The label given to from_bytes takes the place of the path at the start of the
            // message.
            EXPECT_EQ(std::string(e.what()).rfind("damaged: ", 0), 0u) << e.what();
        }
    }
    // If no copy were refused, the damage would probably not be reaching what the reader parses.
    EXPECT_GT(refused, 0);
}

}  // namespace
