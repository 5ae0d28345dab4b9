#!/usr/bin/env bash
# Set up and run the project:
#   ./run.sh demo [DIR]         build, then run the reference host's demo
#   ./run.sh test [STAGE...]    build everything and run every test, or only
#                               the stages named (see TEST_STAGES below)
set -euo pipefail
cd "$(dirname "$0")"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Set once the package lists have been read in this run; adding an
# architecture clears it, since the lists then lack that architecture.
APT_LISTS_FRESH=""

# Installs the Debian packages in "$@" that are not installed yet.
ensure_packages() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "run.sh: installing ${missing[*]}"
  if [ -z "$APT_LISTS_FRESH" ]; then
    as_root apt-get update -q >/dev/null
    APT_LISTS_FRESH=1
  fi
  as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
}

# What every build needs, and what the test-suite and the benchmarks add.
build_packages() {
  ensure_packages cmake ninja-build g++
}

base_packages() {
  build_packages
  ensure_packages libgtest-dev libbenchmark-dev
}

# The frei0r header for the frei0r plug-ins.
frei0r_packages() {
  ensure_packages frei0r-plugins-dev
}

# libobs's headers for the OBS Studio filters, and OBS Studio for the image
# source their tests put through them.
obs_packages() {
  ensure_packages libobs-dev obs-studio
}

# An X display of its own for the tests of the editors and of the OBS
# filters (tests/run_on_virtual_display.sh): Xvfb, and Mesa's OpenGL, which
# renders in software there.
editor_display_packages() {
  ensure_packages xvfb xauth libgl1-mesa-dri libegl-mesa0
}

# --- vfhost, the reference host (tools/) ---

# What vfhost is built with: CLI11's headers, and FFmpeg's libraries for
# its media layer.
vfhost_build_packages() {
  ensure_packages libcli11-dev pkg-config libavformat-dev libavcodec-dev libswscale-dev \
    libavutil-dev
}

# clang, and the runtime of its sanitizers and libFuzzer, of the version the
# distribution's clang is.
clang_fuzzer_packages() {
  ensure_packages clang
  ensure_packages "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
}

# Bounded libFuzzer runs: the picture path (libav's decoders into a plug-in
# frame) for a minute and our BMP reader for half of one; longer runs are
# described in docs/fuzzing.md.
fuzz_pictures() {
  clang_fuzzer_packages
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
  tests/fuzz/run_fuzzer.sh build/fuzz picture_fuzzer 60 tools/fuzz/picture_corpus \
    "the picture path"
  tests/fuzz/run_fuzzer.sh build/fuzz bmp_fuzzer 30 tools/fuzz/bmp_corpus "the BMP reader"
}

# vfhost's end-to-end tests (bad input, failures, signals, parallel render
# jobs) once more with vfhost built under ThreadSanitizer; the pictures that
# render fine are left to the other builds.
run_tsan_stage() {
  echo "=== ThreadSanitizer stage: vfhost end to end"
  local started=$SECONDS
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan
  ctest --preset tsan
  echo "=== ThreadSanitizer stage passed in $((SECONDS - started)) s"
}

# --- end of vfhost ---

build_native() {
  cmake --preset native >/dev/null
  cmake --build --preset native
}

# The user's build: vfhost and the modules, where a newer library's
# deprecation stays a warning (the test command makes warnings errors).
run_demo() {
  build_packages
  frei0r_packages
  vfhost_build_packages
  cmake --preset demo >/dev/null
  cmake --build --preset demo
  local out="${1:-out/demo}"
  mkdir -p "$out"
  build/native/bin/vfhost demo -o "$out"
}

run_native_stage() {
  build_native
  ctest --preset native
}

run_asan_stage() {
  cmake --preset asan >/dev/null
  cmake --build --preset asan
  ctest --preset asan
}

# The native build and its whole suite once more, built with clang.
run_clang_stage() {
  ensure_packages clang
  cmake --preset clang >/dev/null
  cmake --build --preset clang
  ctest --preset clang
}

# The stages of the test command, in the order it runs them.
TEST_STAGES=(native asan tsan fuzz clang aarch64 windows package debian13)
STAGE_TIMES=()
CURRENT_STAGE=""

stage_function() {
  case "$1" in
    tsan) echo run_tsan_stage ;;
    fuzz) echo fuzz_pictures ;;
    *) echo "run_${1}_stage" ;;
  esac
}

