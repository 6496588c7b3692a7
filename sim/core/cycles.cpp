#include "cycles.h"

#include <capstone/capstone.h>

#include <cstring>
#include <stdexcept>

#include "machine.h"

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

bool is_pc(const cs_arm_op &op) { return op.type == ARM_OP_REG && op.reg == ARM_REG_PC; }

bool register_shift(const cs_arm &a)
{
    for (int i = 0; i < a.op_count; ++i) {
        arm_shifter t = a.operands[i].shift.type;
        if (t == ARM_SFT_ASR_REG || t == ARM_SFT_LSL_REG || t == ARM_SFT_LSR_REG ||
            t == ARM_SFT_ROR_REG || t == ARM_SFT_RRX_REG)
            return true;
    }
    return false;
}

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

InsnCycles cycles_of(const cs_insn &insn)
{
    const cs_arm &a = insn.detail->arm;
    uint32_t word = 0;
    std::memcpy(&word, insn.bytes, 4);
    // The disassembler shows a single-register LDR/STR on sp with write-back
    // as POP/PUSH; the core executes it as the single transfer it is.
    bool single = (word & 0x0C000000) == 0x04000000;
    if (single && insn.id == ARM_INS_POP)
        return is_pc(a.operands[0]) ? make(InsnClass::Load, 2, 1, 0, 1, 1)
                                    : make(InsnClass::Load, 1, 0, 0, 1, 1);
    if (single && insn.id == ARM_INS_PUSH) return make(InsnClass::Store, 0, 1, 0, 1, 0);
    switch (insn.id) {
    case ARM_INS_B: case ARM_INS_BL: case ARM_INS_BX:
        return make(InsnClass::Branch, 2, 1, 0, 0, 0);
    case ARM_INS_LDR: case ARM_INS_LDRB: case ARM_INS_LDRH: case ARM_INS_LDRSB:
    case ARM_INS_LDRSH: case ARM_INS_LDRT: case ARM_INS_LDRBT:
        if (a.op_count > 0 && is_pc(a.operands[0]))
            return make(InsnClass::Load, 2, 1, 0, 1, 1);
        return make(InsnClass::Load, 1, 0, 0, 1, 1);
    case ARM_INS_STR: case ARM_INS_STRB: case ARM_INS_STRH: case ARM_INS_STRT:
    case ARM_INS_STRBT:
        return make(InsnClass::Store, 0, 1, 0, 1, 0);
    case ARM_INS_LDM: case ARM_INS_LDMDA: case ARM_INS_LDMDB: case ARM_INS_LDMIB:
    case ARM_INS_POP: {
        int first = insn.id == ARM_INS_POP ? 0 : 1;  // after the base register
        int n = a.op_count - first;
        bool pc = false;
        for (int i = first; i < a.op_count; ++i) pc = pc || is_pc(a.operands[i]);
        if (n < 1) n = 1;
        auto ds = static_cast<uint8_t>(n - 1);
        return pc ? make(InsnClass::LoadMultiple, 2, 1, ds, 1, 1)
                  : make(InsnClass::LoadMultiple, 1, 0, ds, 1, 1);
    }
    case ARM_INS_STM: case ARM_INS_STMDA: case ARM_INS_STMDB: case ARM_INS_STMIB:
    case ARM_INS_PUSH: {
        int n = a.op_count - (insn.id == ARM_INS_PUSH ? 0 : 1);
        if (n < 1) n = 1;
        return make(InsnClass::StoreMultiple, 0, 1, static_cast<uint8_t>(n - 1), 1, 0);
    }
    case ARM_INS_MUL:
        return make(InsnClass::Multiply, 1, 0, 0, 0, kMultiplierCycles);
    case ARM_INS_MLA:
        return make(InsnClass::Multiply, 1, 0, 0, 0, kMultiplierCycles + 1);
    case ARM_INS_UMULL: case ARM_INS_SMULL:
        return make(InsnClass::MultiplyLong, 1, 0, 0, 0, kMultiplierCycles + 1);
    case ARM_INS_UMLAL: case ARM_INS_SMLAL:
        return make(InsnClass::MultiplyLong, 1, 0, 0, 0, kMultiplierCycles + 2);
    case ARM_INS_SWP: case ARM_INS_SWPB:
        return make(InsnClass::Swap, 1, 0, 0, 2, 1);
    case ARM_INS_SVC:
        return make(InsnClass::SoftwareInterrupt, 2, 1, 0, 0, 0);
    case ARM_INS_MRS: case ARM_INS_MSR:
        return make(InsnClass::StatusMove, 1, 0, 0, 0, 0);
    default:
        break;
    }
    // Data processing. The disassembler shows a MOV with a register-specified
    // shift as LSL/LSR/ASR/ROR with three registers.
    bool reg_shift = register_shift(a);
    if ((insn.id == ARM_INS_LSL || insn.id == ARM_INS_LSR || insn.id == ARM_INS_ASR ||
         insn.id == ARM_INS_ROR) &&
        a.op_count == 3 && a.operands[2].type == ARM_OP_REG)
        reg_shift = true;
    bool compare = insn.id == ARM_INS_CMP || insn.id == ARM_INS_CMN || insn.id == ARM_INS_TST ||
                   insn.id == ARM_INS_TEQ;
    bool writes_pc = !compare && a.op_count > 0 && is_pc(a.operands[0]);
    return make(InsnClass::DataProcessing, writes_pc ? 2 : 1, writes_pc ? 1 : 0, 0, 0,
                reg_shift ? 1 : 0);
}

