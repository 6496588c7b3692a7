#include "uart.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {
using u128 = unsigned __int128;

template <typename Seq> void put_seq(StateWriter &out, const Seq &s)
{
    out.put(static_cast<uint64_t>(s.size()));
    for (const auto &e : s) out.put(e);
}

template <typename Seq> void get_seq(StateReader &in, Seq &s)
{
    uint64_t n = 0;
    in.get(n);
    s.clear();
    if (!in.ok) return;
    using T = std::decay_t<decltype(*s.begin())>;
    if (n > (in.bytes.size() - in.pos) / sizeof(T)) {
        in.ok = false;
        return;
    }
    for (uint64_t i = 0; i < n; ++i) {
        T e{};
        in.get(e);
        s.push_back(e);
    }
}
}  // namespace

Uart::Uart(DeviceHost &host) : Device(host, "UART0", kBase, kSize) { reset(); }

// ---- interrupt line -------------------------------------------------------

void Uart::raise_irq(unsigned bit) { host().irq_pulse(bit); }

// ---- line -----------------------------------------------------------------

bool Uart::clocked() const { return host().clock_on(kClockBit) && host().mclk() != 0; }

unsigned Uart::frame_bits() const
{
    unsigned data = 5 + (ulcon_ & 3);
    unsigned stop = (ulcon_ & 0x4) ? 2 : 1;
    unsigned parity = (ulcon_ & 0x20) ? 1 : 0;
    return 1 + data + parity + stop;
}

uint32_t Uart::baud() const { return host().mclk() / ((ubrdiv_ + 1) * 16); }

bool Uart::line_matches() const
{
    uint64_t b = baud();
    uint64_t diff = b > terminal_baud_ ? b - terminal_baud_ : terminal_baud_ - b;
    bool rate_ok = diff * 100 <= uint64_t(terminal_baud_) * 3;
    // The terminal frames 8N1; a second stop bit only lengthens the idle time.
    bool frame_ok = (ulcon_ & 3) == 3 && (ulcon_ & 0x20) == 0 && (ulcon_ & 0x40) == 0;
    return rate_ok && frame_ok;
}

uint8_t Uart::garble(uint8_t byte) const
{
    uint64_t ratio = uint64_t(baud()) * 256 / terminal_baud_;
    uint8_t noise = static_cast<uint8_t>(ratio ^ (ratio >> 8) ^ 0xA5);
    if (noise == 0) noise = 0xFF;
    return static_cast<uint8_t>(byte ^ noise);
}

// ---- transmitter ----------------------------------------------------------

vtime Uart::tx_done_time() const
{
    u128 num = u128(tx_cycles_left_) * kPsPerSec;
    return tx_epoch_ + static_cast<vtime>((num + tx_hz_ - 1) / tx_hz_);
}

void Uart::tx_fifo_drained(size_t before)
{
    if (!tx_irq_mode()) return;
    size_t now = tx_fifo_.size();
    if (ufcon_ & 1) {
        static const size_t kLevels[4] = {0, 4, 8, 12};
        size_t level = kLevels[(ufcon_ >> 6) & 3];
        if (before > level && now <= level) raise_irq(kTxIrqBit);
    } else if (before > 0 && now == 0) {
        raise_irq(kTxIrqBit);
    }
}

void Uart::start_tx(vtime at)
{
    if (tx_busy_ || tx_fifo_.empty() || !tx_enabled() || !clocked()) return;
    size_t before = tx_fifo_.size();
    tx_byte_ = tx_fifo_.front();
    tx_fifo_.pop_front();
    tx_shown_ = line_matches() ? tx_byte_ : garble(tx_byte_);
    tx_busy_ = true;
    tx_frozen_ = false;
    tx_epoch_ = at;
    tx_hz_ = host().mclk();
    tx_cycles_left_ = uint64_t(frame_bits()) * 16 * (ubrdiv_ + 1);
    tx_fifo_drained(before);
}

void Uart::finish_tx()
{
    vtime at = tx_done_time();
    tx_busy_ = false;
    tx_log_.push_back({at, tx_byte_, tx_shown_});
    transcript_.push_back(static_cast<char>(tx_shown_));
    if (tx_shown_ != tx_byte_) ++garbled_;
    if (on_tx) on_tx(tx_shown_);
    start_tx(at);
}

// ---- receiver -------------------------------------------------------------

vtime Uart::rx_byte_time() const
{
    // The terminal sends 8N1: ten bits per byte at its own rate.
    return static_cast<vtime>((u128(10) * kPsPerSec + terminal_baud_ - 1) / terminal_baud_);
}

void Uart::start_rx(vtime at)
{
    if (rx_busy_ || host_queue_.empty() || !rx_enabled() || !clocked()) return;
    if (rx_fifo_.size() >= std::min(rx_feed_limit_, capacity())) return;
    rx_busy_ = true;
    rx_done_ = at + rx_byte_time();
}

