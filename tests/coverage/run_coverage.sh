#!/usr/bin/env bash
# The `coverage` target: runs the tests that run the image, each with the
# emulator recording the blocks it runs, maps them to the firmware's source
# lines and writes the lcov tracefiles and the HTML report under
# <build>/coverage/. Each test runs alone under ctest (four at a time,
# KIOSK_COVERAGE_JOBS to change it) so that its blocks, and those of the
# programs it starts, carry its ctest name.
#   run_coverage.sh <build folder> <firmware sources> <kiosk-coverage> <firmware.elf>
set -uo pipefail
build=$1 sources=$2 tool=$3 image=$4
out=$build/coverage
raw=$out/raw
jobs=${KIOSK_COVERAGE_JOBS:-4}
# Not counted: the fuzzers (random input, no checks of the kiosk's
# behaviour), the debugger's, panel's and browser's tests (they check the
# tools, not the firmware), the models' and the readers' own tests.
skip='^(fuzz_|browser_|model_|gdb\.|web\.|DebugInfo\.|CoverageMap\.)'
rm -rf "$out"
mkdir -p "$raw"
# The soak first: it is the longest, and would otherwise run alone at the end.
mapfile -t names < <(ctest --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p' |
                     grep -Ev "$skip" | awk '/^soak_/ {print; next} {rest[n++] = $0}
                                            END {for (i = 0; i < n; i++) print rest[i]}')
if [ ${#names[@]} -eq 0 ]; then
  echo "coverage: no test to run in $build" >&2
  exit 1
fi
one() {
  local name=$1 re
  re=$(printf '%s' "$name" | sed 's/[][\\.*^$+?(){}|]/\\&/g')
  if ! KIOSK_COVERAGE_DIR=$raw KIOSK_COVERAGE_TEST=$name \
       ctest --test-dir "$build" -R "^$re\$" --output-on-failure >"$raw/$(printf %s "$name" | tr / _).log" 2>&1; then
    echo "$name" >>"$raw/failed"
  fi
}
export -f one
export build raw
echo "coverage: ${#names[@]} tests, $jobs at a time, with the emulator recording"
printf '%s\0' "${names[@]}" | xargs -0 -n1 -P"$jobs" bash -c 'one "$1"' _
"$tool" --image "$image" --sources "$sources" --out "$out" "$raw" || exit 1
genhtml --quiet --demangle-cpp --title "Kiosk firmware" --prefix "$(dirname "$sources")" \
        --output-directory "$out/html" "$out/firmware.info" >"$out/genhtml.log" 2>&1 ||
  { cat "$out/genhtml.log" >&2; echo "coverage: genhtml failed" >&2; exit 1; }
echo "coverage: report $out/html/index.html; per test $out/tests/"
if [ -s "$raw/failed" ]; then
  echo "coverage: these tests failed (their logs are in $raw):" >&2
  sed 's/^/  /' "$raw/failed" >&2
  exit 1
fi
