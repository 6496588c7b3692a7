// UART0 of the S3C44B0X, with the terminal (or ticket printer) on its line.
//
// Modelled: line control (frame length from ULCON0), the baud-rate divisor
// (baud = mclk / ((UBRDIV0 + 1) x 16)), the 16-byte transmit and receive
// FIFOs (1-byte holding registers when UFCON0 bit 0 is clear) with their
// self-clearing reset bits, the status registers, transmission in virtual
// time (one frame per byte, back to back, so the TX count of UFSTAT0 drains
// and bit 9 is set while 16 bytes wait behind the one on the line), reception
// of host input into the receive FIFO at the terminal's line rate, the
// enable of each direction by UCON0 and gating by CLKCON bit 8.
//
// The terminal runs 8N1 at terminal_baud (115200 unless set). When the
// UART's actual rate is more than 3 % away from it, or its frame is not
// 8 data bits without parity, the terminal receives a garbled byte instead
// (deterministic: derived from the byte and the rate ratio, never the byte
// itself), and bytes typed at the terminal reach the FIFO garbled the same
// way.
//
// Not modelled: parity, framing and overrun errors (UERSTAT0 reads 0), break,
// loop-back, infra-red mode, modem lines and automatic flow control (UMCON0
// stored; UMSTAT0 reads 0), the receive time-out interrupt, level-type
// interrupts (requests are always pulses) and DMA requests.
//
// Readings chosen:
// - Interrupt requests (rx_irq and tx_irq, which the board wires to URXD0
//   and UTXD0) are raised only in the
//   "interrupt request or polling" mode 01 of each direction; the chip's
//   polled use is the same mode with the sources masked in INTMSK, so a
//   polling driver sees those bits pending but never serviced. Receive
//   requests come when the RX FIFO reaches its trigger level (every byte
//   without FIFO), transmit requests when the TX FIFO drains down to its
//   trigger level (the holding register empties without FIFO).
// - The byte on the line keeps its timing when mclk or UBRDIV0 change
//   (the new rate applies from the next byte); gating the clock freezes it
//   and the rest of its frame is sent when the clock returns.
// - Host input waits in a queue of its own and is fed into the FIFO only
//   while the FIFO has room (rx_feed_limit bytes, 16 unless set), so no
//   overrun occurs: a terminal that paces itself. As on the chip, a full FIFO
//   reads a count of 0 in UFSTAT0 with the RX-full bit (8) set.
// - A byte that is being received when the receiver is disabled or loses its
//   clock is taken again from the start later.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "device.h"
#include "hooks.h"

namespace sim {

class Uart : public Device {
public:
    enum Reg : uint32_t {
        ULCON0 = 0x00,
        UCON0 = 0x04,
        UFCON0 = 0x08,
        UMCON0 = 0x0C,
        UTRSTAT0 = 0x10,
        UERSTAT0 = 0x14,
        UFSTAT0 = 0x18,
        UMSTAT0 = 0x1C,
        UTXH0 = 0x20,
        URXH0 = 0x24,
        UBRDIV0 = 0x28,
    };
    static constexpr uint32_t kBase = 0x01D00000;
    static constexpr uint32_t kSize = 0x2C;
    static constexpr unsigned kClockBit = 8;
    static constexpr size_t kFifoSize = 16;

    // ULCON0: [6] infra-red mode, [5:3] parity mode (0xx none, 100 odd, 101
    // even, 110 and 111 forced 1 and 0), [2] number of stop bits (0 one,
    // 1 two), [1:0] word length (5 to 8 data bits).
    static constexpr uint32_t ULCON0_INFRA_RED = 1u << 6;
    static constexpr RegField ULCON0_PARITY{3, 3};
    static constexpr uint32_t ULCON0_PARITY_ON = 1u << 5;  // the top bit of the parity mode
    static constexpr uint32_t ULCON0_STOP_BITS = 1u << 2;
    static constexpr RegField ULCON0_WORD_LENGTH{0, 2};
    static constexpr uint32_t ULCON0_WORD_8 = 3;
    // UCON0: [9] transmit and [8] receive interrupt type, [7] receive
    // time-out enable, [6] receive error status interrupt enable (all four
    // stored only), [5] loop-back, [4] send break, [3:2] transmit mode,
    // [1:0] receive mode (modes: 00 off, 01 interrupt request or polling,
    // 10 and 11 DMA requests).
    static constexpr RegField UCON0_BITS{0, 10};
    static constexpr uint32_t UCON0_LOOPBACK = 1u << 5;
    static constexpr uint32_t UCON0_SEND_BREAK = 1u << 4;
    static constexpr RegField UCON0_TX_MODE{2, 2};
    static constexpr RegField UCON0_RX_MODE{0, 2};
    static constexpr uint32_t UCON0_MODE_OFF = 0, UCON0_MODE_IRQ_OR_POLL = 1, UCON0_MODE_DMA = 2;
    // UFCON0: [7:6] transmit FIFO trigger level (0, 4, 8, 12 bytes), [5:4]
    // receive FIFO trigger level (4, 8, 12, 16 bytes), [2] transmit and [1]
    // receive FIFO reset (self-clearing), [0] FIFO enable.
    static constexpr RegField UFCON0_TX_TRIGGER{6, 2};
    static constexpr RegField UFCON0_RX_TRIGGER{4, 2};
    static constexpr uint32_t UFCON0_TX_FIFO_RESET = 1u << 2;
    static constexpr uint32_t UFCON0_RX_FIFO_RESET = 1u << 1;
    static constexpr uint32_t UFCON0_FIFO_ENABLE = 1u << 0;
    // UMCON0: [4] automatic flow control, [0] request to send (stored only).
    static constexpr uint32_t UMCON0_AFC = 1u << 4;
    static constexpr uint32_t UMCON0_RTS = 1u << 0;
    // UTRSTAT0: [2] transmitter empty, [1] transmit buffer empty, [0]
    // receive buffer data ready.
    static constexpr uint32_t UTRSTAT0_TX_EMPTY = 1u << 2;
    static constexpr uint32_t UTRSTAT0_TX_BUFFER_EMPTY = 1u << 1;
    static constexpr uint32_t UTRSTAT0_RX_READY = 1u << 0;
    // UFSTAT0: [9] transmit FIFO full, [8] receive FIFO full, [7:4] bytes
    // in the transmit FIFO, [3:0] bytes in the receive FIFO.
    static constexpr uint32_t UFSTAT0_TX_FULL = 1u << 9;
    static constexpr uint32_t UFSTAT0_RX_FULL = 1u << 8;
    static constexpr RegField UFSTAT0_TX_COUNT{4, 4};
    static constexpr RegField UFSTAT0_RX_COUNT{0, 4};
    // UBRDIV0: [15:0] the divisor.
    static constexpr RegField UBRDIV0_DIVISOR{0, 16};

