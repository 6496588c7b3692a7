#!/usr/bin/env bash
# gdb-multiarch's watchpoints and reverse execution against the debugger
# connection, in one run of the check-out scenario (one run keeps it cheap).
# - A write watchpoint on the registry's free-places count stops in the
#   registration's delivery (add_entry, called by deliver_entry_task) with
#   10 and then 9 free.
# - Forward: a break where a coin is added to the credit; the second coin
#   (50 cents, the one that completes the 149 due) is noted, registers and
#   memory, there and after each of two stepi.
# - A write watchpoint on the LED port PDATB (0x01D2000C) from the payment
#   on stops in coinsMoverTask as each LED is lit (active low: bit 9 for the
#   left one, then bit 10 too).
# - At the payment ticket, reverse-continue stops at that coin, and stepi,
#   stepi, reverse-stepi, reverse-stepi pass through the noted states; the
#   run then goes on forward to its end. At the history's beginning a
#   reverse-stepi says so.
# Usage: gdb_watch_reverse.sh KIOSK_SCENARIO FIRMWARE_ELF SCENARIO SOURCE_DIR OUT_DIR
set -u
runner=$1 elf=$2 scn=$3 src=$4 out=$5
if ! command -v gdb-multiarch >/dev/null; then
  echo "gdb-multiarch is not installed (scripts/deps.sh installs it): test skipped"
  exit 77
fi
rm -rf "$out" && mkdir -p "$out"
line=$(grep -n "t.credit = static_cast<uint16>(t.credit + coinAcceptorMsg.cents)" \
  "$src/firmware/proyecto/main_task.cpp" | cut -d: -f1)
[ -n "$line" ] || { echo "gdb_watch_reverse: the credit line is not in main_task.cpp"; exit 1; }
cat >"$out/cmds.gdb" <<GDB
set pagination off
define snap
  echo SNAP \$arg0\\n
  info registers
  x/32xw \$sp
  output coinAcceptorMsg
  echo \\n
  output parking
  echo \\nEND\\n
end
reverse-stepi
break button_new_entry
continue
delete
watch parking.places
continue
echo PLACES-STOP\n
bt 2
delete
break main_task.cpp:$line
continue
continue
snap c0
stepi
snap c1
stepi
snap c2
delete
break pay
continue
delete
watch *(unsigned int *)0x01D2000C
continue
printf "led-stop pdatb=%#x\n", *(unsigned int *)0x01D2000C
bt 1
continue
printf "led-stop pdatb=%#x\n", *(unsigned int *)0x01D2000C
delete
break print_payment_ticket
continue
delete
break main_task.cpp:$line
reverse-continue
snap r0
stepi
snap f1
stepi
snap f2
reverse-stepi
snap b1
reverse-stepi
snap b0
delete
continue
GDB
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
timeout 120 gdb-multiarch -nx -batch -ex "file $elf" -ex "target remote 127.0.0.1:$port" \
  -x "$out/cmds.gdb" >"$out/gdb.log" 2>&1
rc=$?
cat "$out/gdb.log"
wait $pid
runner_rc=$?
trap - EXIT
fail() { echo "gdb_watch_reverse: $*" >&2; cat "$out/runner.out" "$out/runner.err" >&2; exit 1; }
[ $rc -eq 0 ] || fail "gdb-multiarch exited with $rc"
grep -q "No more reverse-execution history" "$out/gdb.log" || fail "no end of history at the beginning"
grep -q "^Old value = 10 " "$out/gdb.log" || fail "no old value 10 of parking.places"
grep -q "^New value = 9 " "$out/gdb.log" || fail "no new value 9 of parking.places"
grep -A4 "PLACES-STOP" "$out/gdb.log" | grep -q "in add_entry" || fail "the places stop is not in add_entry"
grep -A4 "PLACES-STOP" "$out/gdb.log" | grep -q "in deliver_entry_task" || fail "add_entry not called by the delivery task"
first=$(grep "^led-stop" "$out/gdb.log" | sed -n 1p | sed 's/.*pdatb=//')
second=$(grep "^led-stop" "$out/gdb.log" | sed -n 2p | sed 's/.*pdatb=//')
[ -n "$first" ] && [ -n "$second" ] || fail "no two stops on PDATB"
(( (first & 0x600) == 0x400 )) || fail "first PDATB write $first does not light the left LED alone"
(( (second & 0x600) == 0 )) || fail "second PDATB write $second does not light both LEDs"
grep -A3 "^led-stop" "$out/gdb.log" | grep -q "coinsMoverTask" || fail "the LED writes are not in coinsMoverTask"
awk -v d="$out" '/^SNAP/{f=$2; next} /^END/{f=""} f{print > (d "/snap_" f)}' "$out/gdb.log"
for pair in "c0 r0" "c1 f1" "c2 f2" "c1 b1" "c0 b0"; do
  set -- $pair
  [ -s "$out/snap_$1" ] || fail "no state noted at $1"
  cmp -s "$out/snap_$1" "$out/snap_$2" || { diff "$out/snap_$1" "$out/snap_$2" >&2; fail "$2 differs from $1"; }
done
grep -q "cents = 50" "$out/snap_c0" || fail "the coin noted is not the 50-cent one"
grep -q "exited normally" "$out/gdb.log" || fail "the run did not end normally"
[ $runner_rc -eq 0 ] || fail "the scenario run failed ($runner_rc)"
echo "gdb_watch_reverse: the free places 10 -> 9 in add_entry, the LED port as each LED lit, reverse-continue to the completing coin, steps both ways through the same states"
