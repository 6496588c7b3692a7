/*
 * Emulates a serial port wired to a host terminal, timing each byte in virtual time. Bytes written
 * by the firmware pass from the transmit FIFO to a single frame on the line, then to the log, the
 * transcript and on_tx; terminal bytes wait in a host queue until the receive FIFO has room.
 * advance() completes what is due, and each completion starts the following byte at the exact end
 * of the last. start_tx() and start_rx() check their own conditions, so they are called after any
 * change that might let a byte move. If the two ends disagree on rate or framing, bytes arrive
 * altered.
 */
#include "uart.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {
using u128 = unsigned __int128;
}  // namespace

Uart::Uart(DeviceHost &host) : Device(host, "UART0", kBase, kSize) { reset(); }

// ---- line -----------------------------------------------------------------

bool Uart::clocked() const { return host().clock_on(kClockBit) && host().mclk() != 0; }

unsigned Uart::frame_bits() const
{
    unsigned data = 5 + ULCON0_WORD_LENGTH.get(ulcon_);
    unsigned stop = (ulcon_ & ULCON0_STOP_BITS) ? 2 : 1;
    unsigned parity = (ulcon_ & ULCON0_PARITY_ON) ? 1 : 0;
    // The leading 1 is the start bit: 8 data bits, no parity and one stop bit make 10.
    return 1 + data + parity + stop;
}

uint32_t Uart::baud() const { return host().mclk() / ((ubrdiv_ + 1) * 16); }

bool Uart::line_matches() const
{
    uint64_t b = baud();
    uint64_t diff = b > terminal_baud_ ? b - terminal_baud_ : terminal_baud_ - b;
    // Accepts a difference of up to 3 percent. With 64 MHz and a divisor of 34 the rate is
    // 64000000 / 560 = 114285, which is 915 away from 115200 and well inside the limit of 3456.
    bool rate_ok = diff * 100 <= uint64_t(terminal_baud_) * 3;
    // The terminal frames 8N1; a second stop bit only lengthens the idle time.
    bool frame_ok = ULCON0_WORD_LENGTH.get(ulcon_) == ULCON0_WORD_8 && !(ulcon_ & ULCON0_PARITY_ON) &&
                    !(ulcon_ & ULCON0_INFRA_RED);
    return rate_ok && frame_ok;
}

uint8_t Uart::garble(uint8_t byte) const
{
    uint64_t ratio = uint64_t(baud()) * 256 / terminal_baud_;
    uint8_t noise = static_cast<uint8_t>(ratio ^ (ratio >> 8) ^ 0xA5);
    // A zero mask would leave the byte intact and hide the mismatch. The mask depends only on the
    // two rates, so runs repeat exactly: at half the terminal's rate the ratio is 128, the mask
    // 0x25, and 0x41 becomes 0x64.
    if (noise == 0) noise = 0xFF;
    return static_cast<uint8_t>(byte ^ noise);
}

// ---- transmitter ----------------------------------------------------------

vtime Uart::tx_done_time() const
{
    // The product is taken in 128 bits and the division rounds up, so the frame never ends early.
    // tx_hz_ must not be 0, which start_tx() ensures by requiring a running clock.
    u128 num = u128(tx_cycles_left_) * kPsPerSec;
    return tx_epoch_ + static_cast<vtime>((num + tx_hz_ - 1) / tx_hz_);
}

void Uart::tx_fifo_drained(size_t before)
{
    if (!tx_irq_mode()) return;
    size_t now = tx_fifo_.size();
    if (fifo_on()) {
        static const size_t kLevels[4] = {0, 4, 8, 12};
        size_t level = kLevels[UFCON0_TX_TRIGGER.get(ufcon_)];
        // Fires only when the fill level crosses the trigger downward. With a trigger of 4, going
        // from 5 to 4 bytes pulses the line and going from 4 to 3 does not.
        if (before > level && now <= level) tx_irq.pulse();
    } else if (before > 0 && now == 0) {
        tx_irq.pulse();
    }
}

void Uart::start_tx(vtime at)
{
    if (tx_busy_ || tx_fifo_.empty() || !tx_enabled() || !clocked()) return;
    // Taken before the pop, because tx_fifo_drained() needs both sides of the change. The
    // interrupt therefore comes when a byte moves onto the line, not when its frame ends.
    size_t before = tx_fifo_.size();
    tx_byte_ = tx_fifo_.front();
    tx_fifo_.pop_front();
    tx_shown_ = line_matches() ? tx_byte_ : garble(tx_byte_);
    tx_busy_ = true;
    tx_frozen_ = false;
    tx_epoch_ = at;
    tx_hz_ = host().mclk();
    // Length and speed are fixed here, so a later write to UBRDIV0 or ULCON0 affects the next
    // frame, not this one.
    tx_cycles_left_ = uint64_t(frame_bits()) * 16 * (ubrdiv_ + 1);
    tx_fifo_drained(before);
}

