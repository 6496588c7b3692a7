/*
 * Stores the LCD registers and, on request, decodes guest memory into one level byte per panel
 * pixel. Register writes draw nothing by themselves: picture() takes mode, size and addresses from
 * regs_, fetches the frame through read_frame() and unpacks it into picture_. The registers and
 * frame bytes of the last full decode are kept, so an unchanged screen is returned without
 * unpacking it again. A display that is off, unclocked or in an unsupported mode gives a dark
 * panel.
 */
#include "lcd.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace sim {

namespace {
constexpr uint32_t kBankBytes = 1u << LcdController::kBankAddressShift;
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
    if (offset == LCDCON1) value &= ~LCDCON1_LINECNT.mask();
    regs_[offset / 4] = value;
}

// ---- the panel ------------------------------------------------------------

bool LcdController::enabled() const
{
    return (regs_[LCDCON1 / 4] & LCDCON1_ENVID) && host().clock_on(kClockBit);
}

// Fills the scratch buffer frame_ and tells whether all of it could be read. The caller must pass
// start below kBankBytes, or the subtraction below wraps round. A longer frame that starts 100
// bytes before the bank's end takes 100 bytes there and the rest from the bank's beginning.
bool LcdController::read_frame(uint32_t bank, uint32_t start, uint32_t bytes) const
{
    frame_.resize(bytes);
    if (!read_memory) return false;
    // LCDBASEU and LCDBASEL wrap within their bank: at most two pieces.
    const uint32_t first = std::min(bytes, kBankBytes - start);
    return read_memory(bank | start, frame_.data(), first) &&
           (first == bytes || read_memory(bank, frame_.data() + first, bytes - first));
}

