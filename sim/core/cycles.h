// An estimate of the ARM7TDMI's real cycle count, kept beside the exact
// instruction count. Virtual time does not use it: the board still runs one
// instruction per master-clock cycle; this is a second account of what the
// same code would cost on the chip, labelled as an estimate wherever shown.
//
// Each translated block is classified once (by start address and size) into
// instruction classes with their sequential (S), non-sequential (N) and
// internal (I) cycles, split into instruction fetches and data accesses so
// that the memory each goes to can add its wait states (cycles.cpp has the
// tables). Conditional instructions are counted as executed: whether the
// condition holds is not known when the block is classified (a failed one
// costs 1S on the chip, so the estimate is high for skipped ones).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {

enum class InsnClass : uint8_t {
    DataProcessing,  // ALU operations, MOV/MVN, compares
    Load,            // LDR, LDRB, LDRH, LDRSB, LDRSH (and the T forms)
    Store,           // STR, STRB, STRH
    LoadMultiple,    // LDM, POP
    StoreMultiple,   // STM, PUSH
    Branch,          // B, BL, BX
    Multiply,        // MUL, MLA
    MultiplyLong,    // UMULL, SMULL, UMLAL, SMLAL
    Swap,            // SWP, SWPB
    SoftwareInterrupt,
    Undefined,       // anything the ARMv4T core does not execute
    StatusMove,      // MRS, MSR
};
const char *to_string(InsnClass c);

// Cycles of one instruction by kind of bus cycle.
struct InsnCycles {
    InsnClass cls = InsnClass::DataProcessing;
    uint8_t fetch_s = 0, fetch_n = 0;  // instruction fetches
    uint8_t data_s = 0, data_n = 0;    // data transfers
    uint8_t internal = 0;              // I cycles
    bool operator==(const InsnCycles &o) const
    {
        return cls == o.cls && fetch_s == o.fetch_s && fetch_n == o.fetch_n && data_s == o.data_s &&
               data_n == o.data_n && internal == o.internal;
    }
};

// Where a bus cycle goes, for its wait states.
enum class MemoryArea : uint8_t { Sdram, Flash, Registers };

// Estimated cycles of one instruction whose code lies in `code` and whose
// data transfers go to `data`.
uint32_t estimated_cycles(const InsnCycles &c, MemoryArea code, MemoryArea data);

// The class and cycles of each ARM instruction in `words` (arm.h decodes them).
std::vector<InsnCycles> classify(const uint32_t *words, size_t count);

class CycleEstimator {
public:
    // Estimated cycles of the block of `size` bytes at `addr` whose code is
    // at `code`, in memory of kind `area`; remembered by address and size
    // until flush().
    uint32_t block(uint32_t addr, uint32_t size, const uint8_t *code, MemoryArea area);
    // The code under the translator changed (new image, removed translations).
    void flush() { blocks_.clear(); }
    size_t cached_blocks() const { return blocks_.size(); }

private:
    std::unordered_map<uint64_t, uint32_t> blocks_;
};

}  // namespace sim
