#!/usr/bin/env bash
# Builds everything (host code under AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test, the browser test of the
# web panel included (its Chromium and Node.js are installed like the rest).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Wall time of each step, printed at the end.
times="" step_start=$SECONDS
step_done() { times+="$1 $((SECONDS - step_start)) s, "; step_start=$SECONDS; }
"$root/scripts/deps.sh" --browser
step_done deps
build="$root/build-asan"
# Ninja where there is no build yet (an existing build keeps its generator):
# on two cores a cold build takes a sixth less time than with make.
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIOSK_SANITIZE=ON >/dev/null
step_done configure
cmake --build "$build" -j"$(nproc)"
step_done build
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
rc=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@" || rc=$?
step_done tests
echo "test.sh: ${times%, }"
exit $rc
