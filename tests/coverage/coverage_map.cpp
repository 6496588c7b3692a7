/*
 * Turns raw lists of executed code blocks into line and function counts and writes them as lcov
 * text. read_raw loads a run and hands it to parse_raw, while ImageMap::load reads an ELF file's
 * debug information and keeps the address ranges of lines and functions declared under one source
 * directory. Counts start from ImageMap::zero, which lists what could run; add then raises the
 * entries a run touched, merge sums results, and lcov_text prints them. Bad input or debug data
 * throws through refuse, so a caller gets a complete result or an exception.
 */
#include "coverage_map.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "debug_info.h"

namespace coverage {
namespace {

[[noreturn]] void refuse(const std::string &why) { throw std::runtime_error(why); }

// Accepts one to eight digits without a 0x prefix, so the shifts cannot push bits out of 32: "1f"
// gives 1 * 16 + 15 = 31. On failure out keeps its old value.
bool parse_hex32(const std::string &s, uint32_t &out)
{
    if (s.empty() || s.size() > 8) return false;
    uint32_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    out = v;
    return true;
}

bool parse_dec32(const std::string &s, uint32_t &out)
{
    // Ten digits are enough for any 32-bit value and cannot overflow the 64-bit sum. "4294967296"
    // passes this test and is refused by the range check after the loop.
    if (s.empty() || s.size() > 10) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > UINT32_MAX) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// True only for paths strictly below dir. The separator check keeps siblings out: with dir
// "/src/app", "/src/app/a.c" matches but "/src/apple/a.c" does not.
bool under(const std::string &path, const std::string &dir)
{
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
           path[dir.size()] == '/';
}

// Closes libdw's handle and the file whatever happens.
struct DwarfFile {
    int fd = -1;
    Dwarf *dw = nullptr;
    ~DwarfFile()
    {
        // The libdw handle was opened on this descriptor, so it is ended first. Since load reports
        // errors by throwing, this destructor is what releases both on those paths.
        if (dw) dwarf_end(dw);
        if (fd >= 0) close(fd);
    }
};

std::string die_name(Dwarf_Die *die)
{
    Dwarf_Attribute attr;
    // Linkage names come first because they tell overloads apart, where the plain name would join
    // them. The integrating lookup also follows references to the abstract or declaring entry,
    // which is how an inlined copy gets its name.
    for (int at : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name, DW_AT_name}) {
        if (dwarf_attr_integrate(die, at, &attr)) {
            if (const char *s = dwarf_formstring(&attr)) return s;
        }
    }
    return "";
}

}  // namespace

// Expects a version line, a test line, then image lines each followed by their blocks. Blank lines
// are not skipped; one after the header is refused like any malformed block.
RawRun parse_raw(const std::string &text, const std::string &label)
{
    RawRun run;
    std::istringstream in(text);
    std::string line;
    unsigned n = 0;
    // Captures n by reference, so the message carries the number of the line being parsed when it
    // is called. It always throws, and the code after each call relies on that.
    auto bad = [&](const std::string &why) { refuse(label + ":" + std::to_string(n) + ": " + why); };
    while (std::getline(in, line)) {
        ++n;
        if (n == 1) {
            if (line != "kiosk-coverage-raw 1") bad("not a kiosk coverage file (no 'kiosk-coverage-raw 1' line)");
            continue;
        }
        if (n == 2) {
            if (line.compare(0, 5, "test ") != 0 || line.size() == 5) bad("no 'test <name>' line");
            run.test = line.substr(5);
            continue;
        }
        if (line.compare(0, 6, "image ") == 0) {
            if (line.size() == 6) bad("an image without a path");
            // Everything after the prefix is the path, spaces included. A repeated path opens a
            // second entry instead of extending the first.
            run.images.emplace_back(line.substr(6), std::vector<Block>());
            continue;
        }
        if (run.images.empty()) bad("a block before any 'image' line");
        // The first space splits the line: "8000 4" is a block of 4 bytes at 0x8000.
        const size_t sp = line.find(' ');
        Block b;
        if (sp == std::string::npos || !parse_hex32(line.substr(0, sp), b.start) ||
            !parse_dec32(line.substr(sp + 1), b.size))
            bad("not '<hex start> <size>': '" + line.substr(0, 40) + "'");
        // The sum is done in 64 bits so it cannot wrap. A block may end exactly at the top of the
        // address space: 0xfffffff0 with size 16 is accepted, with size 17 refused.
        if (b.size == 0 || b.size > (1u << 20) || b.start + uint64_t{b.size} > (uint64_t{1} << 32))
            bad("a block of size " + std::to_string(b.size) + " at 0x" + line.substr(0, sp));
        run.images.back().second.push_back(b);
    }
    // Text with fewer than two lines, empty text included, never reached the test line. Having no
    // images after it is valid.
    if (n < 2) refuse(label + ": truncated (no 'test' line)");
    if (!in.eof()) refuse(label + ": unreadable");
    return run;
}

