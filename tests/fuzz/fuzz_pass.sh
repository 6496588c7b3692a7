#!/bin/sh
# One bounded, repeatable fuzzing pass: fuzz_pass.sh FUZZER CORPUS WORK RUNS [libFuzzer flags...]
# The committed corpus is only read; new inputs and any crash file go to WORK,
# which starts empty, so that the same seed and run count give the same pass.
set -eu
fuzzer=$1 corpus=$2 work=$3 runs=$4
shift 4
rm -rf "$work"
mkdir -p "$work/corpus"
exec "$fuzzer" -seed=1 -runs="$runs" -print_final_stats=1 -artifact_prefix="$work/" "$@" \
    "$work/corpus" "$corpus"
