/*
 * Looks up the boot image's symbols once and then answers from the copied addresses, without the
 * image: which stack top belongs to a processor mode, and where the highest stack ends.
 */
#include "boot_layout.h"

#include <algorithm>
#include <stdexcept>

namespace sim::kiosk {

BootLayout BootLayout::read(const ElfImage &boot)
{
    auto sym = [&](const char *name) {
        std::optional<uint32_t> a = boot.symbol(name);
        if (!a) throw std::runtime_error(boot.path() + ": the boot code has no symbol " + name);
        return *a;
    };
    // The values go in by position, so their order must be that of the struct's fields; all are
    // uint32_t, and a swapped pair would still compile.
    return BootLayout{sym("boot_usr_stack_top"), sym("boot_svc_stack_top"), sym("boot_und_stack_top"),
                      sym("boot_abt_stack_top"), sym("boot_irq_stack_top"), sym("boot_fiq_stack_top"),
                      sym("boot_isr_table"),     sym("boot_isr_table_end")};
}

uint32_t BootLayout::stack_top(uint32_t mode) const
{
    switch (mode) {
    case arm::kModeUsr:
    case arm::kModeSys: return usr_stack_top;
    case arm::kModeSvc: return svc_stack_top;
    case arm::kModeUnd: return und_stack_top;
    case arm::kModeAbt: return abt_stack_top;
    case arm::kModeIrq: return irq_stack_top;
    case arm::kModeFiq: return fiq_stack_top;
    default: return 0;
    }
}

uint32_t BootLayout::stacks_end() const
{
    // Taking the maximum of all six makes no assumption about the order of the stacks in memory.
    return std::max({usr_stack_top, svc_stack_top, und_stack_top, abt_stack_top, irq_stack_top, fiq_stack_top});
}

}  // namespace sim::kiosk
