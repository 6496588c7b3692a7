// The S3C44B0X's real-time clock.
//
// Modelled: the packed-BCD calendar (BCDSEC, BCDMIN, BCDHOUR, BCDDAY = day
// of the month, BCDDATE = day of the week, BCDMON, BCDYEAR), counting by
// itself once a second while CLKCON bit 11 clocks the block: seconds carry
// into minutes, hours, the day of the week (1..7, 7 wraps to 1) and the day
// of the month, months have their lengths with February at 29 days in the
// years divisible by 4 (two-digit year, so 00 is leap), and the year wraps
// from 99 to 00. The tick interrupt: TICNT bit 7 enables it, bits 6-0 hold
// the count, and tick_irq (wired to TICK) is raised every (count + 1) / 128 s.
// The alarm: RTCALM bit 6 arms it, bits 0-5 choose which of seconds,
// minutes, hours, day of the month, month and year must equal ALMSEC ...
// ALMYEAR, and alarm_irq (wired to RTC) is raised at the second the calendar
// reaches such a match. Writes to the calendar registers need RTCCON bit 0
// (a write while it is clear is ignored and logged once).
//
// Not modelled: the round-second reset of RTCRST and the test and clock
// selection bits 1-3 of RTCCON (stored; non-zero values logged once), and
// the battery that keeps the chip's calendar across a board reset: a reset
// here restarts it at 00-01-01, day of the week 1, 00:00:00.
//
// Readings chosen:
// - Reads of the calendar are always served, whatever RTCCON bit 0 says. On
//   the chip the bit gates the writes; the calendar keeps counting and stays
//   readable, and the kiosk's clock and date widgets rely on that: they read
//   BCDHOUR, BCDMIN, BCDDAY, BCDMON and BCDYEAR directly with the bit clear.
// - Each register keeps only the bits its field has on the chip (seconds and
//   minutes 7, hours and day of the month 6, day of the week 3, month 5,
//   year 8); values that are not valid BCD count on as their digits say
//   (0x5A seconds read as 60 and carry at the next second).
// - Writing BCDSEC (or set_calendar) restarts the one-second divider: the
//   next carry comes one whole second after the seconds were set. Writing
//   TICNT with bit 7 set restarts the tick: the first one comes a whole
//   period after the write. While CLKCON bit 11 is clear nothing counts and
//   register accesses are logged, reads give 0 and writes are ignored; the
//   part-second already counted is kept for when the clock returns.
// - Periods that pass without being observed fold into one request, as for
//   the timers; ticks() and alarms() count every one.
// - Registers are 32-bit words; byte and half-word accesses at a register's
//   address reach its low bits. Unaligned accesses and unused offsets are
//   logged; their reads give 0.
#pragma once
#include <cstdint>

#include "device.h"

namespace sim {

class Rtc : public Device {
public:
    enum Reg : uint32_t {
        RTCCON = 0x40,
        RTCALM = 0x50,
        ALMSEC = 0x54,
        ALMMIN = 0x58,
        ALMHOUR = 0x5C,
        ALMDAY = 0x60,
        ALMMON = 0x64,
        ALMYEAR = 0x68,
        RTCRST = 0x6C,
        BCDSEC = 0x70,
        BCDMIN = 0x74,
        BCDHOUR = 0x78,
        BCDDAY = 0x7C,   // day of the month
        BCDDATE = 0x80,  // day of the week
        BCDMON = 0x84,
        BCDYEAR = 0x88,
        TICNT = 0x8C,
    };
    static constexpr uint32_t kBase = 0x01D70000;
    static constexpr uint32_t kSize = 0x90;
    static constexpr unsigned kClockBit = 11;
    static constexpr vtime kTickUnit = kPsPerSec / 128;  // 7.8125 ms, exact in ps

