// The models' saved state: one visit_state() list per model saves, loads and
// names it, and the writer takes nothing with padding.
#include <functional>
#include <memory>

#include "fake_host.h"
#include "intc.h"
#include "keypad.h"
#include "lcd.h"
#include "leds.h"
#include "segs.h"
#include "sysctrl.h"
#include "ts.h"

namespace sim::test {
namespace {

// What the writer copies byte for byte: integers only. (That a struct with
// padding does not compile is checked by the test model_state_refuses_padding.)
struct Padded {
    // On the usual 64-bit targets the two fields fill nine of sixteen bytes. The other seven have
    // no set value, so copying them could make two saves of equal state differ.
    uint64_t when;
    uint8_t what;
};
enum class Small : uint8_t { A, B };
static_assert(kPlainState<uint8_t> && kPlainState<int16_t> && kPlainState<uint64_t>);
static_assert(!kPlainState<bool>, "one bit of value in eight: saved as 0 or 1");
static_assert(!kPlainState<Small>, "saved as its underlying integer");
static_assert(!kPlainState<Padded>);
static_assert(!kPlainState<Uart::TxByte>, "the UART's log entries have padding: saved field by field");

// The model's type is hidden behind Device, so a single loop can build, drive, save and load them
// in turn.
struct ModelCase {
    const char *name;
    std::function<std::unique_ptr<Device>(FakeHost &)> make;
    std::function<void(Device &, FakeHost &)> drive;  // away from the reset state
};

// Wraps a typed drive function in one that takes a Device. The cast holds only because make and
// drive of one entry share M, so drive must be given a device from the same entry's make. Callers
// spell M out, as it cannot be deduced from a lambda.
template <class M> ModelCase model(const char *name, void (*drive)(M &, FakeHost &))
{
    return {name, [](FakeHost &h) { return std::make_unique<M>(h); },
            [drive](Device &d, FakeHost &h) { drive(static_cast<M &>(d), h); }};
}

// Built once, on the first call, and shared by the tests. LoadRefusesImpossibleValues takes the
// UART by its index 4, so a new entry must not go before it.
const std::vector<ModelCase> &every_model()
{
    static const std::vector<ModelCase> cases = {
        model<IntController>("INTC",
                             [](IntController &m, FakeHost &) {
                                 m.write(0x0C, 0, 4);  // INTMSK: nothing masked
                                 m.write(0x00, 1, 4);  // INTCON: vectored IRQ
                                 m.pulse(13);
                                 m.set_level(24, true);
                             }),
        model<ClockPower>("clock", [](ClockPower &m, FakeHost &) { m.write(0x00, 0x38021, 4); }),
        model<Watchdog>("watchdog",
                        [](Watchdog &m, FakeHost &h) {
                            h.t = ms(5);
                            m.advance();
                            m.write(0x04, 0x100, 4);  // WTDAT
                        }),
        model<Timers>("timers",
                      [](Timers &m, FakeHost &h) {
                          m.write(0x00, 4, 4);     // TCFG0
                          m.write(0x04, 4, 4);     // TCFG1
                          m.write(0x0C, 4000, 4);  // TCNTB0
                          // 0xA is bits 3 and 1; the 0x9 that follows drops the manual update,
                          // keeps auto-reload and sets the start bit 0.
                          m.write(0x08, 0xA, 4);   // TCON: manual update, auto-reload
                          m.write(0x08, 0x9, 4);   // start
                          h.t = ms(25);
                          m.advance();
                      }),
        model<Uart>("UART0",
                    [](Uart &m, FakeHost &h) {
                        h.hz = 64'000'000;
                        m.write(0x08, 1, 4);   // UFCON0: FIFOs
                        m.write(0x00, 3, 4);   // ULCON0: 8N1
                        m.write(0x28, 34, 4);  // UBRDIV0
                        m.write(0x04, 5, 4);   // UCON0: both directions polled
                        for (char c : std::string("abc")) m.write(0x20, static_cast<uint8_t>(c), 4);
                        m.send("in");
                        // At 64 MHz a divisor of 34 gives 64000000 / (16 * 35), about 114286 baud,
                        // so the ten bits of a byte take 87.5 us. At 100 us the a is out, b is on
                        // the line and c still waits.
                        h.t = us(100);  // one byte out, the next on the line, one byte in
                        m.advance();
                    }),
        model<Ports>("ports",
                     [](Ports &m, FakeHost &) {
                         m.write(0x40, 0xF5FF, 4);      // PCONG: EINT0-3, EINT6, EINT7
                         m.write(0x50, 0x22000220, 4);  // EXTINT: falling edges
                         m.write(0x0C, 0x600, 4);       // PDATB
                         m.set_input_pin(Ports::G, 1, false);
                         m.set_input_pin(Ports::G, 6, false);
                     }),
        model<SysConfig>("SYSCFG", [](SysConfig &m, FakeHost &) { m.write(0, 0x0E, 4); }),
        model<BusControl>("SBUSCON", [](BusControl &m, FakeHost &) { m.write(0, 0x8000001B, 4); }),
        model<SevenSegment>("segs",
                            [](SevenSegment &m, FakeHost &h) {
                                h.t = ms(1);
                                m.write(0, 0x18, 1);
                                h.t = ms(2);
                                m.write(0, 0x91, 1);
                            }),
        model<KeypadMatrix>("keypad",
                            [](KeypadMatrix &m, FakeHost &h) {
                                m.tap(5, ms(20), ms(10));
                                m.press(3);
                                // At 15 ms part of the tap is still ahead, so the saved state
                                // holds events that have yet to happen.
                                h.t = ms(15);
                                m.advance();
                                m.read(0x1C, 1);
                            }),
        model<Rtc>("RTC",
                   [](Rtc &m, FakeHost &h) {
                       m.set_calendar({13, 1, 1, 3, 0, 0, 0});
                       m.write(0x8C, 0x94, 4);  // TICNT: tick on, count 20
                       m.write(0x54, 0x05, 4);  // ALMSEC
                       m.write(0x50, 0x41, 4);  // RTCALM: alarm on the seconds
                       // Stops 3 ms into a second, between two ticks and before the alarm at
                       // second 5, so the save has to carry time that is only partly counted.
                       h.t = sec(3) + ms(3);
                       m.advance();
                   }),
        model<Adc>("ADC",
                   [](Adc &m, FakeHost &h) {
                       m.set_input(2, 500);
                       m.write(0x04, 19, 4);             // ADCPSR
                       m.write(0x00, (2u << 2) | 1, 4);  // ADCCON: input 2, awake, start
                       h.t = us(5);  // converting
                       m.advance();
                   }),
        model<LcdController>("LCD",
                             [](LcdController &m, FakeHost &) {
                                 m.write(0x04, 0x13CEF, 4);     // LCDCON2
                                 m.write(0x00, 0x1C021, 4);     // LCDCON1
                                 m.write(0x10, 0x50, 4);        // LCDSADDR3
                                 m.write(0x44, 0x12210, 4);     // DITHMODE
                             }),
        model<TouchPanel>("touch panel",
                          [](TouchPanel &m, FakeHost &h) {
                              m.set_noise(3, 42);
                              m.port_e(0xB0, 0xF0);  // stand-by
                              m.touch(10, 20, ms(200), ms(50));
                              m.press(30, 40, ms(400));
                              h.t = ms(100);
                              m.advance();
                              m.adc_input(TouchPanel::kXInput);
                          }),
        model<Leds>("LEDs",
                    [](Leds &m, FakeHost &h) {
                        h.t = ms(1);
                        m.port_b(0, 0x600);
                        h.t = ms(2);
                        // Leaves the left LED dark and the right one lit, so mixing up the two
                        // would show.
                        m.port_b(0x200, 0x600);
                    }),
    };
    return cases;
}

TEST(ModelState, EveryModelSurvivesSaveLoadSaveByteForByte)
{
    for (const ModelCase &c : every_model()) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        auto a = c.make(host);
        c.drive(*a, host);
        StateWriter first;
        a->save(first);

        // This one starts from reset, so a value that save() writes but load() fails to restore
        // shows up as a difference in the second save.
        auto b = c.make(host);
        StateReader in(first.bytes);
        ASSERT_TRUE(b->load(in));
        EXPECT_EQ(in.pos, first.bytes.size()) << "every saved byte is read back";
        StateWriter second;
        b->save(second);
        EXPECT_TRUE(first.bytes == second.bytes) << "differs first in " << first_difference(*a, *b);
        EXPECT_EQ(first_difference(*a, *b), "");

        // A state cut short anywhere is refused, not read past its end.
        for (size_t n = 0; n < first.bytes.size(); ++n) {
            // Each prefix gets a vector of its own, so the reader's end is the true end of the
            // buffer. Lengths run from 0 to one byte less than the whole.
            std::vector<uint8_t> cut(first.bytes.begin(), first.bytes.begin() + static_cast<std::ptrdiff_t>(n));
            // A new model for each cut keeps a refused load from affecting the next one.
            auto m = c.make(host);
            StateReader r(cut);
            EXPECT_FALSE(m->load(r)) << "cut to " << n << " of " << first.bytes.size() << " bytes";
        }
    }
}

// Where a named value sits in a saved state.
size_t offset_of(const Device &d, const std::string &name)
{
    // With names set, the writer notes the offset and name of the values it saves, so the position
    // comes from the save itself and not from a layout kept here. The first match wins. With no
    // match the test is marked as failed, but the caller goes on with 0.
    std::vector<std::pair<size_t, std::string>> names;
    StateWriter w;
    w.names = &names;
    d.save(w);
    for (const auto &n : names)
        if (n.second == name) return n.first;
    ADD_FAILURE() << "no value named " << name;
    return 0;
}

TEST(ModelState, LoadRefusesImpossibleValues)
{
    FakeHost host;
    const ModelCase &uart = every_model()[4];
    // Guards the index above: the value names below belong to the UART.
    ASSERT_STREQ(uart.name, "UART0");
    auto a = uart.make(host);
    uart.drive(*a, host);
    StateWriter w;
    a->save(w);
    // Each row spoils one value of a valid save, and bytes is the width it is stored in. For the
    // transcript that value is the length: 2^40 is far more than the bytes that follow it.
    struct Case {
        const char *what, *name;
        uint64_t value;
        size_t bytes;
    } cases[] = {
        {"a sequence longer than the bytes left", "transcript", uint64_t(1) << 40, 8},
        {"a bool that is neither 0 nor 1", "tx_busy", 2, 1},
        {"a terminal at 0 baud", "terminal_baud", 0, 4},
        {"a receive FIFO fed beyond its 16 bytes", "rx_feed_limit", 17, 8},
    };
    for (const Case &c : cases) {
        // A fresh copy for each row keeps the other values valid, so only the named one can cause
        // the refusal.
        std::vector<uint8_t> bytes = w.bytes;
        // Takes the low bytes of the 64-bit value, which relies on a little-endian host. The
        // offset fits these bytes because the model has not changed since they were saved.
        std::memcpy(bytes.data() + offset_of(*a, c.name), &c.value, c.bytes);
        auto b = uart.make(host);
        StateReader r(bytes);
        EXPECT_FALSE(b->load(r)) << c.what;
    }
}

TEST(ModelState, AFirstDifferenceIsNamed)
{
    FakeHost host;
    Uart a(host), b(host);
    b.set_terminal_baud(9600);
    // rfind() from position 0 can match only at the start, so this checks the prefix and leaves
    // the byte number open.
    EXPECT_EQ(first_difference(a, b).rfind("terminal_baud, byte ", 0), 0u) << first_difference(a, b);

    KeypadMatrix ka(host), kb(host);
    // Both presses are at 5 ms, so the times agree and the key is the first value to differ. Its
    // name gives the path through the nested event list.
    ka.press(1, ms(5));
    kb.press(2, ms(5));
    EXPECT_EQ(first_difference(ka, kb).rfind("events.events[0].what.key, byte ", 0), 0u) << first_difference(ka, kb);
}

}  // namespace
}  // namespace sim::test
