// Work-arounds for the Unicorn library the board runs on (unicorn_fixes.cpp).
#pragma once

namespace sim {

// True when the store-path fix for Unicorn 2.0.x is in effect (false with any
// other Unicorn, whose own functions are then used).
bool unicorn_fixes_active();

// The engine that the board runs on, for version lines and benchmark reports:
// "Unicorn 2.1.1", or "Unicorn 2.0.1 with the store-path fix". The loaded
// library reports only its major and minor version, the patch level is that
// of the headers the build used; a library whose major.minor differ from the
// headers' says so ("Unicorn 2.0, built for 2.1.1").
const char *engine_version();

// The file that the engine was loaded from ("" where it cannot be told).
const char *engine_library();

}  // namespace sim
