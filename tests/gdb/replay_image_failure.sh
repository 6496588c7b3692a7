#!/usr/bin/env bash
# A failing image test leaves (unless KIOSK_REPLAY_ON_FAILURE=0) a replay file
# in its working folder and the command to open it; kiosk-sim --replay of
# that file repeats the test's run: the same console, the same instruction.
# Usage: replay_image_failure.sh PLANTED_TEST KIOSK_SIM OUT_DIR
set -u
probe=$1 sim=$2 out=$3
rm -rf "$out" && mkdir -p "$out" && cd "$out" || exit 1
fail() { echo "replay_image_failure: $*" >&2; exit 1; }
log=$(KIOSK_PLANT_FAILURE=1 "$probe" 2>&1)
rc=$?
echo "$log"
[ $rc -ne 0 ] || fail "the planted failure did not fail"
line=$(echo "$log" | grep "^open it where it failed (instruction ")
count=$(echo "$line" | sed -n 's/^open it where it failed (instruction \([0-9]*\), .*/\1/p')
file=$(echo "$line" | sed -n 's/.* --replay \([^ ]*\) .*/\1/p')
[ -n "$count" ] && [ -s "$file" ] || fail "no replay file or command: $line"
echo "$log" | grep -q "planted failure at instruction $count" || fail "the file's point is not the failure's"
echo "$line" | grep -q -- "--stop-at $count --gdb 1234 --firmware " || fail "the command does not name the point and image"
# The command without the debugger: to the point, with the screen there.
firmware=$(echo "$line" | sed -n 's/.* --firmware \([^ ]*\).*/\1/p')
boot=$(echo "$line" | sed -n 's/.* --boot \([^ ]*\).*/\1/p')
"$sim" --replay "$file" --stop-at "$count" --firmware "$firmware" --boot "$boot" --screenshot replay.png \
  >replay.console 2>replay.err || { cat replay.err; fail "the replay failed"; }
grep -q "replayed .* to instruction $count at " replay.err || { cat replay.err; fail "the replay did not reach $count"; }
cmp planted.png replay.png || fail "the replay's screen is not the test's"
# The replay echoes what the harness typed (the set-up answers, all at once
# at the first prompt); the board's output after the dialog is the same.
after() { sed -n '/SUCCESS/,$p' "$1"; }
[ -n "$(after planted.console)" ] || fail "the test's console has no end of the set-up dialog"
[ "$(after planted.console)" = "$(after replay.console)" ] || fail "the replay's console ends otherwise"
echo "replay_image_failure: the failing test's board replayed to instruction $count, the same screen and console"
