// What the kiosk shows and where a customer touches it: the image's frame
// buffer as the LCD controller reads it, and the touch areas of its screens.
#pragma once

#include <cstdint>
#include <optional>

#include "evaluation_board.h"

namespace sim::kiosk {

// The image's frame buffer, lcd_buffer: 320x240 pixels of 16 grey levels
// (0 white, 15 black), two pixels a byte, 160 bytes a line, the even x in
// the high nibble. Read straight from SDRAM, so it shows what is drawn even
// while the panel is dark.
class FrameBuffer {
public:
    static constexpr unsigned kWidth = 320, kHeight = 240;
    static constexpr unsigned kBytesPerLine = kWidth / 2;
    static constexpr uint32_t kSize = kBytesPerLine * kHeight;
    static constexpr const char *kSymbol = "lcd_buffer";

    // Throws std::out_of_range if the image has no frame buffer, or one that
    // does not lie wholly in memory; find() says none then.
    explicit FrameBuffer(const Board &m);
    static std::optional<FrameBuffer> find(const Board &m);

    uint32_t address() const { return addr_; }
    // Grey level of pixel (x, y), 0-15.
    uint8_t level(unsigned x, unsigned y) const;

private:
    FrameBuffer(const Board &m, uint32_t addr) : m_(&m), addr_(addr) {}
    const Board *m_;
    uint32_t addr_;
};

// An area of the screen, inclusive at both ends, as the kiosk's hit tests
// take it.
struct Rect {
    int x1, y1, x2, y2;
    constexpr bool contains(int x, int y) const { return x >= x1 && x <= x2 && y >= y1 && y <= y2; }
};
struct Point {
    int x, y;
};
// The middle of an area (rounded down), well inside it.
constexpr Point center(const Rect &r) { return {(r.x1 + r.x2) / 2, (r.y1 + r.y2) / 2}; }

// The touch areas of the kiosk's screens.
namespace touch {
constexpr Rect kScreen{0, 0, 319, 239};
// Welcome screen: the language buttons, and the band above them where a
// touch that hits neither starts a transaction.
constexpr Rect kEs{104, 201, 145, 228}, kEn{173, 201, 214, 228};
constexpr Rect kStartBand{0, 0, 319, 90};
// Option screen: the two icons.
constexpr Rect kPlateIcon{49, 103, 80, 130}, kCheckoutIcon{240, 108, 271, 133};
// Plate screen.
constexpr Rect kPlateAccept{84, 135, 153, 156}, kPlateCancel{2, 135, 71, 156};
// Hour selection.
constexpr Rect kUp{253, 197, 286, 230}, kDown{198, 197, 231, 230};
constexpr Rect kAccept{95, 204, 164, 225}, kCancel{13, 204, 82, 225};
// Check-out.
constexpr Rect kCancelPay{203, 29, 245, 71}, kPay{263, 29, 305, 71};
}  // namespace touch

}  // namespace sim::kiosk
