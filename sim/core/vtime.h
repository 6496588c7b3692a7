// Virtual time of the emulated board.
#pragma once
#include <cstdint>

namespace sim {

// Picoseconds since power-up. At 64 MHz one core cycle is 15 625 ps and at
// 8 MHz 125 000 ps, so every clock the board uses divides it exactly; 2^64 ps
// is more than 200 days.
using vtime = uint64_t;

constexpr vtime kNever = UINT64_MAX;
constexpr vtime kPsPerUs = 1'000'000ull;
constexpr vtime kPsPerMs = 1'000'000'000ull;
constexpr vtime kPsPerSec = 1'000'000'000'000ull;

constexpr vtime us(uint64_t n) { return n * kPsPerUs; }
constexpr vtime ms(uint64_t n) { return n * kPsPerMs; }
constexpr vtime sec(uint64_t n) { return n * kPsPerSec; }

// Duration of `cycles` periods of a clock of `hz`, rounded down.
constexpr vtime cycles_to_ps(uint64_t cycles, uint64_t hz)
{
    return static_cast<vtime>((static_cast<unsigned __int128>(cycles) * kPsPerSec) / hz);
}

// Whole periods of a clock of `hz` that fit in `t`.
constexpr uint64_t ps_to_cycles(vtime t, uint64_t hz)
{
    return static_cast<uint64_t>((static_cast<unsigned __int128>(t) * hz) / kPsPerSec);
}

}  // namespace sim
