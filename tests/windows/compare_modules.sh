#!/usr/bin/env bash
# Builds the Windows modules of two commits and says which shipped files
# differ: the three .vft modules, both conventions of Vft32.dll,
# module_dump.exe and the modules' split debug information (whose checksum
# each module carries). For a program or library that differs, the
# difference of its disassembly, addresses left out, is left in the work
# folder and its line count printed: 0 lines means the code is the same and
# only data or layout moved.
#
# Usage: tests/windows/compare_modules.sh OLD NEW [WORK]
#   OLD, NEW  commits (or anything git names a commit by)
#   WORK      folder for the two worktrees, their builds and the differences
#             (default: a new folder under /tmp); kept for a later run, which
#             then builds only what changed
# Exit status: 0 when every file is byte for byte the same, 1 when one
# differs, 2 on a usage or build error. Builds with the job count and the
# processors the caller runs it with (e.g. taskset -c 4-7 ... , JOBS=2).
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 OLD NEW [WORK]" >&2
  exit 2
fi
REPO="$(git rev-parse --show-toplevel)"
WORK="${3:-$(mktemp -d /tmp/compare-modules.XXXXXX)}"
JOBS="${JOBS:-2}"
TARGETS=(Vft32 Vft32Stdcall module_dump)
SHIPPED=(Vft32.dll stdcall/Vft32.dll module_dump.exe)
OBJDUMP=i686-w64-mingw32-objdump

# Builds commit REV's Windows targets in WORK/SIDE (a detached worktree).
# Usage: build SIDE REV
build() {
  local tree="$WORK/$1"
  if [ -d "$tree" ]; then
    git -C "$tree" checkout -q --detach "$2"
  else
    git -C "$REPO" worktree add -q --detach "$tree" "$2"
  fi
  [ -f "$tree/build/mingw-i686/build.ninja" ] ||
    cmake -S "$tree" --preset mingw-i686 >"$WORK/$1-configure.log"
  # The modules are the build's own: every bin/<name>.vft it makes.
  local modules
  read -ra modules <<<"$(ninja -C "$tree/build/mingw-i686" -t targets all |
    sed -n 's|^bin/\([^/]*\)\.vft: .*|\1|p' | tr '\n' ' ')"
  cmake --build "$tree/build/mingw-i686" -j"$JOBS" --target "${TARGETS[@]}" "${modules[@]}" \
    >"$WORK/$1-build.log" || {
    echo "compare_modules: $2 does not build (see $WORK/$1-build.log)" >&2
    exit 2
  }
  echo "${modules[@]}"
}

# Says whether FILE is the same in both builds; where not, writes the
# difference of the two disassemblies to WORK/<file>.diff.
compare() {
  local old="$WORK/old/build/mingw-i686/bin/$1" new="$WORK/new/build/mingw-i686/bin/$1"
  if cmp -s "$old" "$new"; then
    echo "same       $1"
    return 0
  fi
  if [[ "$1" == *.debug ]]; then
    echo "DIFFERENT  $1 (debug information)"
    return 1
  fi
  local diff_file lines
  diff_file="$WORK/$(echo "$1" | tr / _).diff"
  # Addresses are left out: code that only moved shows as the same lines.
  diff <($OBJDUMP -d --no-show-raw-insn "$old" | tail -n +3 | sed 's/^ *[0-9a-f]*://') \
    <($OBJDUMP -d --no-show-raw-insn "$new" | tail -n +3 | sed 's/^ *[0-9a-f]*://') \
    >"$diff_file" || true
  lines=$(grep -c '^[<>]' "$diff_file" || true)
  echo "DIFFERENT  $1 ($lines lines of disassembly differ: $diff_file)"
  return 1
}

mkdir -p "$WORK"
read -ra built_modules <<<"$(build old "$1")"
build new "$2" >/dev/null
status=0
for module in "${built_modules[@]}"; do
  compare "$module.vft" || status=1
  compare ".debug/$module.vft.debug" || status=1
done
for file in "${SHIPPED[@]}"; do
  compare "$file" || status=1
done
exit "$status"