// ARMv4T has no coprocessor on this chip and none of the later
// architectures' instructions; the disassembler knows them, the core does not.
bool executable_on_armv4t(const cs_insn &insn)
{
    switch (insn.id) {
    case ARM_INS_CDP: case ARM_INS_LDC: case ARM_INS_STC: case ARM_INS_MCR: case ARM_INS_MRC:
    case ARM_INS_MCRR: case ARM_INS_MRRC: case ARM_INS_BLX: case ARM_INS_CLZ:
    case ARM_INS_LDRD: case ARM_INS_STRD:
        return false;
    default:
        return true;
    }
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

MemoryArea area_of(uint32_t addr)
{
    if (addr < kFlashBase + kFlashSize) return MemoryArea::Flash;
    if (addr >= kSfrBase && addr - kSfrBase < kSfrSize) return MemoryArea::Registers;
    return MemoryArea::Sdram;
}

uint32_t estimated_cycles(const InsnCycles &c, MemoryArea code, MemoryArea data)
{
    const WaitStates &f = kWaits[static_cast<int>(code)], &d = kWaits[static_cast<int>(data)];
    return c.fetch_s * (1u + f.s) + c.fetch_n * (1u + f.n) + c.data_s * (1u + d.s) +
           c.data_n * (1u + d.n) + c.internal;
}

CycleEstimator::CycleEstimator()
{
    csh h = 0;
    if (cs_open(CS_ARCH_ARM, CS_MODE_ARM, &h) != CS_ERR_OK)
        throw std::runtime_error("capstone: cannot open the ARM disassembler");
    cs_option(h, CS_OPT_DETAIL, CS_OPT_ON);
    handle_ = h;
}

CycleEstimator::~CycleEstimator()
{
    csh h = handle_;
    cs_close(&h);
}

std::vector<InsnCycles> CycleEstimator::classify(const uint32_t *words, size_t count,
                                                 uint32_t addr) const
{
    std::vector<InsnCycles> out;
    out.reserve(count);
    cs_insn *insn = cs_malloc(handle_);
    for (size_t k = 0; k < count; ++k) {
        const auto *code = reinterpret_cast<const uint8_t *>(words + k);
        size_t left = 4;
        uint64_t at = addr + 4 * k;
        if (cs_disasm_iter(handle_, &code, &left, &at, insn) && executable_on_armv4t(*insn))
            out.push_back(cycles_of(*insn));
        else
            out.push_back(make(InsnClass::Undefined, 2, 1, 0, 0, 0));
    }
    cs_free(insn, 1);
    return out;
}

uint32_t CycleEstimator::block(uint32_t addr, uint32_t size, const uint8_t *code)
{
    uint64_t key = (static_cast<uint64_t>(size) << 32) | addr;
    auto it = blocks_.find(key);
    if (it != blocks_.end()) return it->second;
    std::vector<uint32_t> words(size / 4);
    std::memcpy(words.data(), code, words.size() * 4);
    uint32_t total = 0;
    MemoryArea area = area_of(addr);
    for (const InsnCycles &c : classify(words.data(), words.size(), addr))
        total += estimated_cycles(c, area, MemoryArea::Sdram);
    blocks_.emplace(key, total);
    return total;
}

}  // namespace sim
