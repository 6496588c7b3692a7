/*
 * Latches the byte written to the digit and logs it with the host's time, so that what was
 * displayed can be asked for later. write() appends to the history, shown_at() replays it up to a
 * moment, and shown_for() measures how long a glyph stayed up. Both queries start from before_,
 * the pattern in force ahead of the first logged write, and compare decoded text.
 */
#include "segs.h"

#include <cstdio>

namespace sim {

SevenSegment::SevenSegment(DeviceHost &host) : Device(host, "segs", kBase, kSize) { reset(); }

const char *SevenSegment::decode(uint8_t pattern)
{
    struct Glyph {
        uint8_t pattern;
        const char *text;
    };
    // Bit 4 is set in all these patterns, so the decimal point is dark. A digit with its point
    // lit, such as 0x02 for a 0, is therefore unknown.
    static const Glyph kGlyphs[] = {
        {0x12, "0"}, {0x9F, "1"}, {0x31, "2"}, {0x15, "3"}, {0x9C, "4"}, {0x54, "5"},
        {0x50, "6"}, {0x1F, "7"}, {0x10, "8"}, {0x14, "9"}, {0x18, "A"}, {0xD0, "b"},
        {0x72, "C"}, {0x91, "d"}, {0x70, "E"}, {0x78, "F"},
    };
    if (pattern == kBlank) return "blank";
    for (const auto &g : kGlyphs)
        if (g.pattern == pattern) return g.text;
    return "unknown pattern";
}

uint32_t SevenSegment::read(uint32_t offset, unsigned)
{
    guest_error("read of the write-only segment latch at " + hex(offset));
    return kOpenBus;
}

void SevenSegment::write(uint32_t offset, uint32_t value, unsigned width)
{
    if (offset != SEGS) {
        guest_error("write outside the segment latch at " + hex(offset));
        return;
    }
    if (width != 1) guest_error("non-byte write to the segment latch: low byte latched");
    pattern_ = static_cast<uint8_t>(value);
    history_.emplace_back(host().now(), pattern_);
}

std::string SevenSegment::shown_at(vtime t) const
{
    uint8_t p = before_;
    for (const auto &h : history_) {
        // Stopping here relies on entries being in time order. Of several writes at the same
        // instant, the last one counts.
        if (h.first > t) break;
        p = h.second;
    }
    return decode(p);
}

vtime SevenSegment::shown_for(const char *glyph, vtime from) const
{
    const std::string want = glyph;
    bool showing = shown_at(from) == want;
    vtime begin = from;
    for (const auto &h : history_) {
        // Writes up to and including `from` are already covered by shown_at().
        if (h.first <= from) continue;
        bool now = want == decode(h.second);
        if (!showing && now) {
            showing = true;
            begin = h.first;
        } else if (showing && !now) {
            // Rewriting the same glyph does not end a span: with "1" written at 3 and 7, "2" at 12
            // and `from` at 5, the answer is 7.
            return h.first - begin;
        }
    }
    // A span still open is measured up to now; a `from` in the future gives 0 instead of wrapping
    // below zero.
    return showing && host().now() > begin ? host().now() - begin : 0;
}

// The latch has no reset line: it powers up dark here, and a board reset
// leaves the history alone.
void SevenSegment::reset() { pattern_ = kBlank; }

// ---- saved state ----------------------------------------------------------

template <class V> void SevenSegment::visit_state(V &v)
{
    v("pattern", pattern_);
    v("before", before_);
    v("history", history_);
}

void SevenSegment::save(StateWriter &out) const { save_state(*this, out); }

bool SevenSegment::load(StateReader &in) { return load_state(*this, in); }

}  // namespace sim
