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

// a x b / c rounded down, and rounded up, exactly. 64-bit arithmetic when
// the product fits (the common case on the models' deadlines), 128 bits
// only when it does not: a 128-bit division costs several times more.
constexpr uint64_t mul_div(uint64_t a, uint64_t b, uint64_t c)
{
    uint64_t p = 0;
    if (!__builtin_mul_overflow(a, b, &p)) return p / c;
    return static_cast<uint64_t>((static_cast<unsigned __int128>(a) * b) / c);
}
constexpr uint64_t mul_div_up(uint64_t a, uint64_t b, uint64_t c)
{
    uint64_t p = 0;
    if (!__builtin_mul_overflow(a, b, &p) && p <= UINT64_MAX - (c - 1)) return (p + c - 1) / c;
    return static_cast<uint64_t>((static_cast<unsigned __int128>(a) * b + c - 1) / c);
}
static_assert(mul_div(3, 5, 2) == 7 && mul_div_up(3, 5, 2) == 8 &&
                  mul_div(uint64_t{1} << 63, 4, 8) == uint64_t{1} << 62 &&
                  mul_div_up((uint64_t{1} << 63) + 1, 4, 8) == (uint64_t{1} << 62) + 1,
              "both paths exact");

// Duration of `cycles` periods of a clock of `hz`, rounded down.
constexpr vtime cycles_to_ps(uint64_t cycles, uint64_t hz) { return mul_div(cycles, kPsPerSec, hz); }

// Whole periods of a clock of `hz` that fit in `t`.
constexpr uint64_t ps_to_cycles(vtime t, uint64_t hz) { return mul_div(t, hz, kPsPerSec); }

static_assert(cycles_to_ps(15, 64'000'000) == 234'375 && ps_to_cycles(sec(1), 64'000'000) == 64'000'000 &&
                  cycles_to_ps(uint64_t{1} << 40, 8'000'000) == (uint64_t{1} << 40) * 125'000 &&
                  ps_to_cycles(kNever, 64'000'000) == static_cast<uint64_t>(
                      (static_cast<unsigned __int128>(kNever) * 64'000'000) / kPsPerSec),
              "the 64-bit and 128-bit paths agree");

}  // namespace sim