void Uart::finish_rx()
{
    vtime at = rx_done_;
    rx_busy_ = false;
    if (rx_fifo_.size() >= capacity()) return;  // FIFO shrank meanwhile: the terminal waits
    uint8_t byte = host_queue_.front();
    host_queue_.pop_front();
    uint8_t got = line_matches() ? byte : garble(byte);
    if (got != byte) ++rx_garbled_;
    rx_fifo_.push_back(got);
    if (rx_irq_mode()) {
        if (ufcon_ & 1) {
            static const size_t kLevels[4] = {4, 8, 12, 16};
            if (rx_fifo_.size() == kLevels[(ufcon_ >> 4) & 3]) raise_irq(kRxIrqBit);
        } else {
            raise_irq(kRxIrqBit);
        }
    }
    start_rx(at);
}

// ---- host side ------------------------------------------------------------

void Uart::send(const std::string &bytes)
{
    advance();
    for (char c : bytes) host_queue_.push_back(static_cast<uint8_t>(c));
    start_rx(host().now());
    host().reschedule();
}

void Uart::send_byte(uint8_t byte) { send(std::string(1, static_cast<char>(byte))); }

void Uart::set_terminal_baud(uint32_t hz)
{
    if (hz == 0) {
        guest_error("terminal rate of 0 refused");
        return;
    }
    terminal_baud_ = hz;
}

void Uart::set_rx_feed_limit(size_t n) { rx_feed_limit_ = std::clamp<size_t>(n, 1, kFifoSize); }

// ---- read -----------------------------------------------------------------

uint32_t Uart::read(uint32_t offset, unsigned width)
{
    advance();
    if (!host().clock_on(kClockBit)) {
        guest_error("access while the UART0 clock is off");
        return 0;
    }
    bool byte_ok = offset == URXH0 || offset == UTXH0;
    if ((offset & 3) || (width != 4 && !(byte_ok && width == 1))) {
        guest_error("narrow or unaligned read at " + hex(offset));
        return 0;
    }
    switch (offset) {
    case ULCON0: return ulcon_;
    case UCON0: return ucon_;
    case UFCON0: return ufcon_;
    case UMCON0: return umcon_;
    case UTRSTAT0: {
        uint32_t v = 0;
        if (!rx_fifo_.empty()) v |= 0x1;
        if (tx_fifo_.empty()) v |= 0x2;
        if (tx_fifo_.empty() && !tx_busy_) v |= 0x4;
        return v;
    }
    case UERSTAT0: return 0;
    case UFSTAT0: {
        uint32_t rx = static_cast<uint32_t>(rx_fifo_.size());
        uint32_t tx = static_cast<uint32_t>(tx_fifo_.size());
        uint32_t v = (rx & 0xF) | ((tx & 0xF) << 4);
        if (rx >= kFifoSize) v |= 0x100;
        if (tx >= kFifoSize) v |= 0x200;
        return v;
    }
    case UMSTAT0: return 0;
    case UTXH0: guest_error("read of write-only UTXH0"); return 0;
    case URXH0: {
        if (rx_fifo_.empty()) {
            guest_error("URXH0 read with the receive FIFO empty");
            return 0;
        }
        uint8_t b = rx_fifo_.front();
        rx_fifo_.pop_front();
        start_rx(host().now());
        host().reschedule();
        return b;
    }
    case UBRDIV0: return ubrdiv_;
    default: guest_error("read of unknown offset " + hex(offset)); return 0;
    }
}

// ---- write ----------------------------------------------------------------

void Uart::write(uint32_t offset, uint32_t value, unsigned width)
{
    advance();
    if (!host().clock_on(kClockBit)) {
        guest_error("write while the UART0 clock is off: ignored");
        return;
    }
    bool byte_ok = offset == UTXH0;
    if ((offset & 3) || (width != 4 && !(byte_ok && width == 1))) {
        guest_error("narrow or unaligned write at " + hex(offset));
        return;
    }
    vtime now = host().now();
    switch (offset) {
    case ULCON0:
        ulcon_ = value & 0x7F;
        if (ulcon_ & 0x40) guest_error("infra-red mode not modelled");
        break;
    case UCON0:
        ucon_ = value & 0x3FF;
        if (ucon_ & 0x10) guest_error("send break not modelled");
        if (ucon_ & 0x20) guest_error("loop-back mode not modelled");
        if ((ucon_ & 3) >= 2 || ((ucon_ >> 2) & 3) >= 2) guest_error("DMA request modes not modelled");
        if (!rx_enabled()) rx_busy_ = false;
        start_tx(now);
        start_rx(now);
        break;
    case UFCON0:
        if (value & 0x2) rx_fifo_.clear();
        if (value & 0x4) tx_fifo_.clear();
        ufcon_ = value & 0xF1;
        start_tx(now);
        start_rx(now);
        break;
    case UMCON0:
        umcon_ = value & 0x11;
        if (umcon_ & 0x10) guest_error("automatic flow control not modelled");
        break;
    case UTRSTAT0: guest_error("write to read-only UTRSTAT0"); return;
    case UERSTAT0: guest_error("write to read-only UERSTAT0"); return;
    case UFSTAT0: guest_error("write to read-only UFSTAT0"); return;
    case UMSTAT0: guest_error("write to read-only UMSTAT0"); return;
    case URXH0: guest_error("write to read-only URXH0"); return;
    case UTXH0:
        if (!tx_enabled()) {
            guest_error("byte written with the transmitter disabled (UCON0): not sent");
            return;
        }
        if (tx_fifo_.size() >= capacity()) {
            guest_error("byte written with the transmit FIFO full: lost");
            return;
        }
        tx_fifo_.push_back(static_cast<uint8_t>(value));
        start_tx(now);
        break;
    case UBRDIV0: ubrdiv_ = value & 0xFFFF; break;
    default: guest_error("write of unknown offset " + hex(offset)); return;
    }
    host().reschedule();
}

