#!/usr/bin/env bash
# The AArch64 stage: the modules, the frei0r plug-ins and the test programs
# cross-built for 64-bit ARM Linux; their tests run under qemu's user-mode
# emulator (run_under_qemu.sh).
# Usage: tests/aarch64/stage.sh packages|run
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/stage_support.sh

stage_packages() {
  echo g++-aarch64-linux-gnu googletest qemu-user-static
}

stage_run() {
  build_preset aarch64
  tests/aarch64/run_under_qemu.sh build/aarch64/bin
}

stage_main "$@"
