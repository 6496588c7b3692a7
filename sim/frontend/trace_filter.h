// Which register accesses --trace prints: all of them, or those of the
// devices and registers named in a list ("uart0,INTPND"). Device names are
// the models' own (as the board lists them), register names the chip's; both
// in any case.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "device.h"

namespace sim::frontend {

class TraceFilter {
public:
    // Everything until parse() is given a list.
    TraceFilter() = default;
    // `list`: names separated by commas. `devices`: the board's models (those
    // without registers on the bus are not names). False, with `error` naming
    // the first unknown name and the known devices, otherwise.
    bool parse(const std::string &list, const std::vector<Device *> &devices, std::string &error);
    bool wants(uint32_t addr) const
    {
        if (ranges_.empty()) return true;
        for (const auto &r : ranges_)
            if (addr - r.first < r.second) return true;
        return false;
    }

private:
    std::vector<std::pair<uint32_t, uint32_t>> ranges_;  // base, size
};

// The chip's name of the register at `addr` ("INTPND"), or null.
const char *register_name(uint32_t addr);

}  // namespace sim::frontend
