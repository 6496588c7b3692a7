#!/usr/bin/env bash
# gdb-multiarch's watchpoints against the debugger connection, over the
# check-out scenario: a write watchpoint on the registry's free-places count
# stops in the registration's delivery (add_entry) with 10 and 9 free, and
# one on the LED port PDATB (0x01D2000C) stops during the change signal, in
# coinsMoverTask, as each LED is lit (bits 9 and 10 cleared, active low).
# Usage: gdb_watch.sh KIOSK_SCENARIO FIRMWARE_ELF SCENARIO OUT_DIR
set -u
runner=$1 elf=$2 scn=$3 out=$4
if ! command -v gdb-multiarch >/dev/null; then
  echo "gdb-multiarch is not installed (scripts/deps.sh installs it): test skipped"
  exit 77
fi
rm -rf "$out" && mkdir -p "$out"
"$runner" --quiet --out "$out" --gdb 0 "$scn" >"$out/runner.out" 2>"$out/runner.err" &
pid=$!
trap 'kill $pid 2>/dev/null' EXIT
port=""
for _ in $(seq 300); do
  port=$(sed -n 's/.*waiting for gdb on 127.0.0.1:\([0-9]*\).*/\1/p' "$out/runner.err")
  [ -n "$port" ] && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { echo "the runner did not listen:"; cat "$out/runner.err"; exit 1; }

log=$(timeout 120 gdb-multiarch -nx -batch \
  -ex "set pagination off" \
  -ex "file $elf" \
  -ex "target remote 127.0.0.1:$port" \
  -ex "break button_new_entry" \
  -ex "continue" \
  -ex "delete" \
  -ex "watch parking.places" \
  -ex "continue" \
  -ex 'printf "places-stop in=%s\n", "registration"' \
  -ex "bt 2" \
  -ex "delete" \
  -ex "break pay" \
  -ex "continue" \
  -ex "delete" \
  -ex "watch *(unsigned int *)0x01D2000C" \
  -ex "continue" \
  -ex 'printf "led-stop pdatb=%#x\n", *(unsigned int *)0x01D2000C' \
  -ex "bt 1" \
  -ex "continue" \
  -ex 'printf "led-stop pdatb=%#x\n", *(unsigned int *)0x01D2000C' \
  -ex "delete" \
  -ex "continue" 2>&1)
rc=$?
echo "$log"
wait $pid
runner_rc=$?
trap - EXIT
fail() { echo "gdb_watch: $*" >&2; cat "$out/runner.out" "$out/runner.err" >&2; exit 1; }
[ $rc -eq 0 ] || fail "gdb-multiarch exited with $rc"
echo "$log" | grep -q "^Old value = 10 " || fail "no old value 10 of parking.places"
echo "$log" | grep -q "^New value = 9 " || fail "no new value 9 of parking.places"
echo "$log" | grep -A4 "places-stop" | grep -q "in add_entry" || fail "the places stop is not in add_entry"
echo "$log" | grep -A4 "places-stop" | grep -q "in deliver_entry_task" || fail "add_entry not called by the delivery task"
# Left LED (PB9) lit first, then the right one (PB10); the other port bits as they were.
first=$(echo "$log" | grep "^led-stop" | sed -n 1p | sed 's/.*pdatb=//')
second=$(echo "$log" | grep "^led-stop" | sed -n 2p | sed 's/.*pdatb=//')
[ -n "$first" ] && [ -n "$second" ] || fail "no two stops on PDATB"
(( (first & 0x600) == 0x400 )) || fail "first PDATB write $first does not light the left LED alone"
(( (second & 0x600) == 0 )) || fail "second PDATB write $second does not light both LEDs"
echo "$log" | grep -q "coinsMoverTask" || fail "the LED writes are not in coinsMoverTask"
echo "$log" | grep -q "exited normally" || fail "the run did not end normally"
[ $runner_rc -eq 0 ] || fail "the scenario run failed ($runner_rc)"
echo "gdb_watch: the free places 10 -> 9 in add_entry, the LED port as each LED lit"
