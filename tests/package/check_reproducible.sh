#!/usr/bin/env bash
# Builds the shipped binaries and the packages a second time from a copy of
# the source in another folder, at another time, and compares them byte for
# byte with the build in build/: the Windows modules and Vft32.dll of the
# cross build and its zip, the frei0r plug-ins, the OBS Studio module (where
# libobs was there to build it), native modules and libraries of the native
# build and its Debian package, and the debug files split off from each. The
# rest of each build is left out to keep this quick; a full comparison of
# two clones is described in docs/packages.md.
# Usage: tests/package/check_reproducible.sh   (after both builds and their
# `package` targets)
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
  # What the package holds and what it is made of; cpack then packs it
  # without building everything else first, as the package target would.
  case "$preset" in
    mingw-i686) targets=(sund_modules Vft32 module_sums) ;;
    native) targets=(sund_modules sund_frei0r_plugins vfhost vfhost_manual vfhost_slurm_manual
      debian_changelog ${OBS_MODULE:+sundermark}) ;;
  esac
  (cd "$COPY" && cmake --build --preset "$preset" -j "$(nproc)" --target "${targets[@]}" >/dev/null)
  (cd "$COPY/build/$preset" && cpack --config CPackConfig.cmake >/dev/null)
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

# The package of a build, relative to its build folder.
package_file() {
  (cd "build/$1" && ls package/*."$2")
}

OBS_MODULE=""
[ -f build/native/obs-plugins/sundermark.so ] && OBS_MODULE=obs-plugins/sundermark.so
# shellcheck source=/dev/null # written by the build: SUND_MODULES, SUND_FREI0R_PLUGINS
source build/native/sund_variants.sh
MODULE_FILES=("${SUND_MODULES[@]/#/bin/}")
MODULE_FILES=("${MODULE_FILES[@]/%/.vft}")
FREI0R_FILES=("${SUND_FREI0R_PLUGINS[@]/#/frei0r-1/}")
FREI0R_FILES=("${FREI0R_FILES[@]/%/.so}")

status=0
# shellcheck disable=SC2046
build_and_compare mingw-i686 $(debug_files "${MODULE_FILES[@]}" bin/Vft32.dll) \
  "$(package_file mingw-i686 zip)" || status=1
# shellcheck disable=SC2046
build_and_compare native $(debug_files "${FREI0R_FILES[@]}" "${MODULE_FILES[@]}" \
  bin/libVft32.so bin/libwinplatform.so ${OBS_MODULE}) "$(package_file native deb)" || status=1
[ "$status" -eq 0 ] && rm -rf build/reproducible
exit "$status"
