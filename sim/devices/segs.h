// The board's seven-segment digit: an 8-bit write-only latch on the external
// bus at 0x02140000.
//
// Modelled: the latched pattern and a time-stamped history of every byte
// written, with helpers that answer what the digit showed at a moment and
// for how long it showed a glyph. Segments are active low: bit 7 a, 6 b, 5 c, 4 decimal point, 3 d,
// 2 e, 1 g, 0 f.
//
// Not modelled: the chip select on PB6 (the latch answers whatever PCONB
// says), and the bus-width of the bank.
//
// Readings chosen: only offset 0 of the mapped page is the latch. A wider
// write there latches its low byte (logged once); reads return 0xFF, what
// the undriven bus would show (logged once).
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "device.h"

namespace sim {

class SevenSegment : public Device {
public:
    enum Reg : uint32_t { SEGS = 0x00 };
    static constexpr uint32_t kBase = 0x02140000;
    static constexpr uint32_t kSize = 0x1000;
    static constexpr uint8_t kBlank = 0xFF;  // every segment dark (they are active low)
    static constexpr uint8_t kOpenBus = 0xFF;  // what a read of the undriven data bus shows

    explicit SevenSegment(DeviceHost &host);

    uint8_t pattern() const { return pattern_; }
    const std::vector<std::pair<vtime, uint8_t>> &history() const { return history_; }
    void clear_history()
    {
        history_.clear();
        before_ = pattern_;
    }
    // What the digit showed at time t (a decode() text).
    std::string shown_at(vtime t) const;
    // How long the digit showed `glyph` (a decode() text) in the first span
    // at or after `from` (from `from` if it showed it then), up to the write
    // that changed the glyph or up to now; 0 if it never showed it.
    vtime shown_for(const char *glyph, vtime from) const;
    // The hexadecimal digit a pattern shows ("0".."9", "A", "b", "C", "d",
    // "E", "F"), "blank" for all segments off, else "unknown pattern".
    static const char *decode(uint8_t pattern);

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, uint32_t value, unsigned width) override;
    void reset() override;
    void save(StateWriter &out) const override;
    bool load(StateReader &in) override;
    template <class V> void visit_state(V &v);

private:
    uint8_t pattern_ = kBlank;
    uint8_t before_ = kBlank;  // latched before the first write in the history
    std::vector<std::pair<vtime, uint8_t>> history_;
};

}  // namespace sim
