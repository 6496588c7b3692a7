// The resistive touch panel laid over the LCD.
//
// Not modelled yet: no touches; the panel is a board-level device without
// registers of its own (it is seen through port E, port G and the ADC).
#pragma once

#include "device.h"

namespace sim {

class TouchPanel : public Device {
public:
    explicit TouchPanel(DeviceHost &host) : Device(host, "touch panel", 0, 0) {}

    uint32_t read(uint32_t, unsigned) override { return 0; }
    void write(uint32_t, uint32_t, unsigned) override {}
    void reset() override {}
    void save(StateWriter &) const override {}
    bool load(StateReader &in) override { return in.ok; }
};

}  // namespace sim
