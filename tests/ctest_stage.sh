#!/usr/bin/env bash
# The stages that build a preset and run its CTest suite:
#   native  the whole suite, built with GCC
#   asan    the whole suite again under AddressSanitizer and
#           UndefinedBehaviorSanitizer, built with clang; warnings are errors
#           there as everywhere, so it also keeps every target clang-clean
#   tsan    vfhost's end-to-end tests (bad input, failures, signals, parallel
#           render jobs) with vfhost under ThreadSanitizer
# Usage: tests/ctest_stage.sh packages|run native|asan|tsan
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/stage_support.sh

stage_packages() {
  case "$1" in
    native | tsan) ;;
    # clang, and the runtime of its sanitizers, whichever version it is;
    # llvm for llvm-symbolizer: clang's sanitizers have none built in, and
    # without it they print a warning on stderr wherever they symbolize (the
    # leak suppressions do, in renders that fail), which the one-line tests
    # see. A minimal install of clang does not bring it.
    asan) echo clang libclang-rt-dev llvm ;;
    *) unknown_suite "$1" ;;
  esac
}

stage_run() {
  case "$1" in
    native | asan | tsan) ;;
    *) unknown_suite "$1" ;;
  esac
  build_preset "$1"
  ctest --preset "$1" -j "$(test_jobs)"
}

unknown_suite() {
  echo "tests/ctest_stage.sh: no suite \"$1\" (native, asan, tsan)" >&2
  exit 2
}

stage_main "$@"
