// Watchdog timer of the S3C44B0X.
//
// Modelled: the 16-bit down-counter clocked at mclk / (prescaler + 1) /
// division (16, 32, 64 or 128), the time-out interrupt (irq, wired to WDT) and the
// board reset on time-out, the reload from WTDAT after every time-out, and
// WTCNT reads and writes. At the reset values (prescaler 0x80, 1/16, count
// 0x8000) and the 8 MHz crystal the first time-out comes after
// 0x8000 x 129 x 16 / 8 MHz, about 8.46 s.
//
// Not modelled: nothing else exists in the block. The watchdog has no
// CLKCON enable; it always runs on mclk.
//
// Readings chosen: the count is computed from the time of the last re-base,
// never stepped. Enabling the counter, changing its rate or a new mclk starts
// the next tick one full tick later (the partial tick is dropped). A count of
// 0 times out on the next tick. A WTDAT of 0 would time out on every tick, so
// after such a time-out the counter stops (logged). Several periods that pass
// unobserved collapse into one interrupt request, as in INTPND.
#pragma once
#include "device.h"

namespace sim {

class Watchdog : public Device {
public:
    enum Reg : uint32_t {
        WTCON = 0x00,
        WTDAT = 0x04,
        WTCNT = 0x08,
    };
    static constexpr uint32_t kBase = 0x01D30000;
    static constexpr uint32_t kSize = 0x0C;

    // WTCON: [15:8] prescaler value, [5] watchdog timer enable, [4:3] clock
    // select (division factor 16 << n), [2] interrupt enable, [0] reset enable.
    static constexpr RegField WTCON_PRESCALER{8, 8};
    static constexpr uint32_t WTCON_ENABLE = 1u << 5;
    static constexpr RegField WTCON_CLOCK_SELECT{3, 2};
    static constexpr uint32_t WTCON_INT_ENABLE = 1u << 2;
    static constexpr uint32_t WTCON_RESET_ENABLE = 1u << 0;
    // WTDAT, WTCNT: [15:0] the count.
    static constexpr RegField WTDAT_COUNT{0, 16};
    static constexpr RegField WTCNT_COUNT{0, 16};

    // The time-out interrupt.
    IrqLine irq;

    explicit Watchdog(DeviceHost &host);

    uint32_t count() const;
    uint64_t timeouts() const { return timeouts_; }

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, uint32_t value, unsigned width) override;
    void advance() override;
    vtime next_event() const override;
    void clocks_changed() override;
    void reset() override;
    void save(StateWriter &out) const override;
    bool load(StateReader &in) override;
    template <class V> void visit_state(V &v);

private:
    void raise_irq();
    uint64_t ticks_at(vtime t) const;
    vtime tick_time(uint64_t tick) const;
    uint32_t cycles_per_tick() const;
    // Restart the tick phase if the rate or the enable changed.
    void retime(bool force);

    uint32_t wtcon_ = 0;
    uint32_t wtdat_ = 0;
    uint32_t count_ = 0;     // count after done_ ticks
    vtime epoch_ = 0;        // time of tick 0 of the current rate
    uint32_t hz_ = 0;        // mclk at epoch_
    uint32_t div_ = 0;       // mclk cycles per tick at epoch_
    uint64_t done_ = 0;      // ticks since epoch_ already applied
    bool counting_ = false;
    uint64_t timeouts_ = 0;
};

}  // namespace sim