    // RTCCON: [3] CLKRST, [2] CNTSEL, [1] CLKSEL (stored only), [0] RTCEN,
    // the calendar writable.
    static constexpr RegField RTCCON_BITS{0, 4};
    static constexpr uint32_t RTCCON_RTCEN = 1u << 0;
    // RTCALM: [6] ALMEN, the global alarm enable; [5] YEAREN, [4] MONREN,
    // [3] DAYEN, [2] HOUREN, [1] MINEN, [0] SECEN: which fields must match.
    static constexpr uint32_t RTCALM_ALMEN = 1u << 6;
    static constexpr RegField RTCALM_FIELDS{0, 6};
    // RTCRST: [3] SRSTEN, [2:0] SECCR, the round-second reset (stored only).
    static constexpr RegField RTCRST_BITS{0, 4};
    // TICNT: [7] tick interrupt enable, [6:0] tick time count.
    static constexpr uint32_t TICNT_ENABLE = 1u << 7;
    static constexpr RegField TICNT_COUNT{0, 7};
    // The calendar and alarm registers keep their field's bits only:
    // seconds and minutes [6:0], hours and day of the month [5:0], day of
    // the week [2:0], month [4:0], year [7:0].
    static constexpr RegField BCDSEC_BITS{0, 7}, BCDMIN_BITS{0, 7}, BCDHOUR_BITS{0, 6},
                              BCDDAY_BITS{0, 6}, BCDDATE_BITS{0, 3}, BCDMON_BITS{0, 5},
                              BCDYEAR_BITS{0, 8};

    // The tick, and the alarm (pulses).
    IrqLine tick_irq;
    IrqLine alarm_irq;

    // The calendar in plain numbers: day of the week 1 = Monday ... 7 = Sunday,
    // two-digit year.
    struct Calendar {
        unsigned year = 0, mon = 1, mday = 1, wday = 1, hour = 0, min = 0, sec = 0;
        bool operator==(const Calendar &o) const
        {
            return year == o.year && mon == o.mon && mday == o.mday && wday == o.wday &&
                   hour == o.hour && min == o.min && sec == o.sec;
        }
    };

    explicit Rtc(DeviceHost &host);

    // Host side (tests, the front-end): set or read the calendar as numbers.
    // Setting needs no RTCCON bit and restarts the one-second divider.
    void set_calendar(const Calendar &c);
    Calendar calendar() const;
    // A register as the core would read it now (RTCCON bit 0 not needed).
    uint32_t reg(uint32_t offset) const;
    // Tick and alarm interrupts raised since reset.
    uint64_t ticks() const;
    uint64_t alarms() const { return alarms_; }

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
    // The calendar registers, packed BCD, each masked to its field.
    struct Bcd {
        uint8_t sec = 0, min = 0, hour = 0, day = 1, date = 1, mon = 1, year = 0;
        template <class V> void visit_state(V &v)
        {
            v("sec", sec);
            v("min", min);
            v("hour", hour);
            v("day", day);
            v("date", date);
            v("mon", mon);
            v("year", year);
        }
    };
    // A divider that counts whole periods from `epoch`. While stopped,
    // `held` keeps the part of a period already counted.
    struct Divider {
        bool running = false;
        vtime epoch = 0;
        vtime held = 0;
        uint64_t due(vtime t, vtime period) const
        {
            return running && t > epoch ? (t - epoch) / period : 0;
        }
        vtime next(vtime period) const { return running ? epoch + period : kNever; }
        void step(uint64_t n, vtime period) { epoch += n * period; }
        void run(bool on, vtime t)
        {
            if (on == running) return;
            if (on) epoch = t - held;
            else held = t - epoch;
            running = on;
        }
        void restart(vtime t)
        {
            epoch = t;
            held = 0;
        }
        template <class V> void visit_state(V &v)
        {
            v("running", running);
            v("epoch", epoch);
            v("held", held);
        }
    };

    static void step_second(Bcd &c);
    static uint8_t *field(Bcd &c, uint32_t offset);
    static uint8_t field_mask(uint32_t offset);
    bool alarm_armed() const;
    bool alarm_matches(const Bcd &c) const;
    vtime tick_period() const;
    bool tick_enabled() const { return (ticnt_ & TICNT_ENABLE) != 0; }
    void update_dividers();
    uint32_t value(const Bcd &c, uint32_t offset) const;

    uint32_t rtccon_ = 0;
    uint32_t rtcalm_ = 0;
    uint8_t alarm_[6] = {};  // ALMSEC ... ALMYEAR
    uint32_t rtcrst_ = 0;
    uint32_t ticnt_ = 0;
    Bcd cal_;
    Divider second_;
    Divider tick_;
    uint64_t ticks_ = 0;
    uint64_t alarms_ = 0;
};

}  // namespace sim
