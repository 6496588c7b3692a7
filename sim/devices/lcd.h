// The S3C44B0X's LCD controller and the board's 320x240 grey panel behind it.
//
// Modelled: the registers (LCDCON1-3, LCDSADDR1-3, the colour tables,
// DITHMODE and the dithering patterns, stored and read back; LINECNT in
// LCDCON1 bits 31-22 reads 0), and the picture the panel shows, scanned from
// emulated memory exactly where the registers point:
// - start address = LCDBANK (LCDSADDR1 bits 26-21, address bits 27-22) and
//   LCDBASEU (bits 20-0, address bits 21-1); the frame ends at LCDBASEL
//   (LCDSADDR2 bits 20-0, address bits 21-1 in the same bank); addresses
//   wrap inside the 4 MB bank as the chip's do;
// - each line is PAGEWIDTH half-words (LCDSADDR3 bits 8-0), followed by
//   OFFSIZE half-words (bits 19-9) that are skipped;
// - the pixels of a half-word are shown from its most significant bits down;
//   the half-word is read little-endian, or with its two bytes swapped when
//   BSWP (LCDSADDR2 bit 29) is set, so that with BSWP the byte at the lower
//   address is shown first, its high nibble leftmost;
// - MODESEL (LCDSADDR1 bits 28-27): 2 is 16 grey levels, 4 bits per pixel,
//   shown as they are (0 white ... 15 black); 0 (1 bit per pixel) and 1
//   (2 bits) are shown scaled to the 16 levels; INVVD (LCDCON1 bit 1) inverts;
// - the panel's line length and line count come from LCDCON2 (HOZVAL,
//   LINEVAL) and DISMODE (LCDCON1 bits 6-5): 4 pixels per VD clock in 4-bit
//   single scan, 8 in 8-bit single scan.
// Line y of the panel shows the PAGEWIDTH half-words found y x (PAGEWIDTH +
// OFFSIZE) half-words after the start; pixels of a line beyond its page stay
// dark, fetched pixels beyond the line are dropped. So a wrong PAGEWIDTH
// shears the picture (and darkens or cuts the line ends), a wrong start
// shifts it, a wrong BSWP swaps the pixel pairs of each half-word and a
// frame end before the last line leaves the rest dark: a wrong register
// value shows as a wrong picture.
//
// Dark panel: with ENVID (LCDCON1 bit 0) clear or the controller's clock off
// (CLKCON bit 6) no frames reach the panel; it shows every pixel at level 15
// (black), and enabled() tells this state apart from a black picture.
//
// Not modelled (logged once when used): colour mode (MODESEL 3), dual-scan
// panels (DISMODE 0) and DISMODE 3 — all three show a dark panel —, the
// grey look-up of the 2-bit mode (BLUELUT), dithering (the panel shows the
// frame buffer's levels exactly; FRC flicker is not simulated), self-refresh
// (LCDCON3), MVAL, the timing fields (CLKVAL, WLH, WDLY, LINEBLANK), MMODE,
// the INVCLK, INVLINE and INVFRAME polarities, and the line counter.
//
// Readings chosen:
// - The picture is taken from memory at the moment grey() is called, as if
//   a whole frame were scanned at once: there is no frame rate and no
//   tearing.
// - A panel size other than 320x240 in LCDCON2 is logged; the picture is
//   drawn into the panel's top-left corner and the rest of it stays dark.
// - Register accesses while the clock is off are ignored (reads 0) and
//   logged, like the chip's other unclocked blocks in this model.
#pragma once
#include <array>
#include <cstddef>
#include <functional>
#include <vector>

#include "device.h"

namespace sim {

class LcdController : public Device {
public:
    enum Reg : uint32_t {
        LCDCON1 = 0x00,
        LCDCON2 = 0x04,
        LCDSADDR1 = 0x08,
        LCDSADDR2 = 0x0C,
        LCDSADDR3 = 0x10,
        REDLUT = 0x14,
        GREENLUT = 0x18,
        BLUELUT = 0x1C,
        DP1_2 = 0x20,
        DP4_7 = 0x24,
        DP3_5 = 0x28,
        DP2_3 = 0x2C,
        DP5_7 = 0x30,
        DP3_4 = 0x34,
        DP4_5 = 0x38,
        DP6_7 = 0x3C,
        LCDCON3 = 0x40,
        DITHMODE = 0x44,
    };
    static constexpr uint32_t kBase = 0x01F00000;
    static constexpr uint32_t kSize = 0x48;
    static constexpr unsigned kClockBit = 6;

