/*
 * Turns a comma-separated list of names into address ranges, and maps an address back to a
 * register's name. Both directions use one fixed table built from the models' own base and offset
 * constants, while device names come from the board passed in at run time. parse() fills the
 * ranges that wants() then tests for an access. An empty set of ranges means no filtering, so it
 * is both the initial state and the state after a failed parse.
 */
#include "trace_filter.h"

#include <cctype>

#include "adc.h"
#include "intc.h"
#include "lcd.h"
#include "ports.h"
#include "power.h"
#include "rtc.h"
#include "segs.h"
#include "sysctrl.h"
#include "timers.h"
#include "uart.h"
#include "watchdog.h"

namespace sim::frontend {

namespace {

struct Named {
    const char *name;
    uint32_t addr;
};

// Every register the models decode, by the chip's name, from the models' own
// maps. The RTC's byte registers are matched over their whole word.
#define R(model, reg) {#reg, model::kBase + model::reg}
// A register left out of this table is unknown to parse() as a name and gets null from
// register_name(). Where entries share a word, the earlier one wins the address lookup.
const Named kRegisters[] = {
    R(SysConfig, SYSCFG), R(BusControl, SBUSCON),
    R(Uart, ULCON0), R(Uart, UCON0), R(Uart, UFCON0), R(Uart, UMCON0), R(Uart, UTRSTAT0),
    R(Uart, UERSTAT0), R(Uart, UFSTAT0), R(Uart, UMSTAT0), R(Uart, UTXH0), R(Uart, URXH0), R(Uart, UBRDIV0),
    R(Ports, PCONA), R(Ports, PDATA), R(Ports, PCONB), R(Ports, PDATB), R(Ports, PCONC), R(Ports, PDATC),
    R(Ports, PUPC), R(Ports, PCOND), R(Ports, PDATD), R(Ports, PUPD), R(Ports, PCONE), R(Ports, PDATE),
    R(Ports, PUPE), R(Ports, PCONF), R(Ports, PDATF), R(Ports, PUPF), R(Ports, PCONG), R(Ports, PDATG),
    R(Ports, PUPG), R(Ports, SPUCR), R(Ports, EXTINT), R(Ports, EXTINTPND),
    R(Watchdog, WTCON), R(Watchdog, WTDAT), R(Watchdog, WTCNT),
    R(Adc, ADCCON), R(Adc, ADCPSR), R(Adc, ADCDAT),
    R(Timers, TCFG0), R(Timers, TCFG1), R(Timers, TCON), R(Timers, TCNTB0), R(Timers, TCMPB0),
    R(Timers, TCNTO0), R(Timers, TCNTB1), R(Timers, TCMPB1), R(Timers, TCNTO1), R(Timers, TCNTB2),
    R(Timers, TCMPB2), R(Timers, TCNTO2), R(Timers, TCNTB3), R(Timers, TCMPB3), R(Timers, TCNTO3),
    R(Timers, TCNTB4), R(Timers, TCMPB4), R(Timers, TCNTO4), R(Timers, TCNTB5), R(Timers, TCNTO5),
    R(Rtc, RTCCON), R(Rtc, RTCALM), R(Rtc, ALMSEC), R(Rtc, ALMMIN), R(Rtc, ALMHOUR), R(Rtc, ALMDAY),
    R(Rtc, ALMMON), R(Rtc, ALMYEAR), R(Rtc, RTCRST), R(Rtc, BCDSEC), R(Rtc, BCDMIN), R(Rtc, BCDHOUR),
    R(Rtc, BCDDAY), R(Rtc, BCDDATE), R(Rtc, BCDMON), R(Rtc, BCDYEAR), R(Rtc, TICNT),
    R(ClockPower, PLLCON), R(ClockPower, CLKCON), R(ClockPower, CLKSLOW), R(ClockPower, LOCKTIME),
    R(IntController, INTCON), R(IntController, INTPND), R(IntController, INTMOD), R(IntController, INTMSK),
    R(IntController, I_PSLV), R(IntController, I_PMST), R(IntController, I_CSLV), R(IntController, I_CMST),
    R(IntController, I_ISPR), R(IntController, I_ISPC), R(IntController, F_ISPR), R(IntController, F_ISPC),
    R(LcdController, LCDCON1), R(LcdController, LCDCON2), R(LcdController, LCDSADDR1),
    R(LcdController, LCDSADDR2), R(LcdController, LCDSADDR3), R(LcdController, REDLUT),
    R(LcdController, GREENLUT), R(LcdController, BLUELUT), R(LcdController, DP1_2), R(LcdController, DP4_7),
    R(LcdController, DP3_5), R(LcdController, DP2_3), R(LcdController, DP5_7), R(LcdController, DP3_4),
    R(LcdController, DP4_5), R(LcdController, DP6_7), R(LcdController, LCDCON3), R(LcdController, DITHMODE),
    R(SevenSegment, SEGS),
};
#undef R

bool same_name(const std::string &a, const std::string &b)
{
    if (a.size() != b.size()) return false;
    // The casts matter: std::tolower is undefined for a negative char other than EOF, which a
    // non-ASCII byte can be.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// Words are matched whole, without trimming: "uart0, INTPND" fails on " INTPND", and an empty list
// or a trailing comma yields an empty word that is looked up like any other.
bool TraceFilter::parse(const std::string &list, const std::vector<Device *> &devices, std::string &error)
{
    // A second call replaces the earlier selection instead of adding to it.
    ranges_.clear();
    std::string known;
    for (const Device *d : devices)
        if (d->size() > 0) known += (known.empty() ? "" : ", ") + d->name();
    size_t at = 0;
    for (;;) {
        size_t comma = list.find(',', at);
        std::string word = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        bool found = false;
        // No break here: if several devices share a name, the range of each is added.
        for (const Device *d : devices)
            if (d->size() > 0 && same_name(word, d->name())) {
                ranges_.emplace_back(d->base(), d->size());
                found = true;
            }
        // Devices come first, so a register with the same name as a device cannot be selected;
        // `found` also stops after the first table match.
        for (const Named &r : kRegisters)
            if (!found && same_name(word, r.name)) {
                ranges_.emplace_back(r.addr, 4);
                found = true;
            }
        if (!found) {
            std::string shown = word.size() > 40 ? word.substr(0, 40) + "..." : word;
            // The word is echoed to the user, so bytes that don't print become '?'. Cutting first
            // keeps this to 43 characters at most.
            for (char &c : shown)
                if (!std::isprint(static_cast<unsigned char>(c))) c = '?';
            error = "--trace: no device or register is called '" + shown + "'; the devices are " + known +
                    ", the registers the chip's (INTPND, UTXH0, ...)";
            // Drops ranges from the words before the bad one. wants() then accepts everything, so
            // callers must check the result.
            ranges_.clear();
            return false;
        }
        if (comma == std::string::npos) return true;
        // For "uart0,INTPND" the comma is at 5 and the next word starts at 6. After a trailing
        // comma this equals the list's length, which substr() still accepts.
        at = comma + 1;
    }
}

const char *register_name(uint32_t addr)
{
    // Unsigned subtraction tests both bounds at once: base + 3 gives 3 and matches, while base - 1
    // wraps to 0xFFFFFFFF and does not.
    for (const Named &r : kRegisters)
        if (addr - r.addr < 4) return r.name;
    return nullptr;
}

}  // namespace sim::frontend
