#!/usr/bin/env bash
# Runs the cross-built Windows programs under Wine and compares them with the
# native build: the test-suite as one Windows program, the main job (whose
# pictures and report must be the native build's) and module_dump (every
# file byte for byte the native build's). All of it runs twice, once with
# each of our two stand-ins of the host library: bin/Vft32.dll leaves the
# arguments of its four functions to the caller (cdecl),
# bin/stdcall/Vft32.dll removes them itself (stdcall).
#
# Usage: tests/windows/run_under_wine.sh WINDOWS_BUILD NATIVE_BIN
#   WINDOWS_BUILD  the mingw-i686 build folder (build/mingw-i686)
#   NATIVE_BIN     the native build's bin folder (build/native/bin), with
#                  vfhost and module_dump
# 32-bit x86 programs must be able to run (Wine's loader, through qemu and
# binfmt_misc where the kernel cannot run them); run.sh sees to that.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 WINDOWS_BUILD NATIVE_BIN" >&2
  exit 2
fi
WINDOWS_BUILD="$(cd "$1" && pwd -P)"
NATIVE_BIN="$(cd "$2" && pwd -P)"
COMPARE="$WINDOWS_BUILD/compare"
WINE_PREFIX_DIR="$WINDOWS_BUILD/wine-prefix"
# Wine's 32-bit side runs on qemu-user, which needs a reserved guest address
# space; qemu scans it page by page on every mmap, so a reservation just big
# enough for Wine's layout (below 2 GiB) plus qemu's guest stack starts a
# program in seconds rather than in over a minute (the full 0xffff0000).
WINE_RESERVED_VA="${SUND_WINE_RESERVED_VA:-0x88000000}"

# Runs a Windows program under Wine: standard input from /dev/null and
# output into OUT.out and OUT.err (Wine's helper processes keep pipes open,
# so nothing waits for the end of a pipe). Usage: wine_run OUT PROGRAM ARGS...
wine_run() {
  local out="$1"
  shift
  local started=$SECONDS status=0
  [ -d "$WINE_PREFIX_DIR" ] || echo "windows: creating the Wine prefix $WINE_PREFIX_DIR (first run only)"
  # No Mono or Gecko prompts, and no debugger: a program that crashes ends its
  # run (a debugger under qemu would outlive it and the wineserver).
  QEMU_RESERVED_VA="$WINE_RESERVED_VA" WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" WINEPREFIX="$WINE_PREFIX_DIR" \
    wine "$@" </dev/null >"$out.out" 2>"$out.err" || status=$?
  echo "windows: $(basename "$1") ran under Wine in $((SECONDS - started)) s (exit status $status)"
  [ "$status" -eq 0 ] || tail -n 20 "$out.err" >&2
  return "$status"
}

stop_wine() {
  WINEPREFIX="$WINE_PREFIX_DIR" wineserver -k 2>/dev/null || true
}

# The folder the Windows programs run from with the CONVENTION ("cdecl" or
# "stdcall") stand-in of the host library: the programs, the modules and that
# Vft32.dll, which Windows takes from the program's own folder.
# Usage: run_folder CONVENTION
run_folder() {
  echo "$WINDOWS_BUILD/with-$1"
}

# Fills the folder of run_folder CONVENTION afresh.
make_run_folder() {
  local folder library="$WINDOWS_BUILD/bin/Vft32.dll"
  folder="$(run_folder "$1")"
  if [ "$1" = stdcall ]; then library="$WINDOWS_BUILD/bin/stdcall/Vft32.dll"; fi
  rm -rf "$folder"
  mkdir -p "$folder"
  cp "$WINDOWS_BUILD"/bin/*.vft "$WINDOWS_BUILD"/bin/*.exe "$library" "$folder/"
}

# The Windows program with every suite of the test-suite, told which kind of
# host library it runs with. Usage: test_suite CONVENTION
test_suite() {
  local log="$WINDOWS_BUILD/wine-tests-$1"
  local status=0
  SUND_HOST_LIBRARY_CONVENTION="$1" \
    wine_run "$log" "$(run_folder "$1")/sund_tests.exe" --gtest_color=no || status=$?
  tr -d '\r' <"$log.out"
  return "$status"
}

# The main job as ./run.sh demo runs it, natively and under Wine; the files it
# writes and its report must be the same. The Windows build has no libav and
# writes its pictures as BMP, so the native build is asked for BMP too.
# Usage: main_job CONVENTION
main_job() {
  local bin native="$COMPARE/demo-native" windows="$COMPARE/demo-windows-$1"
  bin="$(run_folder "$1")"
  rm -rf "$native" "$windows"
  mkdir -p "$native" "$windows"
  (cd "$native" && "$NATIVE_BIN/vfhost" demo -o . --format bmp >../demo-native.out) ||
    return 1
  (cd "$windows" && wine_run "../demo-windows-$1" "$bin/vfhost.exe" demo -o . --format bmp) ||
    return 1
  tr -d '\r' <"$windows/../demo-windows-$1.out"
  same_files "$native" "$windows" || return 1
  if diff <(canonical_report "$native/../demo-native.out" "$NATIVE_BIN" "$native") \
    <(canonical_report "$windows/../demo-windows-$1.out" "$bin" "$windows") >&2; then
    echo "windows: the main job's report is the native build's, but for the folders"
  else
    echo "windows: the main job's report differs from the native build's" >&2
    return 1
  fi
}

# A program's report with Windows paths written the Unix way, and the folder
# it ran from and the one it wrote into named <bin> and <out>.
# Usage: canonical_report REPORT BIN_DIR OUT_DIR
canonical_report() {
  tr -d '\r' <"$1" | sed -e 's|\\|/|g' -e 's|\bZ:/|/|g' \
    -e "s|$(sed_literal "$2")|<bin>|g" -e "s|$(sed_literal "$3")|<out>|g"
}

sed_literal() {
  printf '%s' "$1" | sed 's/[][\.*^$|]/\\&/g'
}

# Everything the modules produce for module_dump's fixed inputs.
# Usage: module_dump CONVENTION
module_dump() {
  local native="$COMPARE/dump-native" windows="$COMPARE/dump-windows-$1"
  rm -rf "$native" "$windows"
  mkdir -p "$native" "$windows"
  "$NATIVE_BIN/module_dump" "$native" >/dev/null || return 1
  (cd "$windows" && wine_run "../dump-windows-$1" "$(run_folder "$1")/module_dump.exe" .) ||
    return 1
  grep -H '^levels between' "$windows"/*.txt | sed 's|^.*/\(.*\)\.txt:|windows: \1.vft, |'
  same_files "$native" "$windows"
}

# Every file of folder A has a byte-identical twin in folder B, and B has no others.
same_files() {
  local status=0 file
  for file in "$1"/*; do
    if cmp -s "$file" "$2/$(basename "$file")"; then
      echo "windows: $(basename "$file") is byte for byte the native build's"
    else
      echo "windows: $(basename "$file") differs from the native build's" >&2
      status=1
    fi
  done
  [ "$(ls "$1")" = "$(ls "$2")" ] || {
    echo "windows: the two builds wrote different files" >&2
    status=1
  }
  return "$status"
}

main() {
  local status=0 convention
  trap stop_wine EXIT
  for convention in cdecl stdcall; do
    echo "windows: running with the $convention stand-in of Vft32.dll"
    make_run_folder "$convention"
    test_suite "$convention" || status=1
    main_job "$convention" || status=1
    module_dump "$convention" || status=1
  done
  return "$status"
}

main
