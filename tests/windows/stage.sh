#!/usr/bin/env bash
# The Windows stage: the real deliverables (32-bit x86 DLLs) cross-built with
# MinGW-w64, checked as PE files (check_pe_files.py) and run under Wine
# against the native build (run_under_wine.sh).
# Usage: tests/windows/stage.sh packages|run
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/stage_support.sh

WINDOWS_BUILD=build/mingw-i686

stage_packages() {
  # wine32 is of the i386 architecture, which run.sh adds to dpkg for it.
  echo g++-mingw-w64-i686 googletest python3-pefile qemu-user-static wine wine32:i386 wine64
}

stage_run() {
  # The Wine runs compare with the native build's vfhost and module_dump.
  build_in_shared_folder native vfhost module_dump sund_modules
  build_preset mingw-i686
  /usr/bin/python3 tests/windows/check_pe_files.py "$WINDOWS_BUILD/bin"
  local why
  if ! why="$(tests/windows/i386_programs.sh)"; then
    echo "windows: Wine runs skipped: $why"
    return 0
  fi
  tests/windows/run_under_wine.sh "$WINDOWS_BUILD" build/native/bin
}

stage_main "$@"
