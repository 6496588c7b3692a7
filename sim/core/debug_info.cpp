#include "debug_info.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_set>
#include <utility>

namespace sim {

namespace {

// Limits on what a damaged file can make the reader do. Real images stay far
// below them: C++ nests scopes a dozen deep, typedef chains are short.
constexpr int kMaxScopeDepth = 128;
constexpr int kMaxTypeDepth = 256;
constexpr int kMaxHops = 64;           // typedef chains, origin chains
constexpr size_t kMaxRangesPerDie = 4096;
constexpr uint64_t kUnbounded = UINT64_MAX;  // an array of unknown length

[[noreturn]] void fail(const std::string &name, const std::string &what)
{
    throw std::runtime_error(name + ": " + what);
}

std::string libdw_says()
{
    const char *m = dwarf_errmsg(-1);
    return std::string(" (libdw: ") + (m ? m : "unknown error") + ")";
}

std::string libelf_says()
{
    const char *m = elf_errmsg(-1);
    return std::string(" (libelf: ") + (m ? m : "unknown error") + ")";
}

const char *own_string(Dwarf_Die *die, unsigned at)
{
    Dwarf_Attribute a;
    return dwarf_attr(die, at, &a) ? dwarf_formstring(&a) : nullptr;
}

// The attribute also through DW_AT_specification and DW_AT_abstract_origin:
// a definition outside its class, or the code of an inline function, keeps
// its name on the declaration.
const char *integrated_string(Dwarf_Die *die, unsigned at)
{
    Dwarf_Attribute a;
    return dwarf_attr_integrate(die, at, &a) ? dwarf_formstring(&a) : nullptr;
}

bool udata(Dwarf_Die *die, unsigned at, uint64_t &out)
{
    Dwarf_Attribute a;
    Dwarf_Word v = 0;
    if (!dwarf_attr(die, at, &a) || dwarf_formudata(&a, &v) != 0) return false;
    out = v;
    return true;
}

bool sdata(Dwarf_Die *die, unsigned at, int64_t &out)
{
    Dwarf_Attribute a;
    if (!dwarf_attr(die, at, &a)) return false;
    // Bounds are written either way; an unsigned form read as signed keeps
    // its value as long as it is below 2^63.
    Dwarf_Sword s = 0;
    if (dwarf_whatform(&a) == DW_FORM_sdata || dwarf_whatform(&a) == DW_FORM_implicit_const) {
        if (dwarf_formsdata(&a, &s) != 0) return false;
        out = s;
        return true;
    }
    Dwarf_Word u = 0;
    if (dwarf_formudata(&a, &u) != 0 || u > static_cast<Dwarf_Word>(INT64_MAX)) return false;
    out = static_cast<int64_t>(u);
    return true;
}

bool ref(Dwarf_Die *die, unsigned at, Dwarf_Die &target)
{
    Dwarf_Attribute a;
    return dwarf_attr(die, at, &a) && dwarf_formref_die(&a, &target);
}

// The address of a variable that lives at one fixed place (a static), from
// a location of exactly one DW_OP_addr.
bool fixed_address(Dwarf_Die *die, uint64_t &addr)
{
    Dwarf_Attribute a;
    if (!dwarf_attr(die, DW_AT_location, &a)) return false;
    Dwarf_Op *ops = nullptr;
    size_t n = 0;
    if (dwarf_getlocation(&a, &ops, &n) != 0 || n != 1 || ops[0].atom != DW_OP_addr) return false;
    addr = ops[0].number;
    return true;
}

bool is_debug_section(const char *name)
{
    return std::strcmp(name, ".debug_info") == 0 || std::strcmp(name, ".debug_line") == 0 ||
           std::strcmp(name, ".zdebug_info") == 0 || std::strcmp(name, ".zdebug_line") == 0;
}

struct CodeSection {
    uint64_t lo, hi;
};

}  // namespace

// One pass over the file while libdw has it open; it fills a DebugInfo and
// keeps what only the pass needs.
class DebugInfoReader {
public:
    DebugInfoReader(DebugInfo &out, std::vector<uint8_t> &bytes) : d_(out), bytes_(bytes) {}
    ~DebugInfoReader()
    {
        if (dbg_) dwarf_end(dbg_);
        if (elf_) elf_end(elf_);
    }

    void read();

private:
    struct Function {  // a subprogram or an inlined copy, as a scope of statics
        std::string own_name;    // its own DW_AT_name, "" when it has it through its origin
        std::string name;        // through the origin too
        std::string prefix;      // "ns::Class::" of where its DIE sits
        Dwarf_Off origin = 0;    // DW_AT_specification or DW_AT_abstract_origin, 0 if none
    };
    struct Static {
        std::string name;
        uint64_t addr;
        Dwarf_Off self, function;  // function: the enclosing function's DIE, 0 if none
    };

