#!/usr/bin/env bash
# A scenario with a wrong expectation must fail: exit status 1, the failed
# step's file and line, and (for a screen comparison) a diff image.
# Usage: expect_failure.sh KIOSK_SCENARIO OUT_DIR FILE.scn LINE [DIFF.png]
set -u
runner=$1 out=$2 scn=$3 line=$4 diff=${5:-}
rm -rf "$out" && mkdir -p "$out"
log=$("$runner" --quiet --out "$out" "$scn" 2>&1)
rc=$?
echo "$log"
fail() { echo "expect_failure: $*" >&2; exit 1; }
[ $rc -eq 1 ] || fail "exit status $rc, not 1"
name=$(basename "$scn")
echo "$log" | grep -q "^FAIL .*$name:$line: " || fail "no failure reported on line $line"
if [ -n "$diff" ]; then
  [ -s "$out/$diff" ] || fail "no diff image $out/$diff"
  echo "$log" | grep -q "the first at (" || fail "no first differing pixel reported"
fi
echo "expect_failure: $name failed on line $line as it should"