// The reference is to picture_, which later calls overwrite, so a caller that wants to keep a
// picture must copy it.
const std::vector<uint8_t> &LcdController::picture() const
{
    const bool on = enabled();
    // A dark panel stays dark whatever memory holds.
    if (!on) {
        // If the last call also found the display off, picture_ is dark already and is not filled
        // again.
        if (!have_picture_ || picture_enabled_) picture_.assign(kPanelWidth * kPanelHeight, kDark);
        have_picture_ = true;
        picture_enabled_ = false;
        picture_frame_.clear();
        return picture_;
    }
    std::vector<uint8_t> &panel = picture_;
    auto dark = [&]() -> const std::vector<uint8_t> & {
        panel.assign(kPanelWidth * kPanelHeight, kDark);
        have_picture_ = picture_enabled_ = true;
        picture_frame_.clear();
        return panel;
    };

    const uint32_t con1 = regs_[LCDCON1 / 4], con2 = regs_[LCDCON2 / 4];
    const uint32_t sa1 = regs_[LCDSADDR1 / 4], sa2 = regs_[LCDSADDR2 / 4], sa3 = regs_[LCDSADDR3 / 4];

    unsigned bpp = 0;
    switch (LCDSADDR1_MODESEL.get(sa1)) {
    case MODESEL_MONO: bpp = 1; break;
    case MODESEL_GREY4:
        bpp = 2;
        guest_error("4-level grey mode: BLUELUT not modelled, levels scaled linearly");
        break;
    case MODESEL_GREY16: bpp = 4; break;
    case MODESEL_COLOUR: guest_error("colour mode (MODESEL 3) not modelled: panel dark"); return dark();
    }

    unsigned pixels_per_vclk = 0;
    switch (LCDCON1_DISMODE.get(con1)) {
    case DISMODE_SINGLE_4: pixels_per_vclk = 4; break;
    case DISMODE_SINGLE_8: pixels_per_vclk = 8; break;
    case DISMODE_DUAL_4: guest_error("dual-scan display mode not modelled: panel dark"); return dark();
    default: guest_error("DISMODE 3 not modelled: panel dark"); return dark();
    }
    if (con1 & (LCDCON1_INVCLK | LCDCON1_INVLINE | LCDCON1_INVFRAME))
        guest_error("INVCLK, INVLINE, INVFRAME not modelled");
    if (sa2 & LCDSADDR2_MVAL.mask()) guest_error("MVAL not modelled");

    // HOZVAL is one less than the clocks in a line: at 4 pixels a clock, 79 gives 80 x 4 = 320,
    // and at 8 pixels 39 does.
    const unsigned width = (LCDCON2_HOZVAL.get(con2) + 1) * pixels_per_vclk;
    const unsigned lines = LCDCON2_LINEVAL.get(con2) + 1;
    if (width != kPanelWidth || lines != kPanelHeight)
        guest_error("LCDCON2 gives " + std::to_string(width) + "x" + std::to_string(lines) +
                    " pixels on the 320x240 panel");

    const uint32_t bank = LCDSADDR1_LCDBANK.get(sa1) << kBankAddressShift;
    const uint32_t start = LCDSADDR1_LCDBASEU.get(sa1) << 1;
    const uint32_t end = LCDSADDR2_LCDBASEL.get(sa2) << 1;
    // The address fields count half-words, hence the shifts above. The mask keeps the length right
    // when the frame wraps past the bank's end and end is below start. A 320x240 frame at 4 bits a
    // pixel with OFFSIZE 0 has 80 x 2 x 240 = 38400 bytes.
    const uint32_t frame_bytes = (end - start) & (kBankBytes - 1);
    const uint32_t page = LCDSADDR3_PAGEWIDTH.get(sa3);
    const uint32_t stride = page + LCDSADDR3_OFFSIZE.get(sa3);  // half-words
    if (page == 0) {
        guest_error("PAGEWIDTH 0: panel dark");
        return dark();
    }
    if (frame_bytes != stride * 2 * lines)
        guest_error("LCDBASEL " + hex(end) + " is not the end of " + std::to_string(lines) +
                    " lines from LCDBASEU " + hex(start));

    // The whole frame in one read: the same bytes under the same registers
    // make the same picture again.
    const bool whole = read_frame(bank, start & (kBankBytes - 1), frame_bytes);
    // Memory is fetched before this test because the guest can draw without touching a register;
    // only the unpacking is saved. An empty picture_frame_ means that there is no frame to compare
    // with.
    if (whole && have_picture_ && picture_enabled_ && !picture_frame_.empty() &&
        regs_ == picture_regs_ && frame_ == picture_frame_)
        return panel;

    panel.assign(kPanelWidth * kPanelHeight, kDark);
    const unsigned per_half = 16 / bpp;
    const unsigned max_level = (1u << bpp) - 1;
    const bool swap = sa2 & LCDSADDR2_BSWP;
    const bool invert = con1 & LCDCON1_INVVD;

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
            // Both values are even, so whenever offset is inside the frame, offset + 1 is too.
            if (offset >= frame_bytes) continue;  // past the frame end: dark
            uint8_t b[2];
            if (whole) {
                b[0] = frame_[offset];
                b[1] = frame_[offset + 1];
            } else {
                // Part of the frame lies outside memory: half-word by half-word.
                uint32_t addr = bank | ((start + offset) & (kBankBytes - 1));
                // A pixel that cannot be read keeps the kDark filled in before the loop, and the
                // readable part of the frame still shows.
                if (!read_memory || !read_memory(addr, b, 2)) {
                    guest_error("frame buffer at " + hex(addr) + " is outside memory: shown dark");
                    continue;
                }
            }
            uint32_t hw = swap ? (b[0] << 8 | b[1]) : (b[1] << 8 | b[0]);
            // The leftmost pixel sits in the top bits. At 4 bits a pixel, x = 5 is the second
            // pixel of half-word 1, so the shift is 8. Bytes 0x12 and 0x34 make 0x3412 and level
            // 4, or with the swap 0x1234 and level 2.
            unsigned shift = 16 - bpp * (x % per_half + 1);
            unsigned v = (hw >> shift) & max_level;
            if (invert) v = max_level - v;
            // Stretches each depth to 0-15: level 2 of 3 becomes 10, and level 1 of a 1-bit pixel
            // becomes 15.
            panel[y * kPanelWidth + x] = static_cast<uint8_t>(v * 15 / max_level);
        }
    have_picture_ = picture_enabled_ = true;
    picture_regs_ = regs_;
    // The swap saves a copy, and read_frame() resizes the buffer it gets in return. A frame that
    // could not be read whole is not kept, so the next call decodes it again.
    if (whole) picture_frame_.swap(frame_);
    else picture_frame_.clear();
    return panel;
}

// ---- reset ----------------------------------------------------------------

void LcdController::reset() { regs_.fill(0); }

// ---- saved state ----------------------------------------------------------

template <class V> void LcdController::visit_state(V &v) { v("regs", regs_); }

void LcdController::save(StateWriter &out) const { save_state(*this, out); }

// The kept picture needs no clearing here: picture() checks it against the loaded registers and
// the current memory before using it again.
bool LcdController::load(StateReader &in) { return load_state(*this, in); }

}  // namespace sim
