// The S3C44B0X's analogue-to-digital converter.
//
// Not modelled yet: its registers are stored and read back, nothing else.
#pragma once
#include <array>

#include "device.h"

namespace sim {

class Adc : public Device {
public:
    static constexpr uint32_t kBase = 0x01D40000;
    static constexpr uint32_t kSize = 0x10;

    explicit Adc(DeviceHost &host);

    uint32_t reg(uint32_t offset) const { return regs_[(offset % kSize) / 4]; }

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, uint32_t value, unsigned width) override;
    void reset() override;
    void save(StateWriter &out) const override;
    bool load(StateReader &in) override;

private:
    std::array<uint32_t, kSize / 4> regs_{};
};

}  // namespace sim
