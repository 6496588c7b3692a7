// Harness calls into the image: a firmware function or an interrupt handler
// run on the board as it stands, returning to the boot code's return trap.
#include <unicorn/unicorn.h>

#include <stdexcept>

#include "core.h"

namespace sim {

namespace {

// The core's registers of every mode, put back when the call is over.
class SavedRegisters {
public:
    explicit SavedRegisters(uc_engine *uc) : uc_(uc)
    {
        if (uc_context_alloc(uc_, &ctx_) != UC_ERR_OK || uc_context_save(uc_, ctx_) != UC_ERR_OK) {
            if (ctx_) uc_context_free(ctx_);
            throw std::runtime_error("unicorn: context save");
        }
    }
    ~SavedRegisters() { uc_context_free(ctx_); }
    SavedRegisters(const SavedRegisters &) = delete;
    SavedRegisters &operator=(const SavedRegisters &) = delete;
    void put_back() { uc_context_restore(uc_, ctx_); }

private:
    uc_engine *uc_;
    uc_context *ctx_ = nullptr;
};

}  // namespace

uint32_t Core::call(uint32_t addr, std::initializer_list<uint32_t> args, vtime timeout, bool *ok,
                    bool keep_state)
{
    if (args.size() > 4) throw std::invalid_argument("call: at most four arguments");
    std::unique_ptr<SavedRegisters> saved;
    if (!keep_state) saved = std::make_unique<SavedRegisters>(uc_);
    const bool was_idling = state_.idling;
    state_.idling = false;
    ++calls_;
    uint32_t sp = reg(UC_ARM_REG_SP);
    const Region *stack = region_of(sp - 256, 256);
    if (!stack || !stack->writable) sp = call_stack_;
    sp = (sp - 64) & ~7u;  // leave what the interrupted code had below sp alone
    set_reg(UC_ARM_REG_SP, sp);
    int r = UC_ARM_REG_R0;
    for (uint32_t a : args) set_reg(r++, a);
    set_reg(UC_ARM_REG_LR, return_trap_);
    set_reg(UC_ARM_REG_CPSR, cpsr() & ~arm::kCpsrT);
    set_reg(UC_ARM_REG_PC, addr);

    const StopReason why = run_until(state_.now + timeout);
    --calls_;
    const bool fine = why == StopReason::Returned;
    const uint32_t result = reg(UC_ARM_REG_R0);
    if (ok) *ok = fine;
    if (!fine && state_.fault.empty())
        log_("call to " + (symbols_.describe ? symbols_.describe(addr) : std::string()) +
             " did not return (" + to_string(why) + ") at " + where(pc()));
    if (saved) {
        if (state_.fault.empty()) saved->put_back();
        state_.idling = was_idling;
    }
    return result;
}

bool Core::call_isr(uint32_t addr, vtime timeout)
{
    SavedRegisters saved(uc_);
    const bool was_idling = state_.idling;
    state_.idling = false;
    // As if the interrupt had come just before the harness's return trap.
    set_reg(UC_ARM_REG_PC, return_trap_);
    enter_exception(arm::kModeIrq, addr, return_trap_ + 4, false);
    ++calls_;
    const StopReason why = run_until(state_.now + timeout);
    --calls_;
    const bool fine = why == StopReason::Returned;
    if (!fine && state_.fault.empty())
        log_("interrupt handler " + (symbols_.describe ? symbols_.describe(addr) : std::string()) +
             " did not return (" + to_string(why) + ") at " + where(pc()));
    if (state_.fault.empty()) saved.put_back();
    state_.idling = was_idling;
    return fine;
}

}  // namespace sim
