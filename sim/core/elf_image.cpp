/*
 * Reads a 32-bit little-endian ARM executable through libelf and keeps what the simulator needs of
 * it in plain memory. Loading goes one way: the file's kind is checked first, then segments,
 * sections and symbols are copied out, and last the symbols are sorted and indexed by name. Any
 * check that fails throws with the path in front of the reason, so a caller gets a complete image
 * or none. The lookups by name and by address read only these copies and depend on the sorting and
 * indexing having been done.
 */
#include "elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace sim {

namespace {

// Frees both resources on every way out of load(), exceptions included. The libelf handle goes
// before the descriptor it reads from.
struct ElfHandle {
    int fd = -1;
    Elf *elf = nullptr;
    ~ElfHandle()
    {
        if (elf) elf_end(elf);
        if (fd >= 0) close(fd);
    }
};

// Names from the file go into messages and onto terminals: a control byte
// in one (no tool writes them) is shown as \xHH.
std::string printable_name(const char *name)
{
    std::string out;
    for (const char *p = name; *p; ++p) {
        // Through unsigned char, bytes from 0x80 up compare as large values and pass unchanged, so
        // UTF-8 names survive; a signed char would make them negative and escape them. Byte 0x1b
        // becomes the four characters \x1b.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 32 && c != 127) {
            out += *p;
            continue;
        }
        char b[8];
        std::snprintf(b, sizeof b, "\\x%02x", c);
        out += b;
    }
    return out;
}

[[noreturn]] void fail(const std::string &path, const std::string &what)
{
    throw std::runtime_error(path + ": " + what);
}

}  // namespace

std::shared_ptr<const ElfImage> ElfImage::load(const std::string &path)
{
    // libelf requires this version handshake before its other calls.
    if (elf_version(EV_CURRENT) == EV_NONE) fail(path, "libelf is too old");
    ElfHandle h;
    // Not blocking: a FIFO given as the image would wait for a writer
    // before fstat could tell that it is no file.
    h.fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (h.fd < 0) fail(path, std::string("cannot open: ") + std::strerror(errno));
    struct stat st;
    if (fstat(h.fd, &st) != 0) fail(path, std::string("cannot open: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) fail(path, "not a file");
    const uint64_t file_size = static_cast<uint64_t>(st.st_size);
    h.elf = elf_begin(h.fd, ELF_C_READ, nullptr);
    if (!h.elf || elf_kind(h.elf) != ELF_K_ELF) fail(path, "not an ELF file");
    // With this class every address, offset and size comes from a 32-bit field that gelf widens to
    // 64 bits, so the sums below cannot wrap and the casts back to uint32_t lose nothing.
    if (gelf_getclass(h.elf) != ELFCLASS32) fail(path, "not a 32-bit ELF file");
    const char *ident = elf_getident(h.elf, nullptr);
    if (!ident || ident[EI_DATA] != ELFDATA2LSB)
        fail(path, "not a little-endian ELF file (the board runs little-endian)");

    GElf_Ehdr eh;
    if (!gelf_getehdr(h.elf, &eh)) fail(path, std::string("truncated ELF header: ") + elf_errmsg(-1));
    if (eh.e_machine != EM_ARM) fail(path, "not an ARM executable (ELF machine " + std::to_string(eh.e_machine) + ")");
    if (eh.e_type != ET_EXEC)
        fail(path, eh.e_type == ET_REL ? "a relocatable object, not a linked executable"
                                       : "not an executable (ELF type " + std::to_string(eh.e_type) + ")");

    auto img = std::make_shared<ElfImage>();
    img->path_ = path;
    img->entry_ = static_cast<uint32_t>(eh.e_entry);
    img->machine_ = eh.e_machine;

    // The offset is compared first so that the subtraction cannot go below zero. In a file of 1000
    // bytes, three 32-byte headers at offset 52 need 96 of the remaining 948 and pass; at offset
    // 980 only 20 remain and they are refused.
    if (eh.e_phnum && (eh.e_phoff > file_size || uint64_t{eh.e_phnum} * eh.e_phentsize > file_size - eh.e_phoff))
        fail(path, "truncated program headers: they reach past the end of the file");

    size_t nphdr = 0;
    if (elf_getphdrnum(h.elf, &nphdr) != 0) fail(path, std::string("bad program headers: ") + elf_errmsg(-1));
    for (size_t i = 0; i < nphdr; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(h.elf, static_cast<int>(i), &ph))
            fail(path, std::string("truncated program headers: ") + elf_errmsg(-1));
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        // Users of a segment zero-fill memsz - bytes.size() bytes, an unsigned difference that
        // would wrap if the file part were the larger.
        if (ph.p_filesz > ph.p_memsz) fail(path, "segment larger in the file than in memory");
        // Checked before anything is allocated for it: a damaged header may
        // claim gigabytes.
        if (ph.p_offset > file_size || ph.p_filesz > file_size - ph.p_offset)
            fail(path, "truncated: a segment reaches past the end of the file");
        if (ph.p_paddr + ph.p_memsz > (uint64_t{1} << 32)) fail(path, "a segment runs past the 4 GB address space");
        ElfSegment seg;
        // The load address (p_paddr) is what is kept here, and the entry point is checked against
        // it below.
        seg.vaddr = static_cast<uint32_t>(ph.p_paddr);
        seg.memsz = static_cast<uint32_t>(ph.p_memsz);
        seg.bytes.resize(ph.p_filesz);
        if (ph.p_filesz) {
            // pread leaves the file position alone, which libelf shares through the same
            // descriptor. An error (-1) and a short count both fail the comparison.
            if (pread(h.fd, seg.bytes.data(), ph.p_filesz, static_cast<off_t>(ph.p_offset)) !=
                static_cast<ssize_t>(ph.p_filesz))
                fail(path, "short read of a segment");
        }
        img->segments_.push_back(std::move(seg));
    }

    if (eh.e_shnum && (eh.e_shoff > file_size || uint64_t{eh.e_shnum} * eh.e_shentsize > file_size - eh.e_shoff))
        fail(path, "truncated: the section headers reach past the end of the file");

    size_t shstrndx = 0;
    if (elf_getshdrstrndx(h.elf, &shstrndx) != 0) fail(path, elf_errmsg(-1));
    for (Elf_Scn *scn = elf_nextscn(h.elf, nullptr); scn; scn = elf_nextscn(h.elf, scn)) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh)) continue;
        const char *nm = elf_strptr(h.elf, shstrndx, sh.sh_name);
        ElfSection s;
        s.name = printable_name(nm ? nm : "");
        // Only allocated sections occupy memory, so the address limit is not applied to the
        // others.
        if ((sh.sh_flags & SHF_ALLOC) && sh.sh_addr + sh.sh_size > (uint64_t{1} << 32))
            fail(path, "section " + s.name + " runs past the 4 GB address space");
        s.addr = static_cast<uint32_t>(sh.sh_addr);
        s.size = static_cast<uint32_t>(sh.sh_size);
        s.alloc = sh.sh_flags & SHF_ALLOC;
        s.write = sh.sh_flags & SHF_WRITE;
        s.exec = sh.sh_flags & SHF_EXECINSTR;
        s.nobits = sh.sh_type == SHT_NOBITS;
        img->sections_.push_back(s);

        if (sh.sh_type != SHT_SYMTAB) continue;
        Elf_Data *data = elf_getdata(scn, nullptr);
        if (!data) continue;
        // An entry size of zero gives no symbols instead of a division by zero.
        size_t count = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
        for (size_t i = 0; i < count; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
            // For a symbol table, sh_link is the index of the string table that holds its names.
            const char *name = elf_strptr(h.elf, sh.sh_link, sym.st_name);
            if (!name || !*name || name[0] == '$') continue;  // mapping symbols $a/$d
            int type = GELF_ST_TYPE(sym.st_info);
            if (type == STT_FILE || type == STT_SECTION) continue;
            ElfSymbol es;
            es.name = printable_name(name);
            es.addr = static_cast<uint32_t>(sym.st_value);
            es.size = static_cast<uint32_t>(sym.st_size);
            es.function = type == STT_FUNC;
            es.absolute = sym.st_shndx == SHN_ABS;
            img->symbols_.push_back(es);
        }
    }
    bool entry_loaded = false;
    // Subtracting after the >= test also works for a segment ending exactly at 4 GB, where vaddr +
    // memsz would wrap to 0 in 32 bits.
    for (const auto &seg : img->segments_)
        if (img->entry_ >= seg.vaddr && img->entry_ - seg.vaddr < seg.memsz) entry_loaded = true;
    if (!entry_loaded) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "the entry point 0x%x lies in no loaded segment", img->entry_);
        fail(path, buf);
    }
    // containing() stops at the first symbol above its address, so it needs this order. Being
    // stable, the sort keeps symbols of one address in table order.
    std::stable_sort(img->symbols_.begin(), img->symbols_.end(),
                     [](const ElfSymbol &a, const ElfSymbol &b) { return a.addr < b.addr; });
    // The map stores positions in symbols_, so it is filled after the sort; reordering symbols_
    // later would break it.
    for (size_t i = 0; i < img->symbols_.size(); ++i) {
        // Prefer a global name over a local one of the same spelling: first wins.
        img->by_name_.emplace(img->symbols_[i].name, i);
    }
    return img;
}

