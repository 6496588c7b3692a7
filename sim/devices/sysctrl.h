// System configuration (SYSCFG) and bus priority (SBUSCON) of the S3C44B0X.
//
// Both registers are stored and read back; neither changes how the emulated
// board behaves. The cache (SYSCFG bits 2-1: 0 off, 1 4 KB, 2 reserved,
// 3 8 KB) is not modelled because nothing the firmware observes depends on
// it, and SBUSCON's bus-master priorities have no bus to arbitrate.
// Reset values: SYSCFG 0x1 (write-buffer and cache off, stall enabled),
// SBUSCON 0x80001B1B.
#pragma once
#include "device.h"

namespace sim {

class SysConfig : public Device {
public:
    enum Reg : uint32_t { SYSCFG = 0x00 };
    static constexpr uint32_t kBase = 0x01C00000;
    static constexpr uint32_t kSize = 4;

    // SYSCFG: [4:3] the read-stall and write-buffer enables, [2:1] CM (cache
    // mode), [0] SE (stall enable); all stored only.
    static constexpr RegField SYSCFG_BITS{0, 5};
    static constexpr RegField SYSCFG_CM{1, 2};
    static constexpr uint32_t SYSCFG_CM_RESERVED = 2;

    explicit SysConfig(DeviceHost &host);

    uint32_t cache_mode() const { return SYSCFG_CM.get(syscfg_); }

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, uint32_t value, unsigned width) override;
    void reset() override;
    void save(StateWriter &out) const override;
    bool load(StateReader &in) override;
    template <class V> void visit_state(V &v);

private:
    uint32_t syscfg_ = 0;
};

class BusControl : public Device {
public:
    enum Reg : uint32_t { SBUSCON = 0x00 };
    static constexpr uint32_t kBase = 0x01C40000;
    static constexpr uint32_t kSize = 4;

    explicit BusControl(DeviceHost &host);

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, uint32_t value, unsigned width) override;
    void reset() override;
    void save(StateWriter &out) const override;
    bool load(StateReader &in) override;
    template <class V> void visit_state(V &v);

private:
    uint32_t sbuscon_ = 0;
};

}  // namespace sim
