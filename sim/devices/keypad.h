// The board's 4x4 keypad matrix, read on the external bus at 0x06000000.
//
// A read selects rows with address bits 1-4 (a 0 bit selects the row: offset
// 0x1C row 0, 0x1A row 1, 0x16 row 2, 0x0E row 3) and returns the columns in
// data bits 3-0, active low. No keys are modelled yet: every row reads 0x0F
// (no key down; the upper four bits read 0). Reads are counted per row so
// tests can see the firmware scanning.
//
// Not modelled: the keys, the any-key line on PG1 and the keypad interrupt,
// and the chip select on PB8 (the matrix answers whatever PCONB says).
//
// Readings chosen: an offset that selects no row, or several, or sets
// address bit 0 or bits above 4, is a guest mistake and reads 0x0F; writes
// are guest mistakes. Any access width is accepted.
#pragma once
#include <array>

#include "device.h"

namespace sim {

class KeypadMatrix : public Device {
public:
    static constexpr uint32_t kBase = 0x06000000;
    static constexpr uint32_t kSize = 0x1000;
    static constexpr uint32_t kRowOffsets[4] = {0x1C, 0x1A, 0x16, 0x0E};

    explicit KeypadMatrix(DeviceHost &host);

    uint64_t row_reads(int row) const { return row >= 0 && row < 4 ? row_reads_[row] : 0; }
    uint64_t total_reads() const { return total_reads_; }

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, uint32_t value, unsigned width) override;
    void reset() override;
    void save(StateWriter &out) const override;
    bool load(StateReader &in) override;

private:
    // Columns of one row, active low (bits 3-0).
    uint8_t columns(int row) const;

    std::array<uint64_t, 4> row_reads_{};
    uint64_t total_reads_ = 0;
};

}  // namespace sim