    [[noreturn]] void fail(const std::string &what) const { sim::fail(d_.path_, what); }
    void open_elf();
    void add_rows(Dwarf_Lines *lines, size_t n, const char *dir0);
    void read_unit_lines(Dwarf_Die *cudie);
    void read_other_lines();
    void index_lines();
    void read_units();
    void walk_children(Dwarf_Die *parent, const std::string &prefix, Dwarf_Off function, int depth);
    void visit(Dwarf_Die *die, const std::string &prefix, Dwarf_Off function, int depth);
    void add_function_code(Dwarf_Die *die);
    void index_type(Dwarf_Die *die, const std::string &prefix);
    uint32_t convert(Dwarf_Die *die, int depth);
    uint32_t convert_ref(Dwarf_Die *die, unsigned at, int depth);
    void resolve_statics();
    std::string qualified(Dwarf_Off function) const;
    uint32_t intern(const char *file, const char *dir0);
    static const char *first_dir(Dwarf_Files *files);
    bool in_code(uint64_t addr) const;
    bool in_image(uint64_t addr) const;  // in any loaded section, code or data
    void tick()
    {
        if (++dies_ > die_budget_) fail("malformed debug information: more entries than the sections hold");
    }

    DebugInfo &d_;
    std::vector<uint8_t> &bytes_;
    Elf *elf_ = nullptr;
    Dwarf *dbg_ = nullptr;
    std::vector<CodeSection> code_, image_;
    uint64_t die_budget_ = 0, dies_ = 0;
    std::unordered_map<std::string, uint32_t> file_ids_;
    // (file, directory) as libdw gives them -> index: its strings stay while it is open.
    std::map<std::pair<const char *, const char *>, uint32_t> file_ptr_ids_;
    const char *unit_dir_ = nullptr;  // the first directory of the unit being walked
    std::unordered_map<Dwarf_Off, uint32_t> type_ids_;
    std::unordered_map<Dwarf_Off, Function> functions_;
    std::unordered_map<Dwarf_Off, Dwarf_Off> var_scope_;   // variable DIE -> enclosing function DIE
    std::unordered_map<Dwarf_Off, Dwarf_Off> var_origin_;  // variable DIE -> its declaration
    std::vector<Static> statics_;
    std::unordered_set<uint64_t> tables_seen_;  // offsets of the line tables read
};

void DebugInfoReader::open_elf()
{
    if (elf_version(EV_CURRENT) == EV_NONE) fail("libelf is too old");
    static const uint8_t magic[4] = {0x7f, 'E', 'L', 'F'};
    if (bytes_.size() < 4 || std::memcmp(bytes_.data(), magic, 4) != 0) fail("not an ELF file");
    const bool wide = bytes_.size() > EI_CLASS && bytes_[EI_CLASS] == ELFCLASS64;
    if (bytes_.size() < (wide ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr)))
        fail("truncated: the file ends inside the ELF header");
    elf_ = elf_memory(reinterpret_cast<char *>(bytes_.data()), bytes_.size());
    if (!elf_) fail("unreadable ELF file" + libelf_says());
    if (elf_kind(elf_) != ELF_K_ELF) fail("not an ELF file");
    const uint64_t size = bytes_.size();
    GElf_Ehdr eh;
    if (!gelf_getehdr(elf_, &eh)) fail("truncated ELF header" + libelf_says());
    if (eh.e_type == ET_REL) fail("a relocatable object, not a linked image (its addresses are not final)");
    // libelf reads the section headers of a cut file as none at all: they
    // are checked against the file's end here, before it is asked. (With
    // more than 0xff00 sections, e_shnum is 0 and the first header holds
    // the count.)
    const uint64_t headers = eh.e_shnum ? eh.e_shnum : eh.e_shoff ? 1 : 0;
    if (headers && (eh.e_shoff > size || headers * eh.e_shentsize > size - eh.e_shoff))
        fail("truncated: the section headers reach past the end of the file");
    size_t shnum = 0, shstrndx = 0;
    if (elf_getshdrnum(elf_, &shnum) != 0) fail("bad section headers" + libelf_says());
    if (shnum && (eh.e_shoff > size || uint64_t{shnum} * eh.e_shentsize > size - eh.e_shoff))
        fail("truncated: the section headers reach past the end of the file");
    if (elf_getshdrstrndx(elf_, &shstrndx) != 0) fail("bad section headers" + libelf_says());

