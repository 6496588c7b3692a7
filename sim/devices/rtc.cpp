/*
 * Keeps a packed-BCD calendar, an alarm and a periodic tick by working out from the host's time
 * how many periods have passed. Two dividers, second_ and tick_, hold the start of the current
 * period; advance() turns elapsed periods into calendar steps, counters and interrupt pulses, and
 * next_event() tells the host when the next pulse can be due. Register accesses and set_calendar()
 * call advance() first, so a change never applies to time already past. The const queries replay
 * pending periods without storing them.
 */
#include "rtc.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

unsigned from_bcd(uint8_t v) { return (v >> 4) * 10u + (v & 0xF); }
// The tens digit is cut to four bits so that it stays inside its nibble; 59 becomes 0x59.
uint8_t to_bcd(unsigned v) { return static_cast<uint8_t>((v / 10 % 16) << 4 | v % 10); }

// Counts a BCD field on by one; at `last` (or beyond, for a value that is
// not valid BCD) it goes back to `first` and reports the carry.
bool count_on(uint8_t &field, unsigned first, unsigned last)
{
    // Going through plain numbers also tidies invalid digits: minutes of 0x1A read as 20 and
    // become 0x21, and an hour of 0x1F reads as 25, so it wraps to 0 with a carry.
    unsigned v = from_bcd(field);
    if (v >= last) {
        field = to_bcd(first);
        return true;
    }
    field = to_bcd(v + 1);
    return false;
}

unsigned days_in_month(unsigned mon, unsigned year)
{
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The firmware can store months such as 0x00 or 0x1F, which would index outside the table.
    // They count as 31 days long.
    if (mon < 1 || mon > 12) return 31;
    if (mon == 2 && year % 4 == 0) return 29;
    return kDays[mon - 1];
}
}  // namespace

// reset() asks the host for the time and for the clock enable, so the host must be able to answer
// both while this device is being constructed.
Rtc::Rtc(DeviceHost &host) : Device(host, "RTC", kBase, kSize) { reset(); }

// ---- register map ---------------------------------------------------------

uint8_t *Rtc::field(Bcd &c, uint32_t offset)
{
    switch (offset) {
    case BCDSEC: return &c.sec;
    case BCDMIN: return &c.min;
    case BCDHOUR: return &c.hour;
    case BCDDAY: return &c.day;
    case BCDDATE: return &c.date;
    case BCDMON: return &c.mon;
    case BCDYEAR: return &c.year;
    default: return nullptr;
    }
}

uint8_t Rtc::field_mask(uint32_t offset)
{
    switch (offset) {
    case BCDSEC:
    case ALMSEC: return BCDSEC_BITS.mask();
    case BCDMIN:
    case ALMMIN: return BCDMIN_BITS.mask();
    case BCDHOUR:
    case ALMHOUR: return BCDHOUR_BITS.mask();
    case BCDDAY:
    case ALMDAY: return BCDDAY_BITS.mask();
    case BCDDATE: return BCDDATE_BITS.mask();
    case BCDMON:
    case ALMMON: return BCDMON_BITS.mask();
    default: return BCDYEAR_BITS.mask();
    }
}

uint32_t Rtc::value(const Bcd &c, uint32_t offset) const
{
    switch (offset) {
    case RTCCON: return rtccon_;
    case RTCALM: return rtcalm_;
    case RTCRST: return rtcrst_;
    case TICNT: return ticnt_;
    default: break;
    }
    // The alarm registers are consecutive words, so ALMMON at 0x64 gives (0x64 - 0x54) / 4 = 4.
    // That index order must agree with the enable bits used in alarm_matches().
    if (offset >= ALMSEC && offset <= ALMYEAR) return alarm_[(offset - ALMSEC) / 4];
    Bcd copy = c;
    uint8_t *f = field(copy, offset);
    return f ? *f : 0;
}

// ---- interrupt lines ------------------------------------------------------

bool Rtc::alarm_armed() const { return (rtcalm_ & RTCALM_ALMEN) && RTCALM_FIELDS.get(rtcalm_); }

// Compares raw BCD bytes and skips fields whose enable is clear. With no enable set it would match
// at every second; alarm_armed() excludes that case by requiring at least one.
bool Rtc::alarm_matches(const Bcd &c) const
{
    // In the order of RTCALM's enables, SECEN (bit 0) to YEAREN (bit 5).
    const uint8_t now[6] = {c.sec, c.min, c.hour, c.day, c.mon, c.year};
    for (int i = 0; i < 6; ++i)
        if ((rtcalm_ >> i & 1) && now[i] != alarm_[i]) return false;
    return true;
}

