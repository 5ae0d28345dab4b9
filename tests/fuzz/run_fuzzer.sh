#!/usr/bin/env bash
# A bounded libFuzzer run of one fuzzer of the fuzz build. The seeds stay as
# they are: new finds go to FUZZ_BUILD/corpus-NAME, a finding to
# FUZZ_BUILD/crash-*, the fuzzer's output to FUZZ_BUILD/NAME.log.
#
# Usage: tests/fuzz/run_fuzzer.sh FUZZ_BUILD NAME SECONDS SEEDS WHAT
#   FUZZ_BUILD  the fuzz build folder (build/fuzz), with bin/NAME
#   WHAT        what the fuzzer exercises, for the messages
set -euo pipefail

if [ $# -ne 5 ]; then
  echo "usage: $0 FUZZ_BUILD NAME SECONDS SEEDS WHAT" >&2
  exit 2
fi
build="$1" name="$2" seconds="$3" seeds="$4" what="$5"
mkdir -p "$build/corpus-$name"
log="$build/$name.log"
echo "fuzz: fuzzing $what for $seconds s (log: $log)"
if ! "$build/bin/$name" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$build/" "$build/corpus-$name" "$seeds" >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "fuzz: the fuzzer $name found a problem (see $log)" >&2
  exit 1
fi
grep -E "^Done|stat::number_of_executed_units" "$log" || true