    bool debug = false;
    uint64_t info_size = 0;
    for (Elf_Scn *scn = elf_nextscn(elf_, nullptr); scn; scn = elf_nextscn(elf_, scn)) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh)) fail("bad section header" + libelf_says());
        const char *name = elf_strptr(elf_, shstrndx, sh.sh_name);
        if (!name) name = "";
        if (sh.sh_type != SHT_NOBITS && (sh.sh_offset > size || sh.sh_size > size - sh.sh_offset))
            fail("section " + (*name ? std::string(name) : std::to_string(elf_ndxscn(scn))) +
                 " reaches past the end of the file (truncated or damaged)");
        if ((sh.sh_flags & SHF_ALLOC) && sh.sh_size > 0 && sh.sh_addr <= UINT64_MAX - sh.sh_size) {
            image_.push_back({sh.sh_addr, sh.sh_addr + sh.sh_size});
            if ((sh.sh_flags & SHF_EXECINSTR) && sh.sh_type != SHT_NOBITS) code_.push_back(image_.back());
        }
        if (std::strncmp(name, ".debug_", 7) != 0 && std::strncmp(name, ".zdebug_", 8) != 0) continue;
        debug = debug || is_debug_section(name);
        // libdw inflates compressed sections whole: the size they claim is
        // checked first, a damaged header may claim gigabytes.
        uint64_t inflated = sh.sh_size;
        if (sh.sh_flags & SHF_COMPRESSED) {
            GElf_Chdr ch;
            if (!gelf_getchdr(scn, &ch)) fail(std::string("bad compressed section ") + name + libelf_says());
            inflated = ch.ch_size;
        } else if (name[1] == 'z' && sh.sh_size >= 12) {
            // GNU style: "ZLIB" and the inflated size, 8 bytes big-endian.
            const uint8_t *p = bytes_.data() + sh.sh_offset;
            inflated = 0;
            for (int i = 4; i < 12; ++i) inflated = inflated << 8 | p[i];
        }
        if (inflated > DebugInfo::kMaxFileSize)
            fail(std::string("section ") + name + " claims more than " +
                 std::to_string(DebugInfo::kMaxFileSize >> 20) + " MB");
        if (std::strstr(name, "debug_info") || std::strstr(name, "debug_types")) info_size += inflated;
    }
    if (!debug) fail("no debug information (no .debug_info or .debug_line section)");
    // Every entry takes at least one byte and is counted at most twice (in
    // the walk over its scope and as part of a type), so no reading of a
    // sound file counts more than this.
    die_budget_ = 4 * info_size + 64;

    dbg_ = dwarf_begin_elf(elf_, DWARF_C_READ, nullptr);
    if (!dbg_) fail("unreadable debug information" + libdw_says());
}

bool DebugInfoReader::in_code(uint64_t addr) const
{
    for (const auto &c : code_)
        if (addr >= c.lo && addr < c.hi) return true;
    return false;
}

bool DebugInfoReader::in_image(uint64_t addr) const
{
    for (const auto &c : image_)
        if (addr >= c.lo && addr < c.hi) return true;
    return false;
}

uint32_t DebugInfoReader::intern(const char *file, const char *dir0)
{
    if (!file) return FunctionRange::kNoFile;
    auto p = file_ptr_ids_.find({file, dir0});
    if (p != file_ptr_ids_.end()) return p->second;
    // A directory of a DWARF 5 table may be relative to the table's first
    // one, the compilation directory; libdw leaves it relative (binutils
    // does not).
    std::string full = file;
    if (file[0] != '/' && dir0 && dir0[0] == '/') full = std::string(dir0) + "/" + file;
    auto it = file_ids_.emplace(full, static_cast<uint32_t>(d_.files_.size()));
    if (it.second) d_.files_.push_back(full);
    file_ptr_ids_.emplace(std::make_pair(file, dir0), it.first->second);
    return it.first->second;
}

const char *DebugInfoReader::first_dir(Dwarf_Files *files)
{
    const char *const *dirs = nullptr;
    size_t n = 0;
    return files && dwarf_getsrcdirs(files, &dirs, &n) == 0 && n > 0 ? dirs[0] : nullptr;
}

void DebugInfoReader::add_rows(Dwarf_Lines *lines, size_t n, const char *dir0)
{
    // Rows of code that the linker dropped keep the addresses the compiler
    // gave them (0 upwards, over one another): only rows inside a loaded
    // code section are kept.
    for (size_t i = 0; i < n; ++i) {
        Dwarf_Line *l = dwarf_onesrcline(lines, i);
        Dwarf_Addr addr = 0;
        int line = 0;
        bool stmt = false, end = false;
        if (!l || dwarf_lineaddr(l, &addr) != 0 || dwarf_lineno(l, &line) != 0 ||
            dwarf_linebeginstatement(l, &stmt) != 0 || dwarf_lineendsequence(l, &end) != 0)
            fail("malformed line table" + libdw_says());
        // The end of a sequence is the first address past the code.
        if (addr > UINT32_MAX || !(in_code(addr) || (end && addr > 0 && in_code(addr - 1)))) continue;
        LineRow r;
        r.addr = static_cast<uint32_t>(addr);
        r.line = line > 0 ? static_cast<unsigned>(line) : 0;
        r.file = end ? FunctionRange::kNoFile : intern(dwarf_linesrc(l, nullptr, nullptr), dir0);
        r.is_stmt = stmt;
        r.end_sequence = end;
        d_.rows_.push_back(r);
    }
}

