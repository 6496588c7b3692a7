#!/usr/bin/env bash
# Builds everything (host code under AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test, the browser test of the
# web panel included (its Chromium and Node.js are installed like the rest).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" --browser
build="$root/build-asan"
# Ninja where there is no build yet (an existing build keeps its generator):
# it schedules the compiles across the two builds better than make.
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIOSK_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
