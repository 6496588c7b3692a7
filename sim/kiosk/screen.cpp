#include "screen.h"

#include <stdexcept>
#include <vector>

namespace sim::kiosk {

namespace {

// The address comes from the image: the whole buffer must lie in memory
// before a pixel is read from it.
bool in_memory(const Board &m, uint32_t addr)
{
    std::vector<uint8_t> probe(FrameBuffer::kSize);
    return m.core().read_mem(addr, probe.data(), probe.size());
}

uint32_t checked(const Board &m)
{
    uint32_t a = m.symbol(FrameBuffer::kSymbol);
    if (!in_memory(m, a))
        throw std::out_of_range(std::string("the frame buffer ") + FrameBuffer::kSymbol + " lies outside memory");
    return a;
}

}  // namespace

FrameBuffer::FrameBuffer(const Board &m) : m_(&m), addr_(checked(m)) {}

std::optional<FrameBuffer> FrameBuffer::find(const Board &m)
{
    std::optional<uint32_t> a = m.image().symbol(kSymbol);
    if (!a || !in_memory(m, *a)) return std::nullopt;
    return FrameBuffer(m, *a);
}

uint8_t FrameBuffer::level(unsigned x, unsigned y) const
{
    uint8_t b = m_->core().read8(addr_ + x / 2 + y * kBytesPerLine);
    return x % 2 == 0 ? b >> 4 : b & 0xF;
}

}  // namespace sim::kiosk
