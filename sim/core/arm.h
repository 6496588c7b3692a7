// The ARMv4T instruction set as the emulator needs to know it: the processor
// modes and status bits, and one decoder of ARM-state instruction words that
// every user shares (the polling-loop skipper asks whether a block may store,
// the core finds which instruction of a block made a data abort, the cycle
// estimate classifies instructions). Pure functions of the instruction word.
//
// Only ARM state is decoded: the image runs in ARM state throughout. Words
// that the ARM7TDMI does not execute (coprocessor instructions, the later
// architectures' additions, the unconditional space) decode as Undefined or
// Coprocessor, as the core would trap them.
#pragma once

#include <cstdint>

namespace sim::arm {

// Processor modes (CPSR bits 4-0) and the status bits the board uses.
constexpr uint32_t kModeMask = 0x1F;
constexpr uint32_t kModeUsr = 0x10, kModeFiq = 0x11, kModeIrq = 0x12, kModeSvc = 0x13,
                   kModeAbt = 0x17, kModeUnd = 0x1B, kModeSys = 0x1F;
constexpr uint32_t kCpsrI = 1u << 7, kCpsrF = 1u << 6, kCpsrT = 1u << 5;

// Exception vectors, at the bottom of the address space.
constexpr uint32_t kVectorReset = 0x00, kVectorUndef = 0x04, kVectorSwi = 0x08,
                   kVectorPabort = 0x0C, kVectorDabort = 0x10, kVectorIrq = 0x18,
                   kVectorFiq = 0x1C;

enum class Op : uint8_t {
    DataProcessing,  // ALU operations, MOV/MVN, compares
    Load,            // LDR, LDRB, LDRH, LDRSB, LDRSH, LDRT, LDRBT
    Store,           // STR, STRB, STRH, STRT, STRBT
    LoadMultiple,    // LDM
    StoreMultiple,   // STM
    Branch,          // B, BL
    BranchExchange,  // BX
    Multiply,        // MUL, MLA
    MultiplyLong,    // UMULL, UMLAL, SMULL, SMLAL
    Swap,            // SWP, SWPB
    SoftwareInterrupt,
    StatusMove,      // MRS, MSR
    Coprocessor,     // CDP, LDC, STC, MCR, MRC: no coprocessor on this chip
    Undefined,
};

// Shift of a data-processing or single-transfer register operand.
enum class Shift : uint8_t { Lsl, Lsr, Asr, Ror };

struct Insn {
    Op op = Op::Undefined;
    uint8_t cond = 0xE;
    uint8_t rd = 0, rn = 0, rm = 0;  // rd: destination (RdLo of a long multiply)
    bool writes_pc = false;          // PC is written: a data-processing rd, a load's rt, LDM's list
    bool register_shift = false;     // data processing: operand 2 shifted by a register
    bool accumulate = false;         // MLA, UMLAL, SMLAL
    // Transfers (Load, Store, the multiples, Swap).
    bool pre = false, up = false, writeback = false;
    uint8_t size = 4;                // bytes of a single transfer
    bool offset_is_register = false; // single transfers: rm (shifted) rather than offset
    uint32_t offset = 0;             // immediate offset
    Shift shift = Shift::Lsl;
    uint8_t shift_amount = 0;        // immediate shift of rm
    uint16_t registers = 0;          // LDM/STM register list
};

constexpr Insn decode(uint32_t w)
{
    Insn i;
    i.cond = static_cast<uint8_t>(w >> 28);
    i.rn = static_cast<uint8_t>((w >> 16) & 0xF);
    i.rd = static_cast<uint8_t>((w >> 12) & 0xF);
    i.rm = static_cast<uint8_t>(w & 0xF);
    const bool load = (w >> 20) & 1;
    i.pre = (w >> 24) & 1;
    i.up = (w >> 23) & 1;
    i.writeback = (w >> 21) & 1;
    if (i.cond == 0xF) return i;  // the unconditional space: later architectures only

    switch ((w >> 25) & 7) {
    case 0:
        if ((w & 0x0FFFFFF0) == 0x012FFF10) {
            i.op = Op::BranchExchange;
            i.writes_pc = true;
            return i;
        }
        if ((w & 0x90) == 0x90) {
            if ((w & 0x0FC000F0) == 0x00000090) {
                i.op = Op::Multiply;
                i.rd = static_cast<uint8_t>((w >> 16) & 0xF);
                i.accumulate = (w >> 21) & 1;
                return i;
            }
            if ((w & 0x0F8000F0) == 0x00800090) {
                i.op = Op::MultiplyLong;
                i.accumulate = (w >> 21) & 1;
                return i;
            }
            if ((w & 0x0FB00FF0) == 0x01000090) {
                i.op = Op::Swap;
                i.size = (w >> 22) & 1 ? 1 : 4;
                i.pre = true;
                return i;
            }
            const unsigned sh = (w >> 5) & 3;
            if (sh == 0) return i;  // the rest of the multiply space
            if (!load && sh != 1) return i;  // LDRD/STRD: not on this core
            i.op = load ? Op::Load : Op::Store;
            i.size = sh == 1 ? 2 : (sh == 2 ? 1 : 2);
            i.writes_pc = load && i.rd == 15;
            if ((w >> 22) & 1) {
                i.offset = ((w >> 4) & 0xF0) | (w & 0xF);
            } else {
                i.offset_is_register = true;
            }
            return i;
        }
        if ((w & 0x0FBF0FFF) == 0x010F0000 || (w & 0x0FB0FFF0) == 0x0120F000) {
            i.op = Op::StatusMove;  // MRS; MSR from a register
            return i;
        }
        if ((w & 0x01900000) == 0x01000000) return i;  // compares without S: other encodings
        i.op = Op::DataProcessing;
        i.register_shift = (w >> 4) & 1;
        break;
    case 1:
        if ((w & 0x0FB0F000) == 0x0320F000) {
            i.op = Op::StatusMove;  // MSR from an immediate
            return i;
        }
        if ((w & 0x01900000) == 0x01000000) return i;
        i.op = Op::DataProcessing;
        break;
    case 3:
        if (w & 0x10) return i;  // media space: undefined on ARMv4T
        [[fallthrough]];
    case 2:
        i.op = load ? Op::Load : Op::Store;
        i.size = (w >> 22) & 1 ? 1 : 4;
        i.writes_pc = load && i.rd == 15;
        if (w & (1u << 25)) {
            i.offset_is_register = true;
            i.shift = static_cast<Shift>((w >> 5) & 3);
            i.shift_amount = static_cast<uint8_t>((w >> 7) & 0x1F);
        } else {
            i.offset = w & 0xFFF;
        }
        return i;
    case 4:
        i.op = load ? Op::LoadMultiple : Op::StoreMultiple;
        i.registers = static_cast<uint16_t>(w & 0xFFFF);
        i.writes_pc = load && (w & 0x8000);
        return i;
    case 5:
        i.op = Op::Branch;
        i.writes_pc = true;
        return i;
    case 6:
        i.op = Op::Coprocessor;
        return i;
    default:
        i.op = (w >> 24) & 1 ? Op::SoftwareInterrupt : Op::Coprocessor;
        return i;
    }
    // Data processing: opcodes 8-11 (TST, TEQ, CMP, CMN) only set flags.
    const unsigned opcode = (w >> 21) & 0xF;
    i.writes_pc = i.rd == 15 && !(opcode >= 8 && opcode <= 11);
    return i;
}

// Whether the instruction may write memory or leave the plain flow of
// instructions by a trap: any store, swap, coprocessor operation, SWI or
// encoding the core does not define. From the encoding alone, so a store whose
// condition fails still counts.
constexpr bool may_store_or_trap(const Insn &i)
{
    switch (i.op) {
    case Op::Store:
    case Op::StoreMultiple:
    case Op::Swap:
    case Op::SoftwareInterrupt:
    case Op::Coprocessor:
    case Op::Undefined:
        return true;
    default:
        return false;
    }
}

// The same for a block of `size` bytes of ARM code.
bool block_may_store_or_trap(const uint8_t *code, uint32_t size);

// The bytes a transfer may touch, from the registers as they were just before
// it ran (`reg(n)` gives register n; r15 reads as the instruction's address
// plus 8). A multiple is given the whole span its list can cover on either
// side of the base. False for an instruction that transfers nothing.
struct Span {
    uint32_t lo = 0, len = 0;
    bool covers(uint32_t addr) const { return addr - lo < len; }
};
template <class RegFn> bool transfer_span(const Insn &i, uint32_t at, RegFn reg, Span &out)
{
    auto r = [&](unsigned n) -> uint32_t { return n == 15 ? at + 8 : reg(n); };
    const uint32_t base = r(i.rn);
    switch (i.op) {
    case Op::Load:
    case Op::Store: {
        uint32_t off = i.offset;
        if (i.offset_is_register) {
            const uint32_t rm = r(i.rm), n = i.shift_amount;
            switch (i.shift) {
            case Shift::Lsl: off = rm << n; break;
            case Shift::Lsr: off = n ? rm >> n : 0; break;
            case Shift::Asr: off = static_cast<uint32_t>(static_cast<int32_t>(rm) >> (n ? n : 31)); break;
            case Shift::Ror: off = n ? (rm >> n) | (rm << (32 - n)) : rm; break;
            }
        }
        out.lo = i.pre ? (i.up ? base + off : base - off) : base;
        out.len = i.size;
        return true;
    }
    case Op::Swap:
        out.lo = base;
        out.len = 4;
        return true;
    case Op::LoadMultiple:
    case Op::StoreMultiple: {
        const uint32_t n = static_cast<uint32_t>(__builtin_popcount(i.registers));
        out.lo = i.up ? base : base - 4 * n;
        out.len = 4 * n + 4;
        return true;
    }
    default:
        return false;
    }
}

}  // namespace sim::arm