RawRun read_raw(const std::string &path)
{
    // Opening at the end makes tellg return the file size, so the limit is checked before any
    // memory is allocated.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) refuse(path + ": cannot open: " + std::strerror(errno));
    const auto size = static_cast<uint64_t>(in.tellg());
    if (size > kMaxRawSize) refuse(path + ": larger than " + std::to_string(kMaxRawSize >> 20) + " MB");
    in.seekg(0);
    std::string text(size, '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(size))) refuse(path + ": cannot read");
    if (text.find('\0') != std::string::npos) refuse(path + ": not a text file");
    return parse_raw(text, path);
}

std::shared_ptr<const ImageMap> ImageMap::load(const std::string &elf, const std::string &source_dir)
{
    auto info = sim::DebugInfo::load(elf);  // the checks of the file, and the line tables
    auto map = std::make_shared<ImageMap>();
    // Trailing slashes are dropped because under() expects the separator right after dir; "/src/"
    // would otherwise fail to match "/src/a.c".
    std::string dir = source_dir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();

    // Lines: each row covers up to the next row's address; a row that
    // shares its address with the next (a line folded into the next one's
    // first instruction) covers that instruction too.
    std::map<std::pair<uint32_t, unsigned>, uint32_t> line_index;
    const auto &rows = info->line_rows();
    const auto &files = info->files();
    for (size_t i = 0; i < rows.size(); ++i) {
        const sim::LineRow &r = rows[i];
        // An end_sequence row names no line of its own, but the scan below still uses its address
        // as the upper bound of the rows before it.
        if (r.end_sequence || r.line == 0 || r.file >= files.size()) continue;
        if (!under(files[r.file], dir)) continue;
        uint32_t hi = r.addr + 1;
        for (size_t j = i + 1; j < rows.size(); ++j) {
            if (rows[j].addr > r.addr) {
                hi = rows[j].addr;
                break;
            }
        }
        if (hi - r.addr > (1u << 20)) continue;  // no row past the end of its sequence
        // A line often has several rows. They share one index into lines_ while each adds its own
        // range, so running any of them marks the line.
        auto [it, fresh] = line_index.emplace(std::make_pair(r.file, r.line),
                                              static_cast<uint32_t>(map->lines_.size()));
        if (fresh) map->lines_.emplace_back(files[r.file], r.line);
        map->line_ranges_.push_back({r.addr, hi, it->second});
    }

    // Functions: every subprogram and inlined copy with code, by the
    // declaration's file and the linkage name.
    DwarfFile f;
    f.fd = open(elf.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) refuse(elf + ": cannot open: " + std::strerror(errno));
    f.dw = dwarf_begin(f.fd, DWARF_C_READ);
    if (!f.dw) refuse(elf + ": " + dwarf_errmsg(-1));
    std::map<std::pair<std::string, std::string>, uint32_t> fn_index;
    size_t dies = 0;
    constexpr size_t kMaxDies = 10'000'000;
    // Walks the tree depth first, receiving itself as self because a lambda cannot name itself.
    // The depth limit bounds the stack; the entry count runs across all units and bounds the total
    // work.
    auto visit = [&](auto &self, Dwarf_Die *die, int depth) -> void {
        if (depth > 128) refuse(elf + ": DWARF nested deeper than 128 levels");
        if (++dies > kMaxDies) refuse(elf + ": more than 10 million DWARF entries");
        const int tag = dwarf_tag(die);
        if (tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine) {
            const char *file = dwarf_decl_file(die);
            int decl_line = 0;
            dwarf_decl_line(die, &decl_line);
            const std::string name = die_name(die);
            if (file && under(file, dir) && !name.empty()) {
                Dwarf_Addr base, lo, hi;
                ptrdiff_t off = 0;
                unsigned n = 0;
                std::vector<Range> found;
                // dwarf_ranges returns the offset for the next call, 0 at the end and a negative
                // value on error. Entries without code, such as declarations, yield no range and
                // so add no function.
                while ((off = dwarf_ranges(die, off, &base, &lo, &hi)) > 0) {
                    if (++n > 100000) refuse(elf + ": a function of more than 100000 ranges");
                    if (hi > lo && hi <= (uint64_t{1} << 32) && hi - lo <= (1u << 24))
                        found.push_back({static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), 0});
                }
                if (off < 0) refuse(elf + ": " + name + ": " + dwarf_errmsg(-1));
                if (!found.empty()) {
                    // An out-of-line body and its inlined copies have the same file and name, so
                    // they become one function with many ranges. The declaration line of the first
                    // one met is kept.
                    auto [it, fresh] = fn_index.emplace(std::make_pair(std::string(file), name),
                                                        static_cast<uint32_t>(map->functions_.size()));
                    if (fresh)
                        map->functions_.push_back({file, name, static_cast<unsigned>(std::max(decl_line, 0))});
                    for (Range &r : found) {
                        r.what = it->second;
                        map->function_ranges_.push_back(r);
                    }
                }
            }
        }
        // Children are visited even when the entry itself was passed over, since functions sit
        // inside namespaces and classes, and inlined copies inside other functions.
        Dwarf_Die child;
        int rc = dwarf_child(die, &child);
        if (rc < 0) refuse(elf + ": " + dwarf_errmsg(-1));
        while (rc == 0) {
            self(self, &child, depth + 1);
            rc = dwarf_siblingof(&child, &child);
            if (rc < 0) refuse(elf + ": " + dwarf_errmsg(-1));
        }
    };
    Dwarf_Off cu = 0, next;
    size_t header;
    int rc;
    while ((rc = dwarf_nextcu(f.dw, cu, &next, &header, nullptr, nullptr, nullptr)) == 0) {
        Dwarf_Die cudie;
        // The unit's top entry follows its header, hence cu + header.
        if (!dwarf_offdie(f.dw, cu + header, &cudie)) refuse(elf + ": " + dwarf_errmsg(-1));
        visit(visit, &cudie, 0);
        cu = next;
    }
    if (rc < 0) refuse(elf + ": " + dwarf_errmsg(-1));

    if (map->line_ranges_.empty()) refuse(elf + ": no line of any source under " + dir);
    map->code_lo_ = UINT32_MAX;
    for (const auto *v : {&map->line_ranges_, &map->function_ranges_}) {
        for (const Range &r : *v) {
            map->code_lo_ = std::min(map->code_lo_, r.lo);
            map->code_hi_ = std::max(map->code_hi_, r.hi);
        }
    }
    // add allocates five bytes for each byte of this span, about 80 MB at the limit.
    if (map->code_hi_ - map->code_lo_ > (16u << 20))
        refuse(elf + ": the sources' code spans more than 16 MB");
    return map;
}

