#!/usr/bin/env bash
# Builds the shipped binaries a second time from a copy of the source in
# another folder, at another time, and compares them byte for byte with the
# build in build/: the Windows modules and Vft32.dll of the cross build, the
# frei0r plug-ins, the OBS Studio module (where libobs was there to build
# it), native modules and libraries of the native build, and the debug files
# split off from each. The rest of each build is left out to keep
# this quick; a full comparison of two clones is described in README.md.
# Usage: tests/package/check_reproducible.sh   (after both builds)
set -euo pipefail
cd "$(dirname "$0")/../.."

COPY=build/reproducible/second-source-folder
rm -rf "$COPY"
mkdir -p "$COPY"
# The working tree's files as they are, committed or not.
git ls-files -z --cached --others --exclude-standard |
  tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -xf - -C "$COPY"

# Usage: build_and_compare PRESET FILES... (relative to the preset's build folder)
build_and_compare() {
  local preset="$1" targets=() status=0 file
  shift
  (cd "$COPY" && cmake --preset "$preset" >/dev/null)
  case "$preset" in
    mingw-i686) targets=(SundBlue SundRed SundGreen Vft32) ;;
    native) targets=(SundBlue SundRed SundGreen sundblue sundred sundgreen ${OBS_MODULE:+sundermark}) ;;
  esac
  (cd "$COPY" && cmake --build --preset "$preset" -j4 --target "${targets[@]}" >/dev/null)
  for file in "$@"; do
    if cmp -s "build/$preset/$file" "$COPY/build/$preset/$file"; then
      echo "reproducible: $preset $file is the same in both folders"
    else
      echo "reproducible: $preset $file differs between the two folders" >&2
      status=1
    fi
  done
  return "$status"
}

debug_files() {
  local file
  for file in "$@"; do echo "$file" "$(dirname "$file")/.debug/$(basename "$file").debug"; done
}

OBS_MODULE=""
[ -f build/native/obs-plugins/sundermark.so ] && OBS_MODULE=obs-plugins/sundermark.so

status=0
# shellcheck disable=SC2046
build_and_compare mingw-i686 $(debug_files bin/SundBlue.vft bin/SundRed.vft bin/SundGreen.vft \
  bin/Vft32.dll) || status=1
# shellcheck disable=SC2046
build_and_compare native $(debug_files frei0r-1/sundblue.so frei0r-1/sundred.so \
  frei0r-1/sundgreen.so bin/SundBlue.vft bin/SundRed.vft bin/SundGreen.vft bin/libVft32.so \
  bin/libwinplatform.so ${OBS_MODULE}) || status=1
[ "$status" -eq 0 ] && rm -rf build/reproducible
exit "$status"
