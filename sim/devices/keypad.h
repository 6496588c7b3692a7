// The board's 4x4 keypad matrix, read on the external bus at 0x06000000,
// with its any-key line.
//
// Modelled: sixteen keys (codes 0-15, the key labelled n has code n), pressed
// and released at virtual times the host schedules (press, release, tap; any
// number at once); a row read, which selects the row with the one address
// bit of 1-4 at 0 (offset 0x1C row 0, 0x1A row 1, 0x16 row 2, 0x0E row 3)
// and returns its columns in data bits 3-0, active low (data bit 3 is the
// row's first code: row r, bit b holds code 4r + 3 - b); and the any-key
// line, low while at least one key is down, which the board wires to PG1
// (on_any_key). Reads are counted per row so tests can see the firmware scan.
//
// Not modelled: key bounce (a key is cleanly down or up), ghosting between
// keys pressed together, and the chip select on PB8 (the matrix answers
// whatever PCONB says).
//
// Readings chosen:
// - An offset that selects no row, or several, or sets address bit 0 or bits
//   above 4, is a guest mistake and reads 0x0F; writes are guest mistakes.
//   Any access width is accepted. The upper four data bits read 0.
// - Events scheduled for the same time apply in the order they were given;
//   a time already past applies at once. Releasing a key that is up, or
//   pressing one that is down, changes nothing.
// - The keys belong to the person at the board, not to the board: a board
//   reset keeps the keys held and the schedule, and drives the any-key line
//   again; only the read counters start afresh.
#pragma once
#include <array>
#include <vector>

#include "device.h"
#include "hooks.h"
#include "timeline.h"

namespace sim {

class KeypadMatrix : public Device {
public:
    static constexpr uint32_t kBase = 0x06000000;
    static constexpr uint32_t kSize = 0x1000;
    // A row is selected by the one address bit of 1-4 at 0.
    static constexpr uint32_t kRowOffsets[4] = {0x1C, 0x1A, 0x16, 0x0E};
    // Data bits 3-0: the row's four columns, 0 while the key is down.
    static constexpr uint8_t kColumnsUp = 0x0F;
    static constexpr int kKeys = 16;

    explicit KeypadMatrix(DeviceHost &host);

    // Host API. `at` is an absolute virtual time (0: now).
    void press(int key, vtime at = 0);
    void release(int key, vtime at = 0);
    // Pressed at `at` (0: now) and released `duration` later.
    void tap(int key, vtime duration, vtime at = 0);
    void release_all(vtime at = 0);
    // Keys down now, bit n for key n (after the events due by now).
    uint16_t keys_down() const;
    bool any_key_down() const { return keys_down() != 0; }

    // Level of the any-key line (false while a key is down) whenever it changes.
    Signal<bool /*level*/> on_any_key;

    uint64_t row_reads(int row) const { return row >= 0 && row < 4 ? row_reads_[row] : 0; }
    uint64_t total_reads() const { return total_reads_; }

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, uint32_t value, unsigned width) override;
    void advance() override;
    vtime next_event() const override;
    void reset() override;
    void save(StateWriter &out) const override;
    bool load(StateReader &in) override;
    template <class V> void visit_state(V &v);

private:
    struct Event {
        int8_t key;  // -1: every key
        bool down;
        template <class V> void visit_state(V &v)
        {
            v("key", key);
            v("down", down);
        }
    };

    void schedule(int key, bool down, vtime at);
    static uint16_t apply(uint16_t down, const Event &e);
    void drive_line();
    // Columns of one row, active low (bits 3-0).
    uint8_t columns(int row) const;

    uint16_t down_ = 0;
    bool line_ = true;  // any-key line as last driven
    Timeline<Event> events_;
    std::array<uint64_t, 4> row_reads_{};
    uint64_t total_reads_ = 0;
};

}  // namespace sim
