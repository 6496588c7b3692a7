// Work-arounds for the Unicorn library the board runs on (unicorn_fixes.cpp).
#pragma once

namespace sim {

// True when the store-path fix for Unicorn 2.0.x is in effect (false with any
// other Unicorn, whose own functions are then used).
bool unicorn_fixes_active();

}  // namespace sim