void DebugInfoReader::read_unit_lines(Dwarf_Die *cudie)
{
    // Through its unit, a table of DWARF 4 or older gets the unit's
    // directory in front of the files' relative names.
    uint64_t at = 0;
    if (!udata(cudie, DW_AT_stmt_list, at)) return;
    Dwarf_Lines *lines = nullptr;
    Dwarf_Files *files = nullptr;
    size_t n = 0, nfiles = 0;
    if (dwarf_getsrclines(cudie, &lines, &n) != 0 || dwarf_getsrcfiles(cudie, &files, &nfiles) != 0)
        fail("malformed line table" + libdw_says());
    unit_dir_ = first_dir(files);
    if (tables_seen_.insert(at).second) add_rows(lines, n, unit_dir_);
}

void DebugInfoReader::read_other_lines()
{
    // Tables that no unit names (assembly without .debug_info, say).
    Dwarf_Off off = 0, next = 0;
    Dwarf_CU *cu = nullptr;
    for (;;) {
        Dwarf_Lines *lines = nullptr;
        Dwarf_Files *files = nullptr;
        size_t n = 0, nfiles = 0;
        int rc = dwarf_next_lines(dbg_, off, &next, &cu, &files, &nfiles, &lines, &n);
        if (rc == 1) break;
        if (rc != 0) fail("malformed line table" + libdw_says());
        if (next <= off) fail("malformed line tables: they do not advance");
        if (tables_seen_.insert(off).second) add_rows(lines, n, first_dir(files));
        off = next;
    }
}

void DebugInfoReader::index_lines()
{
    std::stable_sort(d_.rows_.begin(), d_.rows_.end(), [](const LineRow &a, const LineRow &b) {
        if (a.addr != b.addr) return a.addr < b.addr;
        return a.end_sequence && !b.end_sequence;
    });
    // A row covers the code up to the next row; of rows at one address the
    // last one does. Spans do not overlap as long as the tables do not.
    auto &rows = d_.rows_;
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        if (rows[i].end_sequence || rows[i + 1].addr == rows[i].addr) continue;
        d_.spans_.push_back({rows[i].addr, rows[i + 1].addr, rows[i].file, rows[i].line});
    }
}

void DebugInfoReader::read_units()
{
    Dwarf_CU *cu = nullptr, *next = nullptr;
    for (;;) {
        Dwarf_Half version = 0;
        uint8_t unit_type = 0;
        Dwarf_Die cudie, subdie;
        int rc = dwarf_get_units(dbg_, cu, &next, &version, &unit_type, &cudie, &subdie);
        if (rc == 1) break;
        if (rc != 0) fail("malformed debug information" + libdw_says());
        tick();
        cu = next;
        unit_dir_ = nullptr;
        if (unit_type == DW_UT_compile || unit_type == DW_UT_partial) read_unit_lines(&cudie);
        walk_children(&cudie, "", 0, 0);
    }
}

void DebugInfoReader::walk_children(Dwarf_Die *parent, const std::string &prefix, Dwarf_Off function, int depth)
{
    if (depth > kMaxScopeDepth) fail("malformed debug information: scopes nested too deep");
    Dwarf_Die child;
    int rc = dwarf_child(parent, &child);
    if (rc < 0) fail("malformed debug information" + libdw_says());
    while (rc == 0) {
        tick();
        visit(&child, prefix, function, depth + 1);
        rc = dwarf_siblingof(&child, &child);
        if (rc < 0) fail("malformed debug information" + libdw_says());
    }
}