# How long each stage took, said as the test command ends, passed or not.
report_stage_times() {
  [ -z "$CURRENT_STAGE" ] ||
    STAGE_TIMES+=("$CURRENT_STAGE $((SECONDS - CURRENT_STARTED)) s (stopped there)")
  [ ${#STAGE_TIMES[@]} -eq 0 ] && return 0
  local joined
  printf -v joined '%s, ' "${STAGE_TIMES[@]}"
  echo "run.sh: stage times: ${joined%, } (total $((SECONDS - TESTS_STARTED)) s)"
}

run_timed_stage() {
  CURRENT_STAGE="$1"
  CURRENT_STARTED=$SECONDS
  "$(stage_function "$1")"
  CURRENT_STAGE=""
  STAGE_TIMES+=("$1 $((SECONDS - CURRENT_STARTED)) s")
  echo "run.sh: the $1 stage took $((SECONDS - CURRENT_STARTED)) s"
}

run_tests() {
  local stages=("$@") stage
  [ ${#stages[@]} -gt 0 ] || stages=("${TEST_STAGES[@]}")
  for stage in "${stages[@]}"; do
    if [[ " ${TEST_STAGES[*]} " != *" $stage "* ]]; then
      echo "run.sh: no test stage \"$stage\" (stages: ${TEST_STAGES[*]})" >&2
      exit 2
    fi
  done
  TESTS_STARTED=$SECONDS
  trap report_stage_times EXIT
  base_packages
  frei0r_packages
  obs_packages
  vfhost_build_packages
  editor_display_packages
  # The ffmpeg program and jpegtran make and check the media tests' files.
  ensure_packages ffmpeg libjpeg-turbo-progs
  for stage in "${stages[@]}"; do run_timed_stage "$stage"; done
}

# --- AArch64 stage: the modules, the frei0r plug-ins and the test programs
# cross-built for 64-bit ARM Linux; their tests run under qemu's user-mode
# emulator (tests/aarch64/run_under_qemu.sh).

aarch64_packages() {
  ensure_packages g++-aarch64-linux-gnu googletest qemu-user-static
}

run_aarch64_stage() {
  echo "=== AArch64 stage: modules and frei0r plug-ins cross-built, tests run under qemu-aarch64"
  local started=$SECONDS status=0
  aarch64_packages
  cmake --preset aarch64 >/dev/null
  cmake --build --preset aarch64 -j4
  tests/aarch64/run_under_qemu.sh build/aarch64/bin || status=1
  echo "=== AArch64 stage $([ "$status" -eq 0 ] && echo passed || echo FAILED) in $((SECONDS - started)) s"
  return "$status"
}

# --- Windows stage: the real deliverables (32-bit x86 DLLs), cross-built with
# MinGW-w64, checked as PE files and run under Wine against the native build
# (tests/windows/run_under_wine.sh).

WINDOWS_BUILD=build/mingw-i686
QEMU_I386_BINFMT=':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F'

windows_packages() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
    APT_LISTS_FRESH=""
  fi
  ensure_packages g++-mingw-w64-i686 googletest python3-pefile \
    qemu-user-static wine wine32:i386 wine64
}

# Succeeds when 32-bit x86 Linux programs (Wine's 32-bit loader) can run,
# registering qemu for them with binfmt_misc when the kernel cannot run them
# itself. Otherwise sets WINE_UNAVAILABLE to the reason.
i386_programs_run() {
  grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null && return 0
  /usr/lib/wine/wine --version >/dev/null 2>&1 && return 0
  if ! mountpoint -q /proc/sys/fs/binfmt_misc &&
    ! as_root mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null; then
    WINE_UNAVAILABLE="binfmt_misc cannot be mounted here, so qemu cannot run 32-bit x86 programs"
    return 1
  fi
  if [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ] &&
    ! printf '%s' "$QEMU_I386_BINFMT" | as_root tee /proc/sys/fs/binfmt_misc/register >/dev/null 2>&1; then
    WINE_UNAVAILABLE="binfmt_misc refused to register qemu-i386 for 32-bit x86 programs"
    return 1
  fi
  grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null && return 0
  WINE_UNAVAILABLE="the qemu-i386 entry of binfmt_misc is disabled"
  return 1
}

run_windows_stage() {
  echo "=== Windows stage: i686 modules cross-built, checked and run under Wine"
  local started=$SECONDS status=0
  windows_packages
  # The Wine runs compare with the native build's vfhost and module_dump.
  build_native
  cmake --preset mingw-i686 >/dev/null
  cmake --build --preset mingw-i686 -j4
  /usr/bin/python3 tests/windows/check_pe_files.py "$WINDOWS_BUILD/bin"

  WINE_UNAVAILABLE=""
  if ! i386_programs_run; then
    echo "windows: Wine runs skipped: $WINE_UNAVAILABLE"
    return 0
  fi
  tests/windows/run_under_wine.sh "$WINDOWS_BUILD" build/native/bin || status=1
  echo "=== Windows stage $([ "$status" -eq 0 ] && echo passed || echo FAILED) in $((SECONDS - started)) s"
  return "$status"
}

# --- Package stage: the zip of the Windows modules and the Debian package,
# checked as a packager would (lintian, hardening-check, the manual page, the
# completion) and tried as a user would (installed, used and removed again),
# and the shipped binaries rebuilt from a copy of the source in another
# folder.

# git lists the sources the reproducibility check copies.
package_packages() {
  ensure_packages g++-mingw-w64-i686 googletest dpkg-dev file git ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-base \
    gstreamer1.0-plugins-bad melt frei0r-plugins shotcut lintian devscripts man-db bash-completion
  editor_display_packages
}

# The file most recently written of those named.
newest() {
  # shellcheck disable=SC2012 # our own package names, without odd characters
  ls -t "$@" | head -n 1
}

run_package_stage() {
  echo "=== Package stage: the zip and the Debian package, made, installed and removed"
  package_packages
  cmake --preset native >/dev/null
  cmake --build --preset native --target package
  cmake --preset mingw-i686 >/dev/null
  cmake --build --preset mingw-i686 -j4 --target package
  tests/package/check_packages.sh "$(newest build/mingw-i686/package/*.zip)" \
    "$(newest build/native/package/*.deb)" build/native/bin/obs_filter_tests
  tests/package/check_reproducible.sh
}

# --- Debian 13 stage: a fresh Debian 13 ("trixie") root, made with
# debootstrap from the Debian mirror this machine's apt uses, into which the
# commit under test is cloned; there it runs `./run.sh demo` and the native
# stage, as a user of the current Debian would. Each run starts from the
# bare root, kept in build/debian13 with the packages apt fetched; a clean
# clone (CI) makes both anew.

DEBIAN13_DIR="$PWD/build/debian13"
DEBIAN13_ROOT="$DEBIAN13_DIR/root"
DEBIAN13_BASE="$DEBIAN13_DIR/minbase.tar"
DEBIAN13_DEBS="$DEBIAN13_DIR/apt-archives"
DEBIAN13_MOUNTS=(proc dev dev/pts sys var/cache/apt/archives)

# The URI of the Debian archive in this machine's apt sources: the one that
# serves its own release (not the security or updates suites).
debian_mirror() {
  local codename
  # shellcheck source=/dev/null
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  [ -n "$codename" ] || return 1
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    # deb822 stanzas, blank-line separated: URIs and Suites fields.
    awk -v codename="$codename" '
      function flush() { if (uris != "" && (" " suites " ") ~ (" " codename " ")) { split(uris, u, " "); print u[1]; exit } uris = ""; suites = "" }
      /^[ \t]*$/ { flush(); next }
      /^URIs:/ { uris = $0; sub(/^URIs:[ \t]*/, "", uris) }
      /^Suites:/ { suites = $0; sub(/^Suites:[ \t]*/, "", suites) }
      END { flush() }' "$file"
  done | head -n 1 | grep . && return 0
  # One-line sources: deb [OPTIONS] URI SUITE COMPONENT...
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    sed -e 's/\[[^]]*\]//' |
    awk -v codename="$codename" '$1 == "deb" && $3 == codename { print $2; exit }' | grep .
}

debian13_unmount() {
  local i
  for ((i = ${#DEBIAN13_MOUNTS[@]} - 1; i >= 0; i--)); do
    if mountpoint -q "$DEBIAN13_ROOT/${DEBIAN13_MOUNTS[i]}" 2>/dev/null; then
      as_root umount "$DEBIAN13_ROOT/${DEBIAN13_MOUNTS[i]}" ||
        as_root umount -l "$DEBIAN13_ROOT/${DEBIAN13_MOUNTS[i]}"
    fi
  done
}

# Removes the root, refusing while anything is still mounted in it: the
# machine's /dev is bound in there.
debian13_remove_root() {
  [ -e "$DEBIAN13_ROOT" ] || return 0
  debian13_unmount
  if grep -q " $DEBIAN13_ROOT/" /proc/mounts; then
    echo "debian13: something is still mounted under $DEBIAN13_ROOT; not removing it" >&2
    return 1
  fi
  as_root rm -rf --one-file-system "$DEBIAN13_ROOT"
}

# Whether this machine lets us mount and chroot (a container may not).
can_mount_and_chroot() {
  local probe="$DEBIAN13_DIR/probe"
  mkdir -p "$probe"
  as_root mount -t tmpfs none "$probe" 2>/dev/null || return 1
  as_root umount "$probe"
  as_root chroot / /bin/true 2>/dev/null
}

# The bare Debian 13 root, made once with debootstrap and kept as a tarball.
debian13_base() {
  [ -s "$DEBIAN13_BASE" ] && return 0
  local mirror log="$DEBIAN13_DIR/debootstrap.log"
  mirror="$(debian_mirror)" || {
    echo "debian13: no Debian mirror found in this machine's apt sources" >&2
    return 1
  }
  echo "debian13: making a Debian 13 root with debootstrap from $mirror (log: $log)"
  debian13_remove_root
  if ! as_root debootstrap --variant=minbase trixie "$DEBIAN13_ROOT" "$mirror" >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "debian13: debootstrap failed (see $log)" >&2
    return 1
  fi
  as_root tar -C "$DEBIAN13_ROOT" -cf "$DEBIAN13_BASE.part" .
  as_root mv "$DEBIAN13_BASE.part" "$DEBIAN13_BASE"
}

# In a subshell: the trap unmounts whatever happens inside.
debian13_run() (
  trap debian13_unmount EXIT
  mkdir -p "$DEBIAN13_DEBS/partial"
  local mount
  for mount in "${DEBIAN13_MOUNTS[@]}"; do
    local from="/$mount"
    [ "$mount" = var/cache/apt/archives ] && from="$DEBIAN13_DEBS"
    as_root mkdir -p "$DEBIAN13_ROOT/$mount"
    as_root mount --bind "$from" "$DEBIAN13_ROOT/$mount"
  done
  as_root chroot "$DEBIAN13_ROOT" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c 'cd /src && ./run.sh demo && ./run.sh test native'
)

run_debian13_stage() {
  echo "=== Debian 13 stage: ./run.sh demo and the native stage in a fresh Debian 13 root"
  # shellcheck source=/dev/null
  if [ "$(. /etc/os-release && echo "${ID:-}:${VERSION_ID:-}")" = debian:13 ]; then
    echo "debian13: skipped: this machine runs Debian 13 itself"
    return 0
  fi
  if ! command -v apt-get >/dev/null; then
    echo "debian13: skipped: debootstrap needs a Debian machine (no apt-get here)"
    return 0
  fi
  ensure_packages debootstrap debian-archive-keyring
  mkdir -p "$DEBIAN13_DIR"
  if ! can_mount_and_chroot; then
    echo "debian13: skipped: this machine does not let us mount and chroot (a container?)"
    return 0
  fi
  debian13_base
  # A fresh root each run, from the bare one, with a clone of the commit.
  debian13_remove_root
  as_root mkdir -p "$DEBIAN13_ROOT"
  as_root tar -C "$DEBIAN13_ROOT" -xf "$DEBIAN13_BASE"
  local src="$DEBIAN13_ROOT/src"
  as_root git init --quiet "$src"
  as_root git -C "$src" -c safe.directory='*' fetch --quiet "$PWD" HEAD
  as_root git -C "$src" -c advice.detachedHead=false checkout --quiet FETCH_HEAD
  echo "debian13: testing commit $(as_root git -C "$src" rev-parse --short=12 HEAD)$(
    [ -z "$(git status --porcelain --untracked-files=no)" ] || echo "; changes not committed are not in it")"
  debian13_run
}

case "${1:-}" in
  demo) shift; run_demo "$@" ;;
  test) shift; run_tests "$@" ;;
  *) echo "usage: ./run.sh demo [DIR] | ./run.sh test [STAGE...]" >&2; exit 2 ;;
esac