// ---- read -----------------------------------------------------------------

uint32_t Rtc::read(uint32_t offset, unsigned width)
{
    advance();
    if (!host().clock_on(kClockBit)) {
        guest_error("access while the RTC clock is off");
        return 0;
    }
    if (offset % 4) {
        guest_error("unaligned read at " + hex(offset));
        return 0;
    }
    // Every aligned offset from RTCALM to TICNT is a register, so a range test is enough once the
    // alignment has been checked.
    bool known = offset == RTCCON || (offset >= RTCALM && offset <= TICNT);
    if (!known) {
        guest_error("read of unknown offset " + hex(offset));
        return 0;
    }
    uint32_t v = value(cal_, offset);
    // A full-width read is returned directly because shifting a 32-bit 1 by 32 places is
    // undefined.
    return width >= 4 ? v : v & ((1u << (8 * width)) - 1);
}

// ---- write ----------------------------------------------------------------

void Rtc::write(uint32_t offset, uint32_t value, unsigned width)
{
    advance();
    if (!host().clock_on(kClockBit)) {
        guest_error("write while the RTC clock is off: ignored");
        return;
    }
    if (offset % 4) {
        guest_error("unaligned write at " + hex(offset) + ": ignored");
        return;
    }
    // A narrow write replaces the whole register, with the missing upper bits taken as zero;
    // nothing is merged with the old value.
    if (width < 4) value &= (1u << (8 * width)) - 1;
    switch (offset) {
    case RTCCON:
        rtccon_ = value & RTCCON_BITS.mask();
        if (rtccon_ & ~RTCCON_RTCEN) guest_error("RTCCON clock selection and test bits not modelled");
        break;
    case RTCALM: rtcalm_ = value & (RTCALM_ALMEN | RTCALM_FIELDS.mask()); break;
    case RTCRST:
        rtcrst_ = value & RTCRST_BITS.mask();
        if (rtcrst_) guest_error("round-second reset (RTCRST) not modelled");
        break;
    case TICNT:
        ticnt_ = value & (TICNT_ENABLE | TICNT_COUNT.mask());
        // restart() must clear the held part before update_dividers() starts the divider.
        // Otherwise a tick that is being enabled would begin with time left over from its last
        // run.
        tick_.restart(host().now());
        update_dividers();
        break;
    default:
        if (offset >= ALMSEC && offset <= ALMYEAR) {
            alarm_[(offset - ALMSEC) / 4] = static_cast<uint8_t>(value & field_mask(offset));
            break;
        }
        if (uint8_t *f = field(cal_, offset)) {
            if (!(rtccon_ & RTCCON_RTCEN)) {
                guest_error("calendar write while RTCCON bit 0 is clear: ignored");
                return;
            }
            *f = static_cast<uint8_t>(value & field_mask(offset));
            if (offset == BCDSEC) second_.restart(host().now());
            break;
        }
        guest_error("write of unknown offset " + hex(offset));
        return;
    }
    // A changed alarm, tick or seconds value can move next_event(), so the host has to plan again.
    // Refused writes return earlier and skip this.
    host().reschedule();
}

// ---- time step ------------------------------------------------------------

void Rtc::step_second(Bcd &c)
{
    if (!count_on(c.sec, 0, 59)) return;
    if (!count_on(c.min, 0, 59)) return;
    if (!count_on(c.hour, 0, 23)) return;
    // The weekday's carry is dropped because midnight advances both the weekday and the day of the
    // month. From 28 February of year 24 the day goes to 29, and the next midnight gives 1 March.
    count_on(c.date, 1, 7);
    if (!count_on(c.day, 1, days_in_month(from_bcd(c.mon), from_bcd(c.year)))) return;
    if (!count_on(c.mon, 1, 12)) return;
    count_on(c.year, 0, 99);
}

// A count of 0 gives 1/128 s and 127 gives a full second, so the period is never zero and can be
// divided by.
vtime Rtc::tick_period() const { return (TICNT_COUNT.get(ticnt_) + 1) * kTickUnit; }

void Rtc::update_dividers()
{
    bool clocked = host().clock_on(kClockBit);
    // The calendar runs on the block clock alone, while the tick also needs its enable bit.
    // Stopping saves the part counted: 0.3 s held leaves 0.7 s to go once the clock returns.
    second_.run(clocked, host().now());
    tick_.run(clocked && tick_enabled(), host().now());
}