// ---- time step ------------------------------------------------------------

void Uart::advance()
{
    vtime now = host().now();
    for (;;) {
        bool moved = false;
        if (tx_busy_ && !tx_frozen_ && tx_done_time() <= now) {
            finish_tx();
            moved = true;
        }
        if (rx_busy_ && rx_done_ <= now) {
            finish_rx();
            moved = true;
        }
        if (!moved) break;
    }
}

vtime Uart::next_event() const
{
    vtime next = kNever;
    if (tx_busy_ && !tx_frozen_) next = tx_done_time();
    if (rx_busy_ && rx_done_ < next) next = rx_done_;
    return next;
}

void Uart::clocks_changed()
{
    vtime now = host().now();
    if (tx_busy_) {
        if (!tx_frozen_ && !clocked()) {
            uint64_t spent = static_cast<uint64_t>(u128(now - tx_epoch_) * tx_hz_ / kPsPerSec);
            tx_cycles_left_ -= std::min(spent, tx_cycles_left_);
            tx_epoch_ = now;
            tx_frozen_ = true;
        } else if (tx_frozen_ && clocked()) {
            tx_epoch_ = now;
            tx_frozen_ = false;
        }
    }
    if (rx_busy_ && !clocked()) rx_busy_ = false;
    start_tx(now);
    start_rx(now);
    host().reschedule();
}

// ---- reset ----------------------------------------------------------------
// The terminal is not part of the chip: its pending input, the transcript and
// the counters survive a board reset.

void Uart::reset()
{
    ulcon_ = 0;
    ucon_ = 0;
    ufcon_ = 0;
    umcon_ = 0;
    ubrdiv_ = 0;
    tx_fifo_.clear();
    rx_fifo_.clear();
    tx_busy_ = false;
    tx_frozen_ = false;
    tx_byte_ = 0;
    tx_shown_ = 0;
    tx_epoch_ = 0;
    tx_hz_ = 0;
    tx_cycles_left_ = 0;
    rx_busy_ = false;
    rx_done_ = 0;
}

// ---- saved state ----------------------------------------------------------

void Uart::save(StateWriter &out) const
{
    out.put(ulcon_);
    out.put(ucon_);
    out.put(ufcon_);
    out.put(umcon_);
    out.put(ubrdiv_);
    put_seq(out, tx_fifo_);
    out.put(tx_busy_);
    out.put(tx_frozen_);
    out.put(tx_byte_);
    out.put(tx_shown_);
    out.put(tx_epoch_);
    out.put(tx_hz_);
    out.put(tx_cycles_left_);
    put_seq(out, host_queue_);
    put_seq(out, rx_fifo_);
    out.put(rx_busy_);
    out.put(rx_done_);
    out.put(terminal_baud_);
    out.put(static_cast<uint64_t>(rx_feed_limit_));
    put_seq(out, transcript_);
    put_seq(out, tx_log_);
    out.put(garbled_);
    out.put(rx_garbled_);
}

bool Uart::load(StateReader &in)
{
    in.get(ulcon_);
    in.get(ucon_);
    in.get(ufcon_);
    in.get(umcon_);
    in.get(ubrdiv_);
    get_seq(in, tx_fifo_);
    in.get(tx_busy_);
    in.get(tx_frozen_);
    in.get(tx_byte_);
    in.get(tx_shown_);
    in.get(tx_epoch_);
    in.get(tx_hz_);
    in.get(tx_cycles_left_);
    get_seq(in, host_queue_);
    get_seq(in, rx_fifo_);
    in.get(rx_busy_);
    in.get(rx_done_);
    in.get(terminal_baud_);
    uint64_t limit = 0;
    in.get(limit);
    rx_feed_limit_ = static_cast<size_t>(limit);
    get_seq(in, transcript_);
    get_seq(in, tx_log_);
    in.get(garbled_);
    in.get(rx_garbled_);
    if (terminal_baud_ == 0 || (tx_busy_ && tx_hz_ == 0)) in.ok = false;
    return in.ok;
}

}  // namespace sim
