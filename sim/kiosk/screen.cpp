#include "screen.h"

namespace sim::kiosk {

FrameBuffer::FrameBuffer(const Board &m) : m_(&m), addr_(m.symbol(kSymbol)) {}

std::optional<FrameBuffer> FrameBuffer::find(const Board &m)
{
    std::optional<uint32_t> a = m.image().symbol(kSymbol);
    if (!a) return std::nullopt;
    return FrameBuffer(m, *a);
}

uint8_t FrameBuffer::level(unsigned x, unsigned y) const
{
    uint8_t b = m_->core().read8(addr_ + x / 2 + y * kBytesPerLine);
    return x % 2 == 0 ? b >> 4 : b & 0xF;
}

}  // namespace sim::kiosk
