#!/usr/bin/env bash
# Builds everything (host code under AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test, the browser test of the
# web panel included (its Chromium and Node.js are installed like the rest),
# the image's on boards that power up like the real one (below).
#   --unicorn=auto     (the default) on the pinned Unicorn 2.1.1 where
#                      scripts/deps.sh could fetch it, otherwise on the
#                      system's; the build folder is build-asan
#   --unicorn=pinned   on the pinned one or not at all (build-asan)
#   --unicorn=system   on the system's Unicorn (Debian 12: 2.0.1), in a build
#                      folder of its own, build-asan-system
# The other arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
unicorn=auto
while [ $# -gt 0 ]; do
  case $1 in
    --unicorn=auto|--unicorn=pinned|--unicorn=system) unicorn=${1#--unicorn=}; shift ;;
    --unicorn=*) echo "test.sh: $1: the engine is auto, pinned or system" >&2; exit 2 ;;
    *) break ;;
  esac
done
# Wall time of each step, printed at the end.
times="" step_start=$SECONDS
step_done() { times+="$1 $((SECONDS - step_start)) s, "; step_start=$SECONDS; }
"$root/scripts/deps.sh" --browser
step_done deps
build="$root/build-asan"
[ "$unicorn" = system ] && build="$root/build-asan-system"
# Ninja where there is no build yet (an existing build keeps its generator):
# on two cores a cold build takes a sixth less time than with make.
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIOSK_SANITIZE=ON \
  -DKIOSK_UNICORN="$unicorn" >/dev/null
engine=$(sed -n 's/^KIOSK_UNICORN_ENGINE:INTERNAL=//p' "$build/CMakeCache.txt")
step_done configure
cmake --build "$build" -j"$(nproc)"
step_done build
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The test boards power up as the real one does: SDRAM full of garbage (the
# 0xDEADBEEF pattern) and only firmware.bin copied to 0x0C100000, so that an
# image that relied on memory the .bin leaves out fails here. The tests of
# the other fills and loads set their own.
export KIOSK_SDRAM=${KIOSK_SDRAM:-pattern} KIOSK_LOAD=${KIOSK_LOAD:-bin}
rc=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@" || rc=$?
step_done tests
echo "test.sh: Unicorn ${engine:-?}; ${times%, }"
exit $rc