void DebugInfoReader::visit(Dwarf_Die *die, const std::string &prefix, Dwarf_Off function, int depth)
{
    const int tag = dwarf_tag(die);
    const Dwarf_Off self = dwarf_dieoffset(die);
    const char *own = own_string(die, DW_AT_name);
    switch (tag) {
    case DW_TAG_namespace:
    case DW_TAG_module:
        // An anonymous namespace adds nothing to the names inside it.
        walk_children(die, own ? prefix + own + "::" : prefix, function, depth);
        break;
    case DW_TAG_structure_type:
    case DW_TAG_class_type:
    case DW_TAG_union_type:
        if (!function) index_type(die, prefix);
        walk_children(die, own ? prefix + own + "::" : prefix, function, depth);
        break;
    case DW_TAG_typedef:
    case DW_TAG_enumeration_type:
    case DW_TAG_base_type:
        if (!function) index_type(die, prefix);
        break;
    case DW_TAG_subprogram:
    case DW_TAG_inlined_subroutine: {
        Function f;
        f.own_name = own ? own : "";
        const char *name = integrated_string(die, DW_AT_name);
        f.name = name ? name : "";
        f.prefix = prefix;
        Dwarf_Die origin;
        if (ref(die, DW_AT_specification, origin) || ref(die, DW_AT_abstract_origin, origin))
            f.origin = dwarf_dieoffset(&origin);
        functions_[self] = std::move(f);
        if (tag == DW_TAG_subprogram) add_function_code(die);
        walk_children(die, prefix, self, depth);
        break;
    }
    case DW_TAG_lexical_block:
    case DW_TAG_try_block:
    case DW_TAG_catch_block:
        walk_children(die, prefix, function, depth);
        break;
    case DW_TAG_variable: {
        if (function) var_scope_[self] = function;
        Dwarf_Die origin;
        if (ref(die, DW_AT_specification, origin) || ref(die, DW_AT_abstract_origin, origin))
            var_origin_[self] = dwarf_dieoffset(&origin);
        uint64_t addr = 0;
        if (fixed_address(die, addr) && addr <= UINT32_MAX) {
            const char *name = integrated_string(die, DW_AT_name);
            if (name) statics_.push_back({name, addr, self, function});
        }
        break;
    }
    default:
        break;
    }
}

void DebugInfoReader::add_function_code(Dwarf_Die *die)
{
    Dwarf_Addr base = 0, lo = 0, hi = 0;
    ptrdiff_t off = 0;
    std::vector<std::pair<uint64_t, uint64_t>> parts;
    while ((off = dwarf_ranges(die, off, &base, &lo, &hi)) > 0) {
        if (parts.size() >= kMaxRangesPerDie) fail("malformed debug information: a function in too many parts");
        parts.emplace_back(lo, hi);
    }
    // An error here (a damaged range list) leaves the function out, as one
    // without code: its name and lines do not depend on it.
    if (parts.empty()) return;
    const char *name = integrated_string(die, DW_AT_name);
    const char *linkage = integrated_string(die, DW_AT_linkage_name);
    if (!linkage) linkage = integrated_string(die, DW_AT_MIPS_linkage_name);
    int line = 0;
    dwarf_decl_line(die, &line);
    const uint32_t file = intern(dwarf_decl_file(die), unit_dir_);
    for (const auto &p : parts) {
        // The linker leaves the code of dropped functions at address 0.
        if (p.second <= p.first || p.second > (uint64_t{1} << 32) || !in_code(p.first)) continue;
        FunctionRange fr;
        fr.name = name ? name : "";
        if (linkage && fr.name != linkage) fr.linkage_name = linkage;
        fr.low = static_cast<uint32_t>(p.first);
        fr.high = static_cast<uint32_t>(p.second - 1) + 1;  // 2^32 stays 0: a range to the top
        fr.decl_file = file;
        fr.decl_line = line > 0 ? static_cast<unsigned>(line) : 0;
        d_.functions_.push_back(std::move(fr));
    }
}

void DebugInfoReader::index_type(Dwarf_Die *die, const std::string &prefix)
{
    const char *own = own_string(die, DW_AT_name);
    if (!own || !*own || dwarf_hasattr(die, DW_AT_declaration)) return;
    const std::string name = own, qualified = prefix + name;
    // The same type comes in every unit that includes its header: the first
    // one stays, unless it has no size (an incomplete one).
    auto it = d_.type_names_.find(qualified);
    if (it == d_.type_names_.end() || !d_.size_of(it->second)) {
        const uint32_t id = convert(die, 0);
        if (it == d_.type_names_.end())
            it = d_.type_names_.emplace(qualified, id).first;
        else if (d_.size_of(id))
            it->second = id;
    }
    if (prefix.empty()) return;
    auto bare = d_.bare_types_.find(name);
    if (bare == d_.bare_types_.end())
        d_.bare_types_.emplace(name, DebugInfo::BareType{qualified, it->second});
    else if (bare->second.qualified != qualified)
        bare->second.type = DebugInfo::kNoType;
    else if (bare->second.type != DebugInfo::kNoType)
        bare->second.type = it->second;
}

uint32_t DebugInfoReader::convert_ref(Dwarf_Die *die, unsigned at, int depth)
{
    Dwarf_Die target;
    return ref(die, at, target) ? convert(&target, depth + 1) : 0;
}

