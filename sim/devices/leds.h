// The board's two user LEDs on PB9 (left) and PB10 (right).
//
// Not modelled yet.
#pragma once

#include "device.h"

namespace sim {

class Leds : public Device {
public:
    explicit Leds(DeviceHost &host) : Device(host, "LEDs", 0, 0) {}

    uint32_t read(uint32_t, unsigned) override { return 0; }
    void write(uint32_t, uint32_t, unsigned) override {}
    void reset() override {}
    void save(StateWriter &) const override {}
    bool load(StateReader &in) override { return in.ok; }
};

}  // namespace sim