// Gives every known line and function a count of 0, so code that never ran still shows up in the
// report.
Counts ImageMap::zero() const
{
    Counts c;
    for (const auto &[file, line] : lines_) c[file].lines[line] = 0;
    for (const Function &fn : functions_) c[fn.file].functions[fn.name] = {fn.line, 0};
    return c;
}

// Raises existing entries only, so counts should come from zero() first; a file, line or function
// missing there is ignored. Each entry of lines_ and functions_ gains at most one per call, so
// counts tell how many calls touched it, not how often it executed.
void ImageMap::add(const std::vector<Block> &blocks, Counts &counts) const
{
    // ran[i]: the number of bytes below code_lo_ + i that ran.
    const uint32_t span = code_hi_ - code_lo_;
    std::vector<uint8_t> byte(span, 0);
    for (const Block &b : blocks) {
        // Blocks are clipped to the mapped span; one wholly outside gives lo >= hi and marks
        // nothing. Overlapping or repeated blocks just set the same bytes again.
        const uint64_t lo = std::max<uint64_t>(b.start, code_lo_);
        const uint64_t hi = std::min<uint64_t>(uint64_t{b.start} + b.size, code_hi_);
        for (uint64_t a = lo; a < hi; ++a) byte[a - code_lo_] = 1;
    }
    // Running totals answer each range with two lookups. With code_lo_ 0x100 and a block of 4
    // bytes at 0x104, ran[4] is 0 and ran[8] is 4, so 0x104 to 0x108 ran and 0x100 to 0x104 did
    // not. The extra element lets a range end at code_hi_.
    std::vector<uint32_t> ran(span + size_t{1}, 0);
    for (uint32_t i = 0; i < span; ++i) ran[i + 1] = ran[i] + byte[i];
    auto executed = [&](const Range &r) { return ran[r.hi - code_lo_] != ran[r.lo - code_lo_]; };

    std::vector<bool> line_hit(lines_.size()), fn_hit(functions_.size());
    for (const Range &r : line_ranges_)
        if (executed(r)) line_hit[r.what] = true;
    for (const Range &r : function_ranges_)
        if (executed(r)) fn_hit[r.what] = true;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (!line_hit[i]) continue;
        auto f = counts.find(lines_[i].first);
        if (f == counts.end()) continue;
        auto l = f->second.lines.find(lines_[i].second);
        if (l != f->second.lines.end()) ++l->second;
    }
    for (size_t i = 0; i < functions_.size(); ++i) {
        if (!fn_hit[i]) continue;
        auto f = counts.find(functions_[i].file);
        if (f == counts.end()) continue;
        auto fn = f->second.functions.find(functions_[i].name);
        if (fn != f->second.functions.end()) ++fn->second.count;
    }
}

