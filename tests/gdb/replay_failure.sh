#!/usr/bin/env bash
# A failed scenario opened where it failed: kiosk-scenario prints the
# command and writes the replay file; that command, run with a free port,
# replays to the instruction and waits there for gdb-multiarch, which finds
# the core at the pc the failure named.
# Usage: replay_failure.sh KIOSK_SCENARIO KIOSK_SIM FIRMWARE_ELF SCENARIO OUT_DIR
set -u
runner=$1 sim=$2 elf=$3 scn=$4 out=$5
if ! command -v gdb-multiarch >/dev/null; then
  echo "gdb-multiarch is not installed (scripts/deps.sh installs it): test skipped"
  exit 77
fi
rm -rf "$out" && mkdir -p "$out"
fail() { echo "replay_failure: $*" >&2; exit 1; }
log=$("$runner" --quiet --out "$out" "$scn" 2>&1)
rc=$?
echo "$log"
[ $rc -eq 1 ] || fail "the planted failure did not fail (status $rc)"
line=$(echo "$log" | grep "^open it where it failed (instruction ")
[ -n "$line" ] || fail "no command to open the failure"
count=$(echo "$line" | sed -n 's/^open it where it failed (instruction \([0-9]*\), \(0x[0-9a-f]*\) .*/\1/p')
pc=$(echo "$line" | sed -n 's/^open it where it failed (instruction \([0-9]*\), \(0x[0-9a-f]*\) .*/\2/p')
cmd=$(echo "$line" | sed -n 's/.*): \(kiosk-sim --replay .*\)$/\1/p')
[ -n "$count" ] && [ -n "$pc" ] && [ -n "$cmd" ] || fail "cannot read the command: $line"
echo "$cmd" | grep -q -- "--stop-at $count --gdb 1234" || fail "the command does not stop at $count"
[ -s "$out/planted_failure.krep" ] || fail "no replay file in $out"
# The printed command as it is, but this build's kiosk-sim and any free port.
read -r -a args <<<"${cmd#kiosk-sim }"
args=("${args[@]/#1234/0}")
"$sim" "${args[@]}" >"$out/replay.out" 2>"$out/replay.err" &
pid=$!
trap 'kill $pid 2>/dev/null' EXIT
port=""
for _ in $(seq 300); do  # it listens once the replay has reached the point
  port=$(sed -n 's/.*waiting for gdb on 127.0.0.1:\([0-9]*\).*/\1/p' "$out/replay.err")
  [ -n "$port" ] && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { cat "$out/replay.err"; fail "the replay did not listen"; }
grep -q "replayed .* to instruction $count at " "$out/replay.err" || fail "the replay did not stop at instruction $count"
glog=$(timeout 120 gdb-multiarch -nx -batch \
  -ex "set pagination off" \
  -ex "file $elf" \
  -ex "target remote 127.0.0.1:$port" \
  -ex 'printf "stopped-at pc=%#010x\n", $pc' \
  -ex "kill" 2>&1)
echo "$glog"
wait $pid
trap - EXIT
echo "$glog" | grep -q "stopped-at pc=$pc" || fail "gdb did not find the core at $pc"
echo "replay_failure: the failure opened in gdb at instruction $count, pc $pc"
