/*
 * Decodes a block word by word up to the first hit, ignoring a trailing partial word.
 */
#include "arm.h"

#include <cstring>

namespace sim::arm {

bool block_may_store_or_trap(const uint8_t *code, uint32_t size)
{
    for (uint32_t i = 0; i + 4 <= size; i += 4) {
        uint32_t w;
        std::memcpy(&w, code + i, 4);
        if (may_store_or_trap(decode(w))) return true;
    }
    return false;
}

}  // namespace sim::arm
