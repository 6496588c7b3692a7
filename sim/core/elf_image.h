// An ELF executable read once and kept in memory: loadable segments, sections
// and symbols. Boards built from the same file share one ElfImage.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct ElfSymbol {
    std::string name;
    uint32_t addr = 0;
    uint32_t size = 0;
    bool function = false;
    bool absolute = false;  // a constant (SHN_ABS), not a place in memory
};

struct ElfSegment {
    uint32_t vaddr = 0;
    uint32_t memsz = 0;
    std::vector<uint8_t> bytes;  // file contents; memsz - bytes.size() are zero-filled
};

struct ElfSection {
    std::string name;
    uint32_t addr = 0;
    uint32_t size = 0;
    bool alloc = false;
    bool write = false;
    bool exec = false;
    bool nobits = false;
};

class ElfImage {
public:
    // Reads `path`; throws std::runtime_error with a readable message on failure.
    static std::shared_ptr<const ElfImage> load(const std::string &path);
    // The same, memoised by path for the life of the process.
    static std::shared_ptr<const ElfImage> cached(const std::string &path);

    const std::string &path() const { return path_; }
    uint32_t entry() const { return entry_; }
    uint16_t machine() const { return machine_; }
    const std::vector<ElfSegment> &segments() const { return segments_; }
    const std::vector<ElfSection> &sections() const { return sections_; }
    const std::vector<ElfSymbol> &symbols() const { return symbols_; }

    std::optional<uint32_t> symbol(const std::string &name) const;
    const ElfSymbol *find_symbol(const std::string &name) const;
    const ElfSection *section(const std::string &name) const;
    // "name+0xoff" for the function or object containing addr, or "" if none.
    std::string describe(uint32_t addr) const;
    const ElfSymbol *containing(uint32_t addr) const;

private:
    std::string path_;
    uint32_t entry_ = 0;
    uint16_t machine_ = 0;
    std::vector<ElfSegment> segments_;
    std::vector<ElfSection> sections_;
    std::vector<ElfSymbol> symbols_;             // sorted by address
    std::map<std::string, size_t> by_name_;
};

}  // namespace sim
