#include "lcd.h"

#include <cstdio>

namespace sim {

namespace {


// ---- register map ---------------------------------------------------------

constexpr uint32_t kEnvid = 1u << 0;                  // LCDCON1: video output on
constexpr uint32_t kInvvd = 1u << 1;                  // LCDCON1: video data inverted
constexpr uint32_t kUnmodelledInversions = 0x7u << 2; // LCDCON1: INVFRAME, INVLINE, INVCLK
constexpr unsigned kDismodeShift = 5;                 // LCDCON1 [6:5]
constexpr uint32_t kLinecnt = 0x3FFu << 22;           // LCDCON1 [31:22], read-only
constexpr unsigned kHozvalShift = 10;                 // LCDCON2 [20:10]
constexpr uint32_t kHozvalMask = 0x7FF;
constexpr uint32_t kLinevalMask = 0x3FF;              // LCDCON2 [9:0]
constexpr unsigned kModeselShift = 27;                // LCDSADDR1 [28:27]
constexpr unsigned kBankShift = 21;                   // LCDSADDR1 [26:21] = address [27:22]
constexpr uint32_t kBankMask = 0x3F;
constexpr uint32_t kBaseMask = 0x1FFFFF;              // LCDBASEU, LCDBASEL: address [21:1]
constexpr uint32_t kBswp = 1u << 29;                  // LCDSADDR2
constexpr uint32_t kMvalMask = 0xFFu << 21;           // LCDSADDR2 [28:21]
constexpr uint32_t kPagewidthMask = 0x1FF;            // LCDSADDR3 [8:0]
constexpr unsigned kOffsizeShift = 9;                 // LCDSADDR3 [19:9]
constexpr uint32_t kOffsizeMask = 0x7FF;
constexpr unsigned kBankAddressShift = 22;
constexpr uint32_t kBankBytes = 1u << kBankAddressShift;  // 4 MB: addresses wrap inside it

enum Dismode : uint32_t { kDualScan4 = 0, kSingleScan4 = 1, kSingleScan8 = 2 };
enum Modesel : uint32_t { kMono = 0, kGrey4 = 1, kGrey16 = 2, kColour = 3 };

}  // namespace

LcdController::LcdController(DeviceHost &host) : Device(host, "LCD", kBase, kSize) { reset(); }

// ---- read -----------------------------------------------------------------

uint32_t LcdController::read(uint32_t offset, unsigned width)
{
    if (!host().clock_on(kClockBit)) {
        guest_error("access while the LCD clock is off");
        return 0;
    }
    if (width != 4 || offset % 4) {
        guest_error("narrow or unaligned read at " + hex(offset) + " ignored");
        return 0;
    }
    return regs_[offset / 4];
}

// ---- write ----------------------------------------------------------------

void LcdController::write(uint32_t offset, uint32_t value, unsigned width)
{
    if (!host().clock_on(kClockBit)) {
        guest_error("write while the LCD clock is off: ignored");
        return;
    }
    if (width != 4 || offset % 4) {
        guest_error("narrow or unaligned write at " + hex(offset) + " ignored");
        return;
    }
    if (offset == LCDCON1) value &= ~kLinecnt;
    regs_[offset / 4] = value;
}

// ---- the panel ------------------------------------------------------------

bool LcdController::enabled() const
{
    return (regs_[LCDCON1 / 4] & kEnvid) && host().clock_on(kClockBit);
}

std::vector<uint8_t> LcdController::grey() const
{
    std::vector<uint8_t> panel(kPanelWidth * kPanelHeight, kDark);
    if (!enabled()) return panel;

    const uint32_t con1 = regs_[LCDCON1 / 4], con2 = regs_[LCDCON2 / 4];
    const uint32_t sa1 = regs_[LCDSADDR1 / 4], sa2 = regs_[LCDSADDR2 / 4], sa3 = regs_[LCDSADDR3 / 4];

    unsigned bpp = 0;
    switch ((sa1 >> kModeselShift) & 3) {
    case kMono: bpp = 1; break;
    case kGrey4:
        bpp = 2;
        guest_error("4-level grey mode: BLUELUT not modelled, levels scaled linearly");
        break;
    case kGrey16: bpp = 4; break;
    case kColour: guest_error("colour mode (MODESEL 3) not modelled: panel dark"); return panel;
    }

    unsigned pixels_per_vclk = 0;
    switch ((con1 >> kDismodeShift) & 3) {
    case kSingleScan4: pixels_per_vclk = 4; break;
    case kSingleScan8: pixels_per_vclk = 8; break;
    case kDualScan4: guest_error("dual-scan display mode not modelled: panel dark"); return panel;
    default: guest_error("DISMODE 3 not modelled: panel dark"); return panel;
    }
    if (con1 & kUnmodelledInversions) guest_error("INVCLK, INVLINE, INVFRAME not modelled");
    if (sa2 & kMvalMask) guest_error("MVAL not modelled");

    const unsigned width = (((con2 >> kHozvalShift) & kHozvalMask) + 1) * pixels_per_vclk;
    const unsigned lines = (con2 & kLinevalMask) + 1;
    if (width != kPanelWidth || lines != kPanelHeight)
        guest_error("LCDCON2 gives " + std::to_string(width) + "x" + std::to_string(lines) +
                    " pixels on the 320x240 panel");

    const uint32_t bank = ((sa1 >> kBankShift) & kBankMask) << kBankAddressShift;
    const uint32_t start = (sa1 & kBaseMask) << 1;
    const uint32_t end = (sa2 & kBaseMask) << 1;
    const uint32_t frame_bytes = (end - start) & (kBankBytes - 1);
    const uint32_t page = sa3 & kPagewidthMask;
    const uint32_t stride = page + ((sa3 >> kOffsizeShift) & kOffsizeMask);  // half-words
    if (page == 0) {
        guest_error("PAGEWIDTH 0: panel dark");
        return panel;
    }
    if (frame_bytes != stride * 2 * lines)
        guest_error("LCDBASEL " + hex(end) + " is not the end of " + std::to_string(lines) +
                    " lines from LCDBASEU " + hex(start));

    const unsigned per_half = 16 / bpp;
    const unsigned max_level = (1u << bpp) - 1;
    const bool swap = sa2 & kBswp;
    const bool invert = con1 & kInvvd;

    // Line y of the panel shows the PAGEWIDTH half-words that start
    // y x (PAGEWIDTH + OFFSIZE) half-words into the frame; a line longer than
    // its page stays dark at its end, the frame ends at LCDBASEL.
    const unsigned shown_w = width < kPanelWidth ? width : kPanelWidth;
    const unsigned shown_h = lines < kPanelHeight ? lines : kPanelHeight;
    for (unsigned y = 0; y < shown_h; ++y)
        for (unsigned x = 0; x < shown_w; ++x) {
            uint32_t half = x / per_half;
            if (half >= page) continue;
            uint32_t offset = (y * stride + half) * 2;
            if (offset >= frame_bytes) continue;  // past the frame end: dark
            uint32_t addr = bank | ((start + offset) & (kBankBytes - 1));
            uint8_t b[2];
            if (!read_memory || !read_memory(addr, b, 2)) {
                guest_error("frame buffer at " + hex(addr) + " is outside memory: shown dark");
                continue;
            }
            uint32_t hw = swap ? (b[0] << 8 | b[1]) : (b[1] << 8 | b[0]);
            unsigned shift = 16 - bpp * (x % per_half + 1);
            unsigned v = (hw >> shift) & max_level;
            if (invert) v = max_level - v;
            panel[y * kPanelWidth + x] = static_cast<uint8_t>(v * 15 / max_level);
        }
    return panel;
}

// ---- reset ----------------------------------------------------------------

void LcdController::reset() { regs_.fill(0); }

// ---- saved state ----------------------------------------------------------

void LcdController::save(StateWriter &out) const { out.put(regs_); }

bool LcdController::load(StateReader &in)
{
    in.get(regs_);
    return in.ok;
}

}  // namespace sim
