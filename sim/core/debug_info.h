// The debug information (DWARF) of an ELF image, read with elfutils' libdw:
// source lines of addresses, the layout of records, function-local statics
// and the code ranges of functions. Everything is read into plain tables at
// load; libdw is closed again, so a loaded DebugInfo needs neither the file
// nor a lock, and lookups from several threads are safe.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {

struct SourceLine {
    std::string file;  // as recorded (the full path)
    unsigned line = 0;
};

// One row of a line table. Rows of code that the linker dropped (sequences
// outside every loaded code section) are left out.
struct LineRow {
    uint32_t addr = 0;
    uint32_t file = 0;          // index into DebugInfo::files()
    unsigned line = 0;          // 0: code that belongs to no source line
    bool is_stmt = false;       // the start of a statement: where a line counts as reached
    bool end_sequence = false;  // the first address past a run of code; file and line mean nothing
};

// The code of one function as compiled out of line (inlined copies are part
// of their callers). A function split into parts (hot and cold code) has one
// entry per part.
struct FunctionRange {
    std::string name;          // the DWARF name: "mainTask", "step_welcome_screen"
    std::string linkage_name;  // the linker's (mangled) name when it differs, else ""
    uint32_t low = 0, high = 0;  // [low, high)
    uint32_t decl_file = kNoFile;  // index into DebugInfo::files()
    unsigned decl_line = 0;
    static constexpr uint32_t kNoFile = UINT32_MAX;
};

class DebugInfo {
public:
    // Reads the DWARF of the ELF file at `path`. Throws std::runtime_error
    // with a one-line reason: no such file, not ELF, truncated, no debug
    // information, malformed (libdw's own words included).
    static std::shared_ptr<const DebugInfo> load(const std::string &path);
    // The same, memoised by path for the life of the process (a refusal
    // too: the same error again, without reading the file again).
    static std::shared_ptr<const DebugInfo> cached(const std::string &path);
    // The same from the bytes of a file; `name` only labels the messages.
    static std::shared_ptr<const DebugInfo> from_bytes(std::vector<uint8_t> bytes, const std::string &name);

    // Files larger than this are refused before they are read.
    static constexpr uint64_t kMaxFileSize = 256u << 20;

    const std::string &path() const { return path_; }

    // Source line of the instruction at addr: the line-table row covering it.
    // None outside the line tables and for code of no source line (line 0).
    std::optional<SourceLine> line_of(uint32_t addr) const;

    // Size of a type named by a typedef or a struct/union/class/enum tag
    // ("parking_t", "entry", "mbox5"). A type inside a namespace or a class
    // is named qualified ("ns::name"), or bare when no other scope has one
    // of that name. Types declared inside a function are not looked up.
    std::optional<uint32_t> type_size(const std::string &type) const;
    // Byte offset of a member of that type. A dotted path reaches nested
    // members ("my_entry.fee") and an index an array's element
    // ("entries[3].hour", within the array's bounds); members of anonymous
    // structs and unions and of base classes are found as the language finds
    // them. None for an unknown name, a bad path and a bit-field.
    std::optional<uint32_t> member_offset(const std::string &type, const std::string &member) const;

    // Address of the static variable `variable` declared inside the function
    // `function`, found by scope: the function named as in its scope
    // ("mainTask", "ns::Class::f"), or by its bare name ("f") when that is
    // unique. None when it is unknown, when two objects answer to the same
    // names, and for a static that the linker dropped.
    std::optional<uint32_t> local_static(const std::string &function, const std::string &variable) const;

    // Every kept row of the line tables, sorted by address (at one address,
    // the ends of sequences first, then the rows in table order).
    const std::vector<LineRow> &line_rows() const { return rows_; }
    // The files that rows and functions name, each once.
    const std::vector<std::string> &files() const { return files_; }
    // Every out-of-line function's code, sorted by address.
    const std::vector<FunctionRange> &functions() const { return functions_; }
    // The function whose code contains addr, or null.
    const FunctionRange *function_at(uint32_t addr) const;

private:
    friend class DebugInfoReader;
    // The type model read at load: just what sizes and offsets need.
    struct Member {
        std::string name;  // "" for an anonymous member or a base class
        uint64_t offset = 0;
        uint32_t type = 0;  // index into types_
        bool byte_offset_known = true;  // false for a bit-field or an offset computed at run time
    };
    struct Type {
        enum class Kind : uint8_t { Sized, Record, Array, Alias, Unknown };
        Kind kind = Kind::Unknown;
        bool has_size = false;
        uint64_t size = 0;            // DW_AT_byte_size when has_size
        uint32_t target = 0;          // Alias: the named type; Array: the element type
        std::vector<uint64_t> dims;   // Array: elements per dimension, UINT64_MAX when unknown
        std::vector<Member> members;  // Record
    };
    struct Span {  // a stretch of code of one source line, for line_of
        uint32_t lo, hi, file;
        unsigned line;
    };

    struct Found {
        uint64_t offset;
        uint32_t type;
        bool exact;  // false: a bit-field, or an offset not known in bytes, on the way
    };
    std::optional<uint64_t> size_of(uint32_t type, int depth = 0) const;
    uint32_t peel(uint32_t type) const;  // through typedefs and qualifiers
    std::optional<Found> find_member(uint32_t type, const std::string &name, int depth) const;

    std::string path_;
    std::vector<std::string> files_;
    std::vector<LineRow> rows_;
    std::vector<Span> spans_;  // sorted, not overlapping
    std::vector<FunctionRange> functions_;
    std::vector<Type> types_;
    // Names as written in their scopes ("geo::shape", "entry") first; a
    // bare name of something inside a namespace or class ("shape") only
    // when no other scope has one of that name.
    std::optional<uint32_t> find_type(const std::string &name) const;
    std::unordered_map<std::string, uint32_t> type_names_;
    struct BareType {
        std::string qualified;
        uint32_t type;  // kNoType when two scopes have one of this name
    };
    std::unordered_map<std::string, BareType> bare_types_;
    static constexpr uint32_t kNoType = UINT32_MAX;
    // "function\nvariable" -> address, by the function's qualified and bare
    // names; kAmbiguous when two objects answer to it.
    std::unordered_map<std::string, uint64_t> statics_, bare_statics_;
    static constexpr uint64_t kAmbiguous = UINT64_MAX;
};

}  // namespace sim
