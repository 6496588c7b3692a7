#!/usr/bin/env bash
# Builds the image and the emulator, then boots the kiosk with its console on
# this terminal. Options are passed on to kiosk-sim (see --help).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target kiosk-sim >/dev/null
exec "$root/build/sim/kiosk-sim" "$@"