void Uart::finish_tx()
{
    // Must be read before start_tx() replaces the epoch and cycle count.
    vtime at = tx_done_time();
    tx_busy_ = false;
    tx_log_.push_back({at, tx_byte_, tx_shown_});
    transcript_.push_back(static_cast<char>(tx_shown_));
    if (tx_shown_ != tx_byte_) ++garbled_;
    on_tx(tx_shown_);
    // Starts from the frame's end rather than from now, so consecutive bytes follow without gaps
    // however late the step comes.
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
    // The terminal holds back while the FIFO is at the limit; a read of URXH0 makes room and
    // starts it again.
    if (rx_fifo_.size() >= std::min(rx_feed_limit_, capacity())) return;
    // The byte stays at the head of host_queue_ until finish_rx(), so a reception that is cut
    // short loses nothing.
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
        if (fifo_on()) {
            static const size_t kLevels[4] = {4, 8, 12, 16};
            // Bytes arrive one at a time, so equality catches each upward crossing once: with a
            // level of 8 the eighth byte pulses and the ninth does not.
            if (rx_fifo_.size() == kLevels[UFCON0_RX_TRIGGER.get(ufcon_)]) rx_irq.pulse();
        } else {
            rx_irq.pulse();
        }
    }
    start_rx(at);
}

// ---- host side ------------------------------------------------------------

void Uart::send(const std::string &bytes)
{
    // Completes bytes already due first, so the new ones queue behind an up-to-date line.
    advance();
    for (char c : bytes) host_queue_.push_back(static_cast<uint8_t>(c));
    start_rx(host().now());
    host().reschedule();
}

void Uart::send_byte(uint8_t byte) { send(std::string(1, static_cast<char>(byte))); }

void Uart::set_terminal_baud(uint32_t hz)
{
    // The rate is a divisor in rx_byte_time() and garble(), so 0 must never be stored.
    if (hz == 0) {
        guest_error("terminal rate of 0 refused");
        return;
    }
    terminal_baud_ = hz;
}

// A limit of 0 would keep start_rx() from ever starting a byte, hence the lower bound of 1.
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
        if (!rx_fifo_.empty()) v |= UTRSTAT0_RX_READY;
        // The buffer counts as empty while the last byte is still being sent; the
        // transmitter-empty bit below also waits for that frame to end.
        if (tx_fifo_.empty()) v |= UTRSTAT0_TX_BUFFER_EMPTY;
        if (tx_fifo_.empty() && !tx_busy_) v |= UTRSTAT0_TX_EMPTY;
        return v;
    }
    case UERSTAT0: return 0;
    case UFSTAT0: {
        uint32_t rx = static_cast<uint32_t>(rx_fifo_.size());
        uint32_t tx = static_cast<uint32_t>(tx_fifo_.size());
        // A full FIFO counts 16, which the 4-bit field shows as 0.
        uint32_t v = UFSTAT0_RX_COUNT.make(rx) | UFSTAT0_TX_COUNT.make(tx);
        if (rx >= kFifoSize) v |= UFSTAT0_RX_FULL;
        if (tx >= kFifoSize) v |= UFSTAT0_TX_FULL;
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
        // The freed place may be what the terminal was waiting for, and the new arrival time has
        // to reach the host's schedule.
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
        ulcon_ = value & (ULCON0_INFRA_RED | ULCON0_PARITY.mask() | ULCON0_STOP_BITS |
                          ULCON0_WORD_LENGTH.mask());
        if (ulcon_ & ULCON0_INFRA_RED) guest_error("infra-red mode not modelled");
        break;
    case UCON0:
        ucon_ = value & UCON0_BITS.mask();
        if (ucon_ & UCON0_SEND_BREAK) guest_error("send break not modelled");
        if (ucon_ & UCON0_LOOPBACK) guest_error("loop-back mode not modelled");
        if (UCON0_RX_MODE.get(ucon_) >= UCON0_MODE_DMA || UCON0_TX_MODE.get(ucon_) >= UCON0_MODE_DMA)
            guest_error("DMA request modes not modelled");
        // Drops the byte being received, which is still queued and is sent again from its start
        // once the receiver is enabled.
        if (!rx_enabled()) rx_busy_ = false;
        start_tx(now);
        start_rx(now);
        break;
    case UFCON0:
        // The reset bits act once and are not stored. Clearing comes before start_tx(), or a byte
        // meant to be discarded could still go out; a frame already on the line carries on.
        if (value & UFCON0_RX_FIFO_RESET) rx_fifo_.clear();
        if (value & UFCON0_TX_FIFO_RESET) tx_fifo_.clear();
        ufcon_ = value & (UFCON0_TX_TRIGGER.mask() | UFCON0_RX_TRIGGER.mask() | UFCON0_FIFO_ENABLE);
        start_tx(now);
        start_rx(now);
        break;
    case UMCON0:
        umcon_ = value & (UMCON0_AFC | UMCON0_RTS);
        if (umcon_ & UMCON0_AFC) guest_error("automatic flow control not modelled");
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
        // Only the low 8 bits are sent. An idle transmitter takes the byte at once, so the FIFO
        // fills only behind a byte on the line.
        tx_fifo_.push_back(static_cast<uint8_t>(value));
        start_tx(now);
        break;
    case UBRDIV0: ubrdiv_ = value & UBRDIV0_DIVISOR.mask(); break;
    default: guest_error("write of unknown offset " + hex(offset)); return;
    }
    // Refused writes return before this point, as they leave no event time changed.
    host().reschedule();
}