uint32_t DebugInfoReader::convert(Dwarf_Die *die, int depth)
{
    using Kind = DebugInfo::Type::Kind;
    if (depth > kMaxTypeDepth) fail("malformed debug information: types nested too deep");
    const Dwarf_Off self = dwarf_dieoffset(die);
    auto found = type_ids_.find(self);
    if (found != type_ids_.end()) return found->second;
    tick();
    const uint32_t id = static_cast<uint32_t>(d_.types_.size());
    d_.types_.emplace_back();
    type_ids_.emplace(self, id);  // before the members: a record may point back at itself

    DebugInfo::Type t;
    t.has_size = udata(die, DW_AT_byte_size, t.size);
    switch (dwarf_tag(die)) {
    case DW_TAG_typedef:
    case DW_TAG_const_type:
    case DW_TAG_volatile_type:
    case DW_TAG_restrict_type:
    case DW_TAG_atomic_type:
    case DW_TAG_immutable_type:
    case DW_TAG_packed_type:
    case DW_TAG_shared_type:
        t.kind = Kind::Alias;
        t.has_size = false;
        t.target = convert_ref(die, DW_AT_type, depth);
        break;
    case DW_TAG_structure_type:
    case DW_TAG_class_type:
    case DW_TAG_union_type: {
        Dwarf_Die def;
        if (ref(die, DW_AT_signature, def)) {  // the definition is in a type unit
            t.kind = Kind::Alias;
            t.target = convert(&def, depth + 1);
            break;
        }
        t.kind = Kind::Record;
        Dwarf_Die m;
        int rc = dwarf_child(die, &m);
        if (rc < 0) fail("malformed debug information" + libdw_says());
        for (; rc == 0; rc = dwarf_siblingof(&m, &m)) {
            tick();
            const int tag = dwarf_tag(&m);
            // Static data members (external or declared) take no room.
            if ((tag != DW_TAG_member && tag != DW_TAG_inheritance) || dwarf_hasattr(&m, DW_AT_external) ||
                dwarf_hasattr(&m, DW_AT_declaration))
                continue;
            DebugInfo::Member mem;
            const char *mname = tag == DW_TAG_member ? own_string(&m, DW_AT_name) : nullptr;
            mem.name = mname ? mname : "";
            mem.type = convert_ref(&m, DW_AT_type, depth);
            Dwarf_Attribute a;
            if (dwarf_attr(&m, DW_AT_data_member_location, &a)) {
                Dwarf_Word v = 0;
                Dwarf_Op *ops = nullptr;
                size_t n = 0;
                if (dwarf_formudata(&a, &v) == 0)
                    mem.offset = v;
                else if (dwarf_getlocation(&a, &ops, &n) == 0 && n == 1 && ops[0].atom == DW_OP_plus_uconst)
                    mem.offset = ops[0].number;  // the form of DWARF 2
                else
                    mem.byte_offset_known = false;
            }
            if (dwarf_hasattr(&m, DW_AT_bit_size) || dwarf_hasattr(&m, DW_AT_data_bit_offset))
                mem.byte_offset_known = false;
            t.members.push_back(std::move(mem));
        }
        if (rc < 0) fail("malformed debug information" + libdw_says());
        break;
    }
    case DW_TAG_array_type: {
        t.kind = Kind::Array;
        t.target = convert_ref(die, DW_AT_type, depth);
        Dwarf_Die s;
        int rc = dwarf_child(die, &s);
        if (rc < 0) fail("malformed debug information" + libdw_says());
        for (; rc == 0; rc = dwarf_siblingof(&s, &s)) {
            tick();
            if (dwarf_tag(&s) != DW_TAG_subrange_type) continue;
            uint64_t count = kUnbounded;
            int64_t upper = 0, lower = 0;  // C and C++ arrays start at 0
            if (!udata(&s, DW_AT_count, count)) {
                count = kUnbounded;
                if (sdata(&s, DW_AT_upper_bound, upper)) {
                    sdata(&s, DW_AT_lower_bound, lower);
                    // An upper bound one below the lower one: an empty array.
                    if (upper >= lower - 1 && upper - lower < INT64_MAX)
                        count = static_cast<uint64_t>(upper - lower + 1);
                }
            }
            t.dims.push_back(count);
        }
        if (rc < 0) fail("malformed debug information" + libdw_says());
        if (t.dims.empty()) t.dims.push_back(kUnbounded);
        break;
    }
    case DW_TAG_enumeration_type:
        t.kind = Kind::Sized;
        if (!t.has_size) {  // the size of its underlying type
            t.kind = Kind::Alias;
            t.target = convert_ref(die, DW_AT_type, depth);
        }
        break;
    default:  // base types, pointers, references, pointers to members
        t.kind = t.has_size ? Kind::Sized : Kind::Unknown;
        break;
    }
    d_.types_[id] = std::move(t);
    return id;
}

