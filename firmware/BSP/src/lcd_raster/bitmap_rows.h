// The bitmap walks that both rasterisers share: a bit-row icon (one bit a
// pixel, 1 inked in the colour) and a nibble-row picture (one grey level a
// pixel), each enlarged by whole multiples. Each rasteriser includes this
// file after its own transparent_row(x, y, columns, repeat, next), which
// stores a row's pixels (level 0 leaves the frame buffer as it is), so the
// same walk runs over its way of storing.
#pragma once

void bit_rows(uint32 x, uint32 y, uint8 color, const uint16* rows, uint32 lines, uint32 scale_shift)
{
    for (uint32 i = 0; i < lines; ++i) {
        uint32 bits = rows[i >> scale_shift], j = BIT_ROW_COLUMNS;
        transparent_row(x, static_cast<uint16>(y + i), BIT_ROW_COLUMNS, 1u << scale_shift,
                        [&]() -> uint8 { return ((bits >> --j) & 1) ? color : WHITE; });
    }
}

// The source row and column step on after every multiplier output lines
// and pixels, as the mask multiplier - 1 (a power of two) counts them.
void nibble_rows(uint32 x, uint32 y, const uint8 (*rows)[8], uint32 height, uint32 width, uint32 multiplier)
{
    const uint32 mask = multiplier - 1;
    const uint32 lines = height * multiplier;
    uint32 p = 0;
    for (uint32 i = 0; i < lines; ++i) {
        const uint8* row = rows[p];
        uint32 q = 0;
        transparent_row(x, static_cast<uint16>(y + i), width, multiplier, [&]() -> uint8 {
            uint8 b = row[q / 2];
            uint8 v = static_cast<uint8>((q % 2 == 0) ? (b >> HIGH_NIBBLE) : (b & NIBBLE));
            ++q;
            return v;
        });
        if ((i & mask) == mask)
            ++p;
    }
}
