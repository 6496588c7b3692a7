// The processor modes' stacks and the exception handler table as the
// board's boot code sets them up, read from the boot image's symbols.
#pragma once

#include <cstdint>

#include "elf_image.h"
#include "evaluation_board.h"

namespace sim::kiosk {

struct BootLayout {
    // Each mode's initial stack pointer. User and system mode share one.
    uint32_t usr_stack_top, svc_stack_top, und_stack_top, abt_stack_top, irq_stack_top, fiq_stack_top;
    // The RAM table the boot code forwards every exception and interrupt
    // source through, [begin, end).
    uint32_t isr_table, isr_table_end;

    // The stack top of a processor mode (CPSR bits 4-0); 0 for none.
    uint32_t stack_top(uint32_t mode) const;
    // The highest of the stack tops: the stacks' area ends there.
    uint32_t stacks_end() const;

    // Throws std::runtime_error naming a missing symbol.
    static BootLayout read(const ElfImage &boot);
};

inline BootLayout boot_layout(const Board &m) { return BootLayout::read(m.boot_image()); }

}  // namespace sim::kiosk