std::string DebugInfoReader::qualified(Dwarf_Off function) const
{
    Dwarf_Off cur = function;
    for (int hop = 0; hop < kMaxHops; ++hop) {
        auto it = functions_.find(cur);
        if (it == functions_.end()) break;
        if (!it->second.own_name.empty()) return it->second.prefix + it->second.own_name;
        if (!it->second.origin) break;
        cur = it->second.origin;
    }
    auto it = functions_.find(function);
    return it == functions_.end() ? "" : it->second.name;
}

void DebugInfoReader::resolve_statics()
{
    for (const Static &s : statics_) {
        // A static defined outside its function (the definition of a
        // declaration inside it) belongs to the function of the declaration.
        Dwarf_Off fn = s.function, cur = s.self;
        for (int hop = 0; !fn && hop < kMaxHops; ++hop) {
            auto o = var_origin_.find(cur);
            if (o == var_origin_.end()) break;
            cur = o->second;
            auto sc = var_scope_.find(cur);
            if (sc != var_scope_.end()) fn = sc->second;
        }
        if (!fn) continue;  // a global
        auto f = functions_.find(fn);
        // The linker leaves a dropped static at address 0, outside the image.
        if (f == functions_.end() || !in_image(s.addr)) continue;
        auto add = [&](std::unordered_map<std::string, uint64_t> &to, const std::string &fname) {
            if (fname.empty()) return;
            auto ins = to.emplace(fname + '\n' + s.name, s.addr);
            if (!ins.second && ins.first->second != s.addr) ins.first->second = DebugInfo::kAmbiguous;
        };
        add(d_.statics_, qualified(fn));
        add(d_.bare_statics_, f->second.name);
    }
}

void DebugInfoReader::read()
{
    open_elf();
    d_.types_.emplace_back();  // type 0: void, or anything unreadable
    read_units();
    read_other_lines();
    index_lines();
    resolve_statics();
    std::stable_sort(d_.functions_.begin(), d_.functions_.end(),
                     [](const FunctionRange &a, const FunctionRange &b) { return a.low < b.low; });
}

std::shared_ptr<const DebugInfo> DebugInfo::from_bytes(std::vector<uint8_t> bytes, const std::string &name)
{
    auto d = std::make_shared<DebugInfo>();
    d->path_ = name;
    {
        DebugInfoReader r(*d, bytes);
        r.read();
    }
    return d;
}

std::shared_ptr<const DebugInfo> DebugInfo::load(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) fail(path, std::string("cannot open: ") + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0) fail(path, std::string("cannot open: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) fail(path, "not a file");
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > kMaxFileSize) fail(path, "larger than " + std::to_string(kMaxFileSize >> 20) + " MB");
    std::vector<uint8_t> bytes(size);
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, bytes.data() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(path, std::string("cannot read: ") + std::strerror(errno));
        if (n == 0) break;  // it shrank meanwhile
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return from_bytes(std::move(bytes), path);
}

std::shared_ptr<const DebugInfo> DebugInfo::cached(const std::string &path)
{
    // A refusal is kept too: a fault report may ask about an image without
    // debug information again and again.
    static std::mutex mu;
    static std::map<std::string, std::pair<std::shared_ptr<const DebugInfo>, std::string>> cache;
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(path);
    if (it == cache.end()) {
        std::pair<std::shared_ptr<const DebugInfo>, std::string> entry;
        try {
            entry.first = load(path);
        } catch (const std::runtime_error &e) {
            entry.second = e.what();
        }
        it = cache.emplace(path, std::move(entry)).first;
    }
    if (!it->second.first) throw std::runtime_error(it->second.second);
    return it->second.first;
}

std::optional<SourceLine> DebugInfo::line_of(uint32_t addr) const
{
    auto it = std::upper_bound(spans_.begin(), spans_.end(), addr,
                               [](uint32_t a, const Span &s) { return a < s.lo; });
    if (it == spans_.begin()) return std::nullopt;
    --it;
    if (addr >= it->hi || it->line == 0 || it->file >= files_.size()) return std::nullopt;
    return SourceLine{files_[it->file], it->line};
}

const FunctionRange *DebugInfo::function_at(uint32_t addr) const
{
    auto it = std::upper_bound(functions_.begin(), functions_.end(), addr,
                               [](uint32_t a, const FunctionRange &f) { return a < f.low; });
    if (it == functions_.begin()) return nullptr;
    --it;
    return addr - it->low < it->high - it->low ? &*it : nullptr;
}

uint32_t DebugInfo::peel(uint32_t type) const
{
    for (int hop = 0; hop < kMaxHops && type < types_.size(); ++hop) {
        if (types_[type].kind != Type::Kind::Alias) return type;
        type = types_[type].target;
    }
    return 0;
}

