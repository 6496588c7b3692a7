// The S3CEV40 board's memory map, as the firmware and the boot code see it.
#pragma once

#include <cstdint>

namespace sim {

constexpr uint32_t kFlashBase = 0x00000000;  // boot code, 2 MB
constexpr uint32_t kFlashSize = 2u << 20;
constexpr uint32_t kSdramBase = 0x0C000000;  // 8 MB; the image is loaded at 0x0C100000
constexpr uint32_t kSdramSize = 8u << 20;
constexpr uint32_t kSfrBase = 0x01C00000;    // the chip's special function registers
constexpr uint32_t kSfrSize = 0x00400000;
constexpr uint32_t kExtPage = 0x1000;        // a board device outside the chip (keypad, segments)

// In vectored interrupt mode the interrupt controller sends the core to
// 0x20 + 4 * n for source bit n; the boot code forwards each to its slot.
constexpr uint32_t kVectoredBase = 0x20;

}  // namespace sim
