#include "cycles.h"

#include <algorithm>
#include <cstring>

#include "arm.h"

namespace sim {

namespace {

// ARM7TDMI instruction timings (S = sequential, N = non-sequential memory
// cycle, I = internal cycle), ARM state:
//
//   class                       cycles                  of which data transfers
//   data processing             1S                      -
//     + register-specified shift +1I
//     + writes PC               +1S +1N (refill)
//   LDR (all widths)            1S +1N +1I              1N
//     to PC                     +1S +1N
//   STR (all widths)            2N                      1N
//   LDM of n registers          nS +1N +1I              1N + (n-1)S
//     with PC                   +1S +1N
//   STM of n registers          (n-1)S +2N              1N + (n-1)S
//   B, BL, BX                   2S +1N                  -
//   MUL                         1S +mI                  -
//   MLA                         1S +(m+1)I              -
//   UMULL, SMULL                1S +(m+1)I              -
//   UMLAL, SMLAL                1S +(m+2)I              -
//   SWP, SWPB                   1S +2N +1I              2N
//   SWI, undefined              2S +1N                  -
//   MRS, MSR                    1S                      -
//
// m is 1 to 4 by how many top bytes of the multiplier are all zeros or all
// ones: data-dependent, so a fixed m = 2 (a multiplier below 65536, as the
// kiosk's sums of money and screen coordinates are).
constexpr uint8_t kMultiplierCycles = 2;

// Wait states added to each bus cycle, by the memory it goes to. The image
// runs from SDRAM with the cache off (SYSCFG = 0), so every fetch pays them.
//
//   area       N     S     reading
//   SDRAM      4     1     RAS-to-CAS delay 2 + CAS latency 2 at 64 MHz for an
//                          access that opens its row; a sequential one stays in
//                          the open row and waits only for the next column
//   flash      7     7     no burst mode; 16 bits wide, two accesses per word
//                          of 4 cycles each (about 60 ns at 64 MHz)
//   registers  1     1     the peripheral bridge's one extra cycle
//
// Data transfers are taken to go to SDRAM (where the block's addresses go is
// not known when it is classified; the image's data and the frame buffer are
// there), fetches to the memory the code lies in.
struct WaitStates {
    uint8_t n, s;
};
constexpr WaitStates kWaits[] = {
    /* Sdram */ {4, 1},
    /* Flash */ {7, 7},
    /* Registers */ {1, 1},
};

InsnCycles make(InsnClass c, uint8_t fs, uint8_t fn, uint8_t ds, uint8_t dn, uint8_t i)
{
    InsnCycles r;
    r.cls = c;
    r.fetch_s = fs;
    r.fetch_n = fn;
    r.data_s = ds;
    r.data_n = dn;
    r.internal = i;
    return r;
}

InsnCycles cycles_of(const arm::Insn &i)
{
    using arm::Op;
    // Transfers that write PC refill the pipeline: one S and one N fetch more.
    const uint8_t refill = i.writes_pc ? 1 : 0;
    const uint8_t list = static_cast<uint8_t>(std::max(__builtin_popcount(i.registers), 1));
    switch (i.op) {
    case Op::Branch:
    case Op::BranchExchange: return make(InsnClass::Branch, 2, 1, 0, 0, 0);
    case Op::Load: return make(InsnClass::Load, 1 + refill, refill, 0, 1, 1);
    case Op::Store: return make(InsnClass::Store, 0, 1, 0, 1, 0);
    case Op::LoadMultiple:
        return make(InsnClass::LoadMultiple, 1 + refill, refill, static_cast<uint8_t>(list - 1), 1, 1);
    case Op::StoreMultiple:
        return make(InsnClass::StoreMultiple, 0, 1, static_cast<uint8_t>(list - 1), 1, 0);
    case Op::Multiply:
        return make(InsnClass::Multiply, 1, 0, 0, 0, kMultiplierCycles + (i.accumulate ? 1 : 0));
    case Op::MultiplyLong:
        return make(InsnClass::MultiplyLong, 1, 0, 0, 0, kMultiplierCycles + (i.accumulate ? 2 : 1));
    case Op::Swap: return make(InsnClass::Swap, 1, 0, 0, 2, 1);
    case Op::SoftwareInterrupt: return make(InsnClass::SoftwareInterrupt, 2, 1, 0, 0, 0);
    case Op::StatusMove: return make(InsnClass::StatusMove, 1, 0, 0, 0, 0);
    case Op::Coprocessor:
    case Op::Undefined: return make(InsnClass::Undefined, 2, 1, 0, 0, 0);
    case Op::DataProcessing: break;
    }
    return make(InsnClass::DataProcessing, 1 + refill, refill, 0, 0, i.register_shift ? 1 : 0);
}

}  // namespace

const char *to_string(InsnClass c)
{
    switch (c) {
    case InsnClass::DataProcessing: return "data processing";
    case InsnClass::Load: return "load";
    case InsnClass::Store: return "store";
    case InsnClass::LoadMultiple: return "load multiple";
    case InsnClass::StoreMultiple: return "store multiple";
    case InsnClass::Branch: return "branch";
    case InsnClass::Multiply: return "multiply";
    case InsnClass::MultiplyLong: return "long multiply";
    case InsnClass::Swap: return "swap";
    case InsnClass::SoftwareInterrupt: return "software interrupt";
    case InsnClass::Undefined: return "undefined";
    case InsnClass::StatusMove: return "status move";
    }
    return "?";
}

uint32_t estimated_cycles(const InsnCycles &c, MemoryArea code, MemoryArea data)
{
    const WaitStates &f = kWaits[static_cast<int>(code)], &d = kWaits[static_cast<int>(data)];
    return c.fetch_s * (1u + f.s) + c.fetch_n * (1u + f.n) + c.data_s * (1u + d.s) +
           c.data_n * (1u + d.n) + c.internal;
}

std::vector<InsnCycles> classify(const uint32_t *words, size_t count)
{
    std::vector<InsnCycles> out;
    out.reserve(count);
    for (size_t k = 0; k < count; ++k) out.push_back(cycles_of(arm::decode(words[k])));
    return out;
}

uint32_t CycleEstimator::block(uint32_t addr, uint32_t size, const uint8_t *code, MemoryArea area)
{
    uint64_t key = (static_cast<uint64_t>(size) << 32) | addr;
    auto it = blocks_.find(key);
    if (it != blocks_.end()) return it->second;
    std::vector<uint32_t> words(size / 4);
    std::memcpy(words.data(), code, words.size() * 4);
    uint32_t total = 0;
    for (const InsnCycles &c : classify(words.data(), words.size()))
        total += estimated_cycles(c, area, MemoryArea::Sdram);
    blocks_.emplace(key, total);
    return total;
}

}  // namespace sim