// Adds counts entry by entry and creates those that into lacks, starting from 0. For a function in
// both, the line number from the later merge wins.
void merge(const Counts &from, Counts &into)
{
    for (const auto &[file, fc] : from) {
        FileCounts &to = into[file];
        for (const auto &[line, n] : fc.lines) to.lines[line] += n;
        for (const auto &[name, fn] : fc.functions) {
            auto &t = to.functions[name];
            t.line = fn.line;
            t.count += fn.count;
        }
    }
}

std::string lcov_text(const Counts &counts, const std::string &test)
{
    std::ostringstream out;
    // lcov's test names are letters, digits and underscores.
    std::string tn;
    for (char c : test) tn += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    for (const auto &[file, fc] : counts) {
        out << "TN:" << tn << "\nSF:" << file << "\n";
        // Functions are reordered by line, then name, so FN and FNDA records follow the source and
        // come out the same each time.
        std::vector<std::pair<unsigned, std::string>> by_line;
        for (const auto &[name, fn] : fc.functions) by_line.emplace_back(fn.line, name);
        std::sort(by_line.begin(), by_line.end());
        for (const auto &[line, name] : by_line) out << "FN:" << line << "," << name << "\n";
        unsigned fnh = 0;
        for (const auto &[line, name] : by_line) {
            const unsigned n = fc.functions.at(name).count;
            fnh += n > 0;
            out << "FNDA:" << n << "," << name << "\n";
        }
        out << "FNF:" << by_line.size() << "\nFNH:" << fnh << "\n";
        unsigned lh = 0;
        for (const auto &[line, n] : fc.lines) {
            lh += n > 0;
            out << "DA:" << line << "," << n << "\n";
        }
        out << "LF:" << fc.lines.size() << "\nLH:" << lh << "\nend_of_record\n";
    }
    return out.str();
}

}  // namespace coverage