void Rtc::advance()
{
    vtime t = host().now();
    if (uint64_t n = second_.due(t, kPsPerSec)) {
        bool armed = alarm_armed();
        bool rang = false;
        // Seconds are stepped singly so that a match in the middle of a long gap is still found
        // and counted.
        for (uint64_t i = 0; i < n; ++i) {
            step_second(cal_);
            if (armed && alarm_matches(cal_)) {
                ++alarms_;
                rang = true;
            }
        }
        // The epoch moves by whole periods, so after 2.5 s two are consumed and the half second
        // remains. This comes before the pulse, so a nested advance() would not count the same
        // seconds again.
        second_.step(n, kPsPerSec);
        if (rang) alarm_irq.pulse();
    }
    if (uint64_t n = tick_.due(t, tick_period())) {
        ticks_ += n;
        tick_.step(n, tick_period());
        tick_irq.pulse();
    }
}

vtime Rtc::next_event() const
{
    vtime next = tick_.next(tick_period());
    // Without an armed alarm, a passing second needs no event: the calendar catches up at the next
    // advance().
    if (alarm_armed()) next = std::min(next, second_.next(kPsPerSec));
    return next;
}

void Rtc::clocks_changed()
{
    update_dividers();
    host().reschedule();
}

// ---- host side ------------------------------------------------------------

void Rtc::set_calendar(const Calendar &c)
{
    advance();
    cal_.sec = to_bcd(c.sec) & field_mask(BCDSEC);
    cal_.min = to_bcd(c.min) & field_mask(BCDMIN);
    cal_.hour = to_bcd(c.hour) & field_mask(BCDHOUR);
    // The register names differ from the plain ones: BCDDAY takes the day of the month and BCDDATE
    // the weekday.
    cal_.day = to_bcd(c.mday) & field_mask(BCDDAY);
    cal_.date = to_bcd(c.wday) & field_mask(BCDDATE);
    cal_.mon = to_bcd(c.mon) & field_mask(BCDMON);
    cal_.year = to_bcd(c.year) & field_mask(BCDYEAR);
    second_.restart(host().now());
    host().reschedule();
}

uint32_t Rtc::reg(uint32_t offset) const
{
    Bcd c = cal_;
    // Pending seconds are played on a copy, so a query changes no state and raises no alarm. The
    // cost grows with the seconds since the last advance().
    for (uint64_t n = second_.due(host().now(), kPsPerSec); n > 0; --n) step_second(c);
    return value(c, offset);
}

Rtc::Calendar Rtc::calendar() const
{
    Calendar c;
    c.sec = from_bcd(static_cast<uint8_t>(reg(BCDSEC)));
    c.min = from_bcd(static_cast<uint8_t>(reg(BCDMIN)));
    c.hour = from_bcd(static_cast<uint8_t>(reg(BCDHOUR)));
    c.mday = from_bcd(static_cast<uint8_t>(reg(BCDDAY)));
    c.wday = from_bcd(static_cast<uint8_t>(reg(BCDDATE)));
    c.mon = from_bcd(static_cast<uint8_t>(reg(BCDMON)));
    c.year = from_bcd(static_cast<uint8_t>(reg(BCDYEAR)));
    return c;
}

// Adds ticks that are due but not yet taken by advance(), so the total is current without raising
// an interrupt.
uint64_t Rtc::ticks() const { return ticks_ + tick_.due(host().now(), tick_period()); }

// ---- reset ----------------------------------------------------------------

void Rtc::reset()
{
    rtccon_ = 0;
    rtcalm_ = 0;
    for (auto &a : alarm_) a = 0;
    rtcrst_ = 0;
    ticnt_ = 0;
    cal_ = Bcd{};
    second_ = Divider{};
    tick_ = Divider{};
    second_.restart(host().now());
    ticks_ = 0;
    alarms_ = 0;
    update_dividers();
}

// ---- saved state ----------------------------------------------------------

template <class V> void Rtc::visit_state(V &v)
{
    v("rtccon", rtccon_);
    v("rtcalm", rtcalm_);
    v("alarm", alarm_);
    v("rtcrst", rtcrst_);
    v("ticnt", ticnt_);
    v("calendar", cal_);
    v("second", second_);
    v("tick", tick_);
    v("ticks", ticks_);
    v("alarms", alarms_);
}

void Rtc::save(StateWriter &out) const { save_state(*this, out); }

bool Rtc::load(StateReader &in) { return load_state(*this, in); }

}  // namespace sim
