#!/usr/bin/env bash
# gdb-multiarch against the debugger connection: with firmware.elf's symbols
# it breaks at dispacher, reads and writes registers and memory, steps one
# instruction and continues until the scripted run ends.
# Usage: gdb_batch.sh KIOSK_SCENARIO FIRMWARE_ELF SCENARIO OUT_DIR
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
for _ in $(seq 300); do  # the runner prints its port as soon as it listens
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
  -ex "break dispacher" \
  -ex "continue" \
  -ex "info registers pc sp lr cpsr" \
  -ex 'printf "reg-check r0=%#x\n", $r0' \
  -ex 'set $saved = $r0' \
  -ex 'set $r0 = 0x12345678' \
  -ex 'printf "reg-write r0=%#x\n", $r0' \
  -ex 'set $r0 = $saved' \
  -ex 'printf "mem-check tasks=%#x\n", *(unsigned int *)&tasks' \
  -ex 'set $before = $pc' \
  -ex "stepi" \
  -ex 'printf "step-check moved=%d\n", $pc != $before' \
  -ex "delete" \
  -ex "continue" 2>&1)
rc=$?
echo "$log"
wait $pid
runner_rc=$?
trap - EXIT
fail() { echo "gdb_batch: $*" >&2; cat "$out/runner.out" "$out/runner.err" >&2; exit 1; }
[ $rc -eq 0 ] || fail "gdb-multiarch exited with $rc"
echo "$log" | grep -q "Breakpoint 1, .*dispacher" || fail "no stop at dispacher"
echo "$log" | grep -Eq "^pc +0x[0-9a-f]+ +0x[0-9a-f]+ <dispacher(\(\))?(\+[0-9]+)?>" || fail "pc not read at dispacher"
echo "$log" | grep -q "reg-check r0=" || fail "r0 not read"
echo "$log" | grep -q "reg-write r0=0x12345678" || fail "r0 not written"
echo "$log" | grep -q "mem-check tasks=" || fail "memory not read"
echo "$log" | grep -q "step-check moved=1" || fail "stepi did not move pc"
echo "$log" | grep -q "exited normally" || fail "the run did not end normally"
[ $runner_rc -eq 0 ] || fail "the scenario run failed ($runner_rc)"
echo "gdb_batch: broke at dispacher, read and wrote registers and memory, stepped and continued"