    // LCDCON1: [31:22] LINECNT (read-only), [21:12] CLKVAL, [11:10] WLH,
    // [9:8] WDLY, [7] MMODE, [6:5] DISMODE, [4] INVCLK, [3] INVLINE,
    // [2] INVFRAME, [1] INVVD, [0] ENVID.
    static constexpr RegField LCDCON1_LINECNT{22, 10};
    static constexpr RegField LCDCON1_DISMODE{5, 2};
    static constexpr uint32_t LCDCON1_INVCLK = 1u << 4;
    static constexpr uint32_t LCDCON1_INVLINE = 1u << 3;
    static constexpr uint32_t LCDCON1_INVFRAME = 1u << 2;
    static constexpr uint32_t LCDCON1_INVVD = 1u << 1;
    static constexpr uint32_t LCDCON1_ENVID = 1u << 0;
    enum Dismode : uint32_t { DISMODE_DUAL_4 = 0, DISMODE_SINGLE_4 = 1, DISMODE_SINGLE_8 = 2 };
    // LCDCON2: [31:21] LINEBLANK, [20:10] HOZVAL, [9:0] LINEVAL.
    static constexpr RegField LCDCON2_HOZVAL{10, 11};
    static constexpr RegField LCDCON2_LINEVAL{0, 10};
    // LCDSADDR1: [28:27] MODESEL, [26:21] LCDBANK (address bits 27-22),
    // [20:0] LCDBASEU (address bits 21-1 of the frame's start).
    static constexpr RegField LCDSADDR1_MODESEL{27, 2};
    static constexpr RegField LCDSADDR1_LCDBANK{21, 6};
    static constexpr RegField LCDSADDR1_LCDBASEU{0, 21};
    enum Modesel : uint32_t { MODESEL_MONO = 0, MODESEL_GREY4 = 1, MODESEL_GREY16 = 2, MODESEL_COLOUR = 3 };
    // LCDSADDR2: [29] BSWP, [28:21] MVAL, [20:0] LCDBASEL (address bits
    // 21-1 of the frame's end).
    static constexpr uint32_t LCDSADDR2_BSWP = 1u << 29;
    static constexpr RegField LCDSADDR2_MVAL{21, 8};
    static constexpr RegField LCDSADDR2_LCDBASEL{0, 21};
    // LCDSADDR3: [19:9] OFFSIZE, [8:0] PAGEWIDTH (half-words).
    static constexpr RegField LCDSADDR3_OFFSIZE{9, 11};
    static constexpr RegField LCDSADDR3_PAGEWIDTH{0, 9};
    // The bank bits start at address bit 22: LCDBASEU and LCDBASEL wrap in 4 MB.
    static constexpr unsigned kBankAddressShift = 22;
    static constexpr unsigned kPanelWidth = 320;
    static constexpr unsigned kPanelHeight = 240;
    static constexpr uint8_t kDark = 15;  // what a pixel of a dark panel shows

    explicit LcdController(DeviceHost &host);

    // How the controller reaches the board's memory (flash and SDRAM): false
    // if [addr, addr + len) is not memory. Set by the board.
    std::function<bool(uint32_t addr, void *dst, size_t len)> read_memory;

    uint32_t reg(uint32_t offset) const { return regs_[(offset % kSize) / 4]; }

    // True while frames reach the panel (ENVID set and the clock on).
    bool enabled() const;
    // The panel as it shows now: kPanelWidth x kPanelHeight grey levels,
    // row by row from the top, 0 white ... 15 black. The frame is read from
    // memory in one go and converted again only when it or the registers
    // changed since the last picture (callers look every virtual millisecond).
    const std::vector<uint8_t> &picture() const;
    std::vector<uint8_t> grey() const { return picture(); }

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, uint32_t value, unsigned width) override;
    void reset() override;
    void save(StateWriter &out) const override;
    bool load(StateReader &in) override;
    template <class V> void visit_state(V &v);

private:
    // The frame as raw bytes: false if it is not all in memory.
    bool read_frame(uint32_t bank, uint32_t start, uint32_t bytes) const;

    std::array<uint32_t, kSize / 4> regs_{};

    // The last picture and what it was made from (not saved state: a copy).
    mutable std::vector<uint8_t> picture_;
    mutable std::vector<uint8_t> frame_, picture_frame_;
    mutable std::array<uint32_t, kSize / 4> picture_regs_{};
    mutable bool picture_enabled_ = false, have_picture_ = false;
};

}  // namespace sim