    // Receive and transmit requests (pulses): rx_irq at the receive trigger
    // level (finish_rx), tx_irq when the transmit FIFO drains to its own
    // (tx_fifo_drained).
    IrqLine rx_irq;
    IrqLine tx_irq;

    struct TxByte {
        vtime at;         // when its stop bit ended
        uint8_t sent;     // what the firmware wrote
        uint8_t shown;    // what the terminal received
        template <class V> void visit_state(V &v)
        {
            v("at", at);
            v("sent", sent);
            v("shown", shown);
        }
    };

    explicit Uart(DeviceHost &host);

    // Host (terminal) side.
    void send(const std::string &bytes);
    void send_byte(uint8_t byte);
    void set_terminal_baud(uint32_t hz);
    void set_rx_feed_limit(size_t n);
    // Every byte the terminal receives, as it receives it.
    Signal<uint8_t> on_tx;

    const std::string &transcript() const { return transcript_; }
    const std::vector<TxByte> &tx_log() const { return tx_log_; }
    size_t rx_pending() const { return host_queue_.size(); }
    size_t rx_fifo_count() const { return rx_fifo_.size(); }
    size_t tx_fifo_count() const { return tx_fifo_.size(); }
    uint32_t baud() const;
    uint64_t garbled_count() const { return garbled_; }
    uint64_t rx_garbled_count() const { return rx_garbled_; }

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, uint32_t value, unsigned width) override;
    void advance() override;
    vtime next_event() const override;
    // Everything but the data registers: the FIFOs move only at the frame
    // events or when the host types; a read of URXH0 pops.
    vtime read_stable_until(uint32_t offset) const override
    {
        return offset != URXH0 && offset != UTXH0 ? kNever : 0;
    }
    void clocks_changed() override;
    void reset() override;
    void save(StateWriter &out) const override;
    bool load(StateReader &in) override;
    template <class V> void visit_state(V &v);

private:
    bool fifo_on() const { return (ufcon_ & UFCON0_FIFO_ENABLE) != 0; }
    size_t capacity() const { return fifo_on() ? kFifoSize : 1; }
    bool tx_enabled() const { return UCON0_TX_MODE.get(ucon_) != UCON0_MODE_OFF; }
    bool rx_enabled() const { return UCON0_RX_MODE.get(ucon_) != UCON0_MODE_OFF; }
    bool tx_irq_mode() const { return UCON0_TX_MODE.get(ucon_) == UCON0_MODE_IRQ_OR_POLL; }
    bool rx_irq_mode() const { return UCON0_RX_MODE.get(ucon_) == UCON0_MODE_IRQ_OR_POLL; }
    bool clocked() const;
    unsigned frame_bits() const;
    bool line_matches() const;
    uint8_t garble(uint8_t byte) const;

    vtime tx_done_time() const;
    vtime rx_byte_time() const;
    void start_tx(vtime at);
    void finish_tx();
    void start_rx(vtime at);
    void finish_rx();
    void tx_fifo_drained(size_t before);

    uint32_t ulcon_ = 0;
    uint32_t ucon_ = 0;
    uint32_t ufcon_ = 0;
    uint32_t umcon_ = 0;
    uint32_t ubrdiv_ = 0;

    std::deque<uint8_t> tx_fifo_;
    bool tx_busy_ = false;       // a byte is on the line
    bool tx_frozen_ = false;     // ... but the clock is off
    uint8_t tx_byte_ = 0;
    uint8_t tx_shown_ = 0;       // what the terminal will see
    vtime tx_epoch_ = 0;         // start of the current stretch of the frame
    uint32_t tx_hz_ = 0;         // mclk during that stretch
    uint64_t tx_cycles_left_ = 0;  // mclk cycles of the frame left at tx_epoch_

    std::deque<uint8_t> host_queue_;
    std::deque<uint8_t> rx_fifo_;
    bool rx_busy_ = false;
    vtime rx_done_ = 0;

    uint32_t terminal_baud_ = 115200;
    size_t rx_feed_limit_ = kFifoSize;
    std::string transcript_;
    std::vector<TxByte> tx_log_;
    uint64_t garbled_ = 0;
    uint64_t rx_garbled_ = 0;
};

}  // namespace sim