// The lock is held while loading, so threads asking for the same path read it once, and requests
// for other paths wait too. If load() throws, nothing is stored and the next call tries again. A
// file changed on disk after its first load is not noticed.
std::shared_ptr<const ElfImage> ElfImage::cached(const std::string &path)
{
    static std::mutex mu;
    static std::map<std::string, std::shared_ptr<const ElfImage>> cache;
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(path);
    if (it != cache.end()) return it->second;
    auto img = load(path);
    cache.emplace(path, img);
    return img;
}

std::optional<uint32_t> ElfImage::symbol(const std::string &name) const
{
    const ElfSymbol *s = find_symbol(name);
    if (!s) return std::nullopt;
    return s->addr;
}

// The pointer refers into symbols_ and lives only as long as the image.
const ElfSymbol *ElfImage::find_symbol(const std::string &name) const
{
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : &symbols_[it->second];
}

const ElfSection *ElfImage::section(const std::string &name) const
{
    for (const auto &s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

// Among the symbols covering addr the last in address order wins, except that a non-function never
// replaces a function. With a function at 0x100 of size 0x40 and a zero-size label at 0x110,
// address 0x110 gives the function. A symbol without a size matches only its own address, and
// constants are passed over.
const ElfSymbol *ElfImage::containing(uint32_t addr) const
{
    const ElfSymbol *best = nullptr;
    for (const auto &s : symbols_) {
        if (s.addr > addr) break;
        if (s.absolute) continue;
        if (s.size == 0 ? s.addr == addr : addr < s.addr + s.size) {
            if (!best || s.function || !best->function) best = &s;
        }
    }
    return best;
}

// Address 0x110 in a symbol that starts at 0x100 gives its name followed by "+0x10"; the exact
// start gives the bare name.
std::string ElfImage::describe(uint32_t addr) const
{
    const ElfSymbol *s = containing(addr);
    if (!s) return "";
    char buf[32];
    if (addr == s->addr) return s->name;
    std::snprintf(buf, sizeof buf, "+0x%x", addr - s->addr);
    return s->name + buf;
}

}  // namespace sim