std::optional<uint64_t> DebugInfo::size_of(uint32_t type, int depth) const
{
    type = peel(type);
    if (type >= types_.size() || depth > kMaxHops) return std::nullopt;
    const Type &t = types_[type];
    if (t.has_size) return t.size;
    if (t.kind != Type::Kind::Array) return std::nullopt;
    auto elem = size_of(t.target, depth + 1);
    if (!elem) return std::nullopt;
    uint64_t total = *elem;
    for (uint64_t n : t.dims) {
        if (n == kUnbounded || (n && total > UINT64_MAX / n)) return std::nullopt;
        total *= n;
    }
    return total;
}

std::optional<uint32_t> DebugInfo::find_type(const std::string &name) const
{
    auto it = type_names_.find(name);
    if (it != type_names_.end()) return it->second;
    auto bare = bare_types_.find(name);
    if (bare != bare_types_.end() && bare->second.type != kNoType) return bare->second.type;
    return std::nullopt;
}

std::optional<uint32_t> DebugInfo::type_size(const std::string &type) const
{
    auto id = find_type(type);
    if (!id) return std::nullopt;
    auto s = size_of(*id);
    if (!s || *s > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(*s);
}

std::optional<DebugInfo::Found> DebugInfo::find_member(uint32_t type, const std::string &name, int depth) const
{
    type = peel(type);
    if (depth > kMaxHops || types_[type].kind != Type::Kind::Record) return std::nullopt;
    const auto &members = types_[type].members;
    for (const Member &m : members)
        if (m.name == name) return Found{m.offset, m.type, m.byte_offset_known};
    // Then inside anonymous structs and unions and the base classes, as a
    // name of the record itself hides theirs.
    for (const Member &m : members) {
        if (!m.name.empty()) continue;
        auto inner = find_member(m.type, name, depth + 1);
        if (inner) return Found{m.offset + inner->offset, inner->type, inner->exact && m.byte_offset_known};
    }
    return std::nullopt;
}

std::optional<uint32_t> DebugInfo::member_offset(const std::string &type, const std::string &member) const
{
    auto named = find_type(type);
    if (!named || member.empty()) return std::nullopt;
    uint32_t cur = *named;
    uint64_t off = 0;
    size_t i = 0;
    const size_t n = member.size();
    while (i < n) {
        if (i > 0) {
            if (member[i] != '.') return std::nullopt;
            ++i;
        }
        size_t j = i;
        while (j < n && member[j] != '.' && member[j] != '[') ++j;
        if (j == i) return std::nullopt;
        auto m = find_member(cur, member.substr(i, j - i), 0);
        if (!m || !m->exact) return std::nullopt;
        off += m->offset;
        cur = m->type;
        i = j;
        // Indexes: each one steps into a dimension of the array; a typedef'd
        // array of arrays has its dimensions in two types.
        size_t dim = 0;
        uint32_t arr = 0;
        while (i < n && member[i] == '[') {
            size_t k = i + 1;
            uint64_t index = 0;
            while (k < n && member[k] >= '0' && member[k] <= '9' && k - i <= 10)
                index = index * 10 + static_cast<uint64_t>(member[k++] - '0');
            if (k == i + 1 || k >= n || member[k] != ']' || index > UINT32_MAX) return std::nullopt;
            i = k + 1;
            if (dim == 0) {
                arr = peel(cur);
                if (types_[arr].kind != Type::Kind::Array) return std::nullopt;
            }
            const Type &a = types_[arr];
            if (a.dims[dim] != kUnbounded && index >= a.dims[dim]) return std::nullopt;
            auto stride = size_of(a.target);
            if (!stride) return std::nullopt;
            for (size_t d = dim + 1; d < a.dims.size(); ++d) {
                if (a.dims[d] == kUnbounded || (a.dims[d] && *stride > UINT64_MAX / a.dims[d])) return std::nullopt;
                *stride *= a.dims[d];
            }
            if (*stride && index > (UINT64_MAX - off) / *stride) return std::nullopt;
            off += index * *stride;
            if (++dim == a.dims.size()) {
                cur = a.target;
                dim = 0;
            }
        }
        // What follows a partly indexed array would be a member of an array.
        if (dim != 0 && i < n) return std::nullopt;
    }
    if (off > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(off);
}

std::optional<uint32_t> DebugInfo::local_static(const std::string &function, const std::string &variable) const
{
    const std::string key = function + '\n' + variable;
    auto it = statics_.find(key);
    if (it == statics_.end()) {
        it = bare_statics_.find(key);
        if (it == bare_statics_.end()) return std::nullopt;
    }
    if (it->second == kAmbiguous) return std::nullopt;
    return static_cast<uint32_t>(it->second);
}

}  // namespace sim
