#!/usr/bin/env bash
# Builds the image and the emulator, then boots the kiosk with its console on
# this terminal and its web panel on 127.0.0.1 (the address is printed).
# Options are passed on to kiosk-sim (see --help).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Both commands in build/ (kiosk-scenario too, which the README runs from there).
[ -x "$root/build/sim/kiosk-sim" ] ||
  echo "run.sh: building the image and the emulator in build/ (a minute or two the first time)" >&2
if ! { cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$root/build" -j"$(nproc)" --target kiosk-sim kiosk-scenario; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: the build failed" >&2
  exit 1
fi
rm -f "$log"
trap - EXIT
exec "$root/build/sim/kiosk-sim" "$@"
