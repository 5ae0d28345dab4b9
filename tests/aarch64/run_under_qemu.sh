#!/usr/bin/env bash
# Runs the AArch64 build's tests under qemu's user-mode emulator, with the
# cross toolchain's folder as the guest's root for its loader and libraries
# (no binfmt_misc needed): the whole unit suite (every kernel row against the
# plain one), the modules as a host loads them, the unit tests of vfhost's
# rooms (built without the media libraries), and the frei0r plug-ins
# through their entry points. Their ffmpeg cases need an AArch64 ffmpeg,
# which is not here, and are left out. Where qemu cannot run the programs,
# says so in one line and succeeds.
#
# Usage: tests/aarch64/run_under_qemu.sh BIN
#   BIN  the aarch64 build's bin folder (build/aarch64/bin)
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BIN" >&2
  exit 2
fi
BIN="$1"
AARCH64_ROOT=/usr/aarch64-linux-gnu

aarch64_run() {
  qemu-aarch64-static -L "$AARCH64_ROOT" "$@"
}

if ! aarch64_run "$BIN/unit_tests" --gtest_list_tests >/dev/null 2>&1; then
  echo "aarch64: tests skipped: qemu-aarch64-static cannot run AArch64 programs here"
  exit 0
fi
status=0
aarch64_run "$BIN/unit_tests" --gtest_brief=1 --gtest_filter='-*/ssse3_*:*/avx2_*:*/avx512_*' ||
  status=1
(cd "$BIN" && aarch64_run ./module_tests --gtest_brief=1) || status=1
for rooms in tools_common_tests tools_media_tests host_logic_tests; do
  (cd "$BIN" && aarch64_run "./$rooms" --gtest_brief=1) || status=1
done
aarch64_run "$BIN/frei0r_tests" --gtest_brief=1 --gtest_filter='-*InFfmpeg*' || status=1
exit "$status"
