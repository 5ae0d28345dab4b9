#!/usr/bin/env bash
# The fuzz stage: the fuzz build's two libFuzzer targets, each fuzzed for a
# bounded time, side by side: the picture path (libav's decoders into a
# plug-in frame) for a minute and our BMP reader for half of one. Longer
# runs are described in docs/fuzzing.md. run.sh runs every other stage at a
# lower priority than this one, so that the fuzzers get their whole time
# even beside other work.
# Usage: tests/fuzz/stage.sh packages|run
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/stage_support.sh

stage_packages() {
  # clang, and the runtime of its sanitizers and libFuzzer, whichever version it is.
  echo clang libclang-rt-dev
}

stage_run() {
  build_preset fuzz
  local picture=0 bmp=0
  tests/fuzz/run_fuzzer.sh build/fuzz picture_fuzzer 60 tools/fuzz/picture_corpus \
    "the picture path" &
  local picture_pid=$!
  tests/fuzz/run_fuzzer.sh build/fuzz bmp_fuzzer 30 tools/fuzz/bmp_corpus "the BMP reader" ||
    bmp=1
  wait "$picture_pid" || picture=1
  [ "$picture" -eq 0 ] && [ "$bmp" -eq 0 ]
}

stage_main "$@"