// ---- time step ------------------------------------------------------------

void Uart::advance()
{
    vtime now = host().now();
    // Finishing a byte can start another whose end also lies in the past, so the loop goes on
    // until neither direction moves.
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
    // A frozen frame has no end time until the clock returns, so it offers no event.
    if (tx_busy_ && !tx_frozen_) next = tx_done_time();
    if (rx_busy_ && rx_done_ < next) next = rx_done_;
    return next;
}

void Uart::clocks_changed()
{
    vtime now = host().now();
    if (tx_busy_) {
        if (!tx_frozen_ && !clocked()) {
            // Banks the cycles already sent at the old clock, so the frame later resumes with just
            // its remainder. The min() keeps the unsigned count from wrapping below 0.
            uint64_t spent = static_cast<uint64_t>(u128(now - tx_epoch_) * tx_hz_ / kPsPerSec);
            tx_cycles_left_ -= std::min(spent, tx_cycles_left_);
            tx_epoch_ = now;
            tx_frozen_ = true;
        } else if (tx_frozen_ && clocked()) {
            tx_epoch_ = now;
            tx_frozen_ = false;
        }
    }
    // Unlike a sent frame, a received byte is not paused: it is dropped and arrives again in full
    // after the clock returns.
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
    // Zero is acceptable only because tx_busy_ is false; tx_done_time() divides by this and is
    // reached only for a busy transmitter.
    tx_hz_ = 0;
    tx_cycles_left_ = 0;
    rx_busy_ = false;
    rx_done_ = 0;
}

// ---- saved state ----------------------------------------------------------

template <class V> void Uart::visit_state(V &v)
{
    // The terminal's queue, rate and transcript are saved along with the registers, so a restored
    // run continues with the same pending input.
    v("ulcon", ulcon_);
    v("ucon", ucon_);
    v("ufcon", ufcon_);
    v("umcon", umcon_);
    v("ubrdiv", ubrdiv_);
    v("tx_fifo", tx_fifo_);
    v("tx_busy", tx_busy_);
    v("tx_frozen", tx_frozen_);
    v("tx_byte", tx_byte_);
    v("tx_shown", tx_shown_);
    v("tx_epoch", tx_epoch_);
    v("tx_hz", tx_hz_);
    v("tx_cycles_left", tx_cycles_left_);
    v("host_queue", host_queue_);
    v("rx_fifo", rx_fifo_);
    v("rx_busy", rx_busy_);
    v("rx_done", rx_done_);
    v("terminal_baud", terminal_baud_);
    v("rx_feed_limit", rx_feed_limit_);
    v("transcript", transcript_);
    v("tx_log", tx_log_);
    v("garbled", garbled_);
    v("rx_garbled", rx_garbled_);
}

void Uart::save(StateWriter &out) const { save_state(*this, out); }

bool Uart::load(StateReader &in)
{
    // The terminal's rate and the byte on the line divide the time; the
    // FIFOs hold at most 16 bytes.
    if (!load_state(*this, in) || terminal_baud_ == 0 || (tx_busy_ && tx_hz_ == 0) ||
        rx_feed_limit_ < 1 || rx_feed_limit_ > kFifoSize || tx_fifo_.size() > kFifoSize ||
        rx_fifo_.size() > kFifoSize)
        return in.ok = false;
    return true;
}

}  // namespace sim
