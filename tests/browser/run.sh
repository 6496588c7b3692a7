#!/usr/bin/env bash
# The web panel's browser test, for CTest: Playwright (playwright-core from
# the lock file, installed into the build folder) driving Debian's Chromium.
# usage: run.sh KIOSK_SIM GOLDEN_DIR WORK_DIR (kiosk-scenario beside KIOSK_SIM)
# Skips (exit 77) only when Chromium or Node.js is really missing, and never
# under CI, which must have them (./scripts/deps.sh --browser).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sim=$(realpath "$1") golden=$(realpath "$2") work=$(realpath -m "$3")

missing() {
  if [ "${CI:-}" = true ]; then
    echo "FAILED: $1 is not installed; ./scripts/deps.sh --browser installs it" >&2
    exit 1
  fi
  echo "SKIPPED: the browser test needs $1 (./scripts/deps.sh --browser installs it)"
  exit 77
}
chromium=${CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
[ -n "$chromium" ] || missing "Debian's chromium"
command -v node >/dev/null || missing "Node.js"
command -v npm >/dev/null || missing "npm"

# The test and its packages live in the build folder; the packages are
# installed again only when the lock file changes.
mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$here/panel.test.mjs" "$here/recording.test.mjs" "$work/"
if ! cmp -s "$work/package-lock.json" "$work/node_modules/.installed-lock" 2>/dev/null; then
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$work/package-lock.json" "$work/node_modules/.installed-lock"
fi

cd "$work"
export KIOSK_SIM="$sim" KIOSK_GOLDEN="$golden" CHROMIUM="$chromium" KIOSK_BROWSER_OUT="$work/out"
# kiosk-scenario is built beside kiosk-sim; the recording test replays with it.
export KIOSK_SCENARIO="$(dirname "$sim")/kiosk-scenario"
rm -rf "$work/out"
# One after the other: each runs a kiosk in real time beside Chromium.
node --test panel.test.mjs
exec node --test recording.test.mjs
