#!/usr/bin/env bash
# Runs hardening-check (devscripts) on every ELF file below FOLDER: PIE for
# programs, stack protector, fortified libc calls, read-only relocations,
# immediate binding and control-flow protection must all be found. The
# package is for amd64, so every ELF file in it must be an x86-64 file.
#
# Four results of hardening-check say nothing about our build, and are
# checked another way:
#  - Control-flow protection: a binary is marked for it only when every
#    object linked in is, and on Debian 12 and 13 the C library's crti.o and
#    crtn.o are not. Where they are not, every function a file exports must
#    instead start with ENDBR64, which -fcf-protection puts there.
#  - Branch protection (hardening-check of Debian 13 and later): it looks
#    for the AArch64 marking of BTI and PAC in every file, whatever its
#    machine, so no x86-64 file can have it; hardening-check is told not to
#    require it. On x86-64, guarding the targets of indirect branches is
#    what control-flow protection (IBT, ENDBR64) does, checked as above.
#  - Stack clash protection: hardening-check recognises only the probing
#    loop GCC makes for an allocation sized at run time, and says "unknown"
#    (which fails nothing) for a file without one. check_stack_probes.sh
#    reads every file's code for each way GCC lowers the stack pointer by a
#    page or more, and each must be probed.
#  - Stack protector: hardening-check finds it by a call to
#    __stack_chk_fail, which a file has only where some function keeps an
#    array or a variable whose address is taken on its stack; with
#    -fstack-protector-strong the others get no canary. Where a file has no
#    such function (GCC 14 keeps the keys of libwinplatform.so's lookups in
#    registers), the debug information of BUILD, the build the files came
#    from, must show every C and C++ unit of the file compiled with
#    -fstack-protector-strong (or -all): GCC records its options there.
#  - Fortified calls: where every fortifiable libc call of a file copies a
#    number of bytes known only at run time, _FORTIFY_SOURCE has nothing to
#    check and hardening-check reports "only unprotected functions". Such a
#    file is named below with the calls it may make that way; any other
#    unprotected call still fails.
# Usage: tests/package/check_hardening.sh FOLDER [BUILD]
set -euo pipefail

FOLDER="$1"
BUILD="${2:-}"
HERE="$(dirname "$0")"

# File name: the libc calls it may leave unprotected, and why.
declare -A UNCHECKED_CALLS=(
  # Key records of the size the host gives, into blocks the host gives.
  [libVft32.so]="memcpy"
)

is_elf() {
  [ "$(head -c 4 "$1" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]
}

c_library_marked_for_cet() {
  readelf -n "$(gcc -print-file-name=crti.o)" 2>/dev/null | grep -q 'x86 feature: IBT, SHSTK'
}

options=()
if ! c_library_marked_for_cet; then
  options+=(--nocfprotection)
  echo "hardening: the C library's start files carry no CET marking, so no binary linked here" \
    "can; ENDBR64 at each exported function is checked instead"
fi
# Only the hardening-check that checks for branch protection knows the
# option (that of Debian 12 refuses it).
if [[ "$(hardening-check --help 2>&1)" == *--nobranchprotection* ]]; then
  options+=(--nobranchprotection)
  echo "hardening: branch protection is AArch64's BTI and PAC, which no x86-64 file can carry;" \
    "on x86-64 control-flow protection guards branch targets"
fi

is_x86_64() {
  [ "$(readelf -h "$1" 2>/dev/null | sed -n 's/^ *Machine: *//p')" = "Advanced Micro Devices X86-64" ]
}

# Whether every function file $1 exports starts with ENDBR64 (and it
# exports some).
exports_start_with_endbr64() {
  local starts exported address
  starts="$(objdump -d --no-show-raw-insn "$1" | awk '$2 == "endbr64" { sub(":", "", $1); print $1 }')"
  exported="$(nm -D --defined-only "$1" | awk '$2 ~ /^[TWi]$/ { sub(/^0+/, "", $1); print $1 }')"
  [ -n "$exported" ] || return 1
  for address in $exported; do
    grep -qx "$address" <<<"$starts" || return 1
  done
}

# Whether hardening-check's report $2 for file $1 names as unprotected only
# the calls that the file may leave unprotected.
only_allowed_unprotected_calls() {
  local allowed="${UNCHECKED_CALLS[$(basename "$1")]:-}" report="$2" call
  [ -n "$allowed" ] || return 1
  for call in $(sed -n 's/^\s*unprotected: //p' <<<"$report"); do
    [[ " $allowed " == *" $call "* ]] || return 1
  done
}

build_id() {
  readelf -n "$1" 2>/dev/null | sed -n 's/^ *Build ID: //p' | head -n 1
}

# Build ID -> a file below BUILD with that ID and debug information: a
# split .debug file, or a program cpack strips only as it packs it (not the
# objects in CMakeFiles/, nor cpack's stripped copies). Filled the first
# time it is needed.
declare -A DEBUG_FILES=()
DEBUG_FILES_READ=""

read_debug_files() {
  [ -z "$DEBUG_FILES_READ" ] || return 0
  DEBUG_FILES_READ=1
  local candidate id
  while IFS= read -r -d '' candidate; do
    is_elf "$candidate" || continue
    id="$(build_id "$candidate")"
    # (Not grep -q on a pipe: readelf, cut short, would fail the pipeline.)
    [ -n "$id" ] && [[ "$(readelf -S "$candidate" 2>/dev/null)" == *" .debug_info "* ]] &&
      DEBUG_FILES[$id]="$candidate"
  done < <(find "$BUILD" \( -name CMakeFiles -o -name _CPack_Packages \) -prune -o -type f \
    \( -name '*.debug' -o -perm -u+x \) -print0)
}

# Whether the debug information of file $1 in BUILD shows each of its C and
# C++ units compiled with a stack protector for every function that has
# something to protect; says which units in $PROTECTED_UNITS, or why not in
# $WHY_NOT. Units of assembly, which no compiler option protects, are left
# out.
compiled_with_stack_protector() {
  local id debug producers units last
  PROTECTED_UNITS=""
  if [ -z "$BUILD" ]; then
    WHY_NOT="no build folder given, whose debug information would tell"
    return 1
  fi
  read_debug_files
  id="$(build_id "$1")"
  debug="${DEBUG_FILES[${id:-none}]:-}"
  if [ -z "$debug" ]; then
    WHY_NOT="no file below $BUILD has its build ID (${id:-none}) and debug information"
    return 1
  fi
  producers="$(readelf --debug-dump=info --dwarf-depth=1 "$debug" 2>/dev/null |
    sed -n 's/^.*DW_AT_producer[^:]*: \((indirect[^)]*): \)\{0,1\}//p' | grep '^GNU C' || true)"
  units="$(grep -c . <<<"$producers" || true)"
  if [ "$units" -eq 0 ]; then
    WHY_NOT="$debug names no C or C++ unit compiled by GCC"
    return 1
  fi
  while IFS= read -r producer; do
    # The last of the options decides.
    last="$(grep -Eo -- '-f(no-)?stack-protector(-[a-z]+)?' <<<"$producer" | tail -n 1 || true)"
    if [ "$last" != -fstack-protector-strong ] && [ "$last" != -fstack-protector-all ]; then
      WHY_NOT="$debug has a unit compiled with ${last:-no stack protector option}: $producer"
      return 1
    fi
  done <<<"$producers"
  PROTECTED_UNITS="$units"
}

status=0
checked=0
while IFS= read -r -d '' file; do
  is_elf "$file" || continue
  checked=$((checked + 1))
  name="${file#"$FOLDER"/}"
  if ! is_x86_64 "$file"; then
    echo "hardening: FAIL: $name: not an x86-64 file; the package is for amd64, and the checks" \
      "here (ENDBR64, stack probes) read x86-64 code" >&2
    status=1
    continue
  fi
  report="$(hardening-check --verbose "${options[@]}" "$file" 2>&1)" && result=0 || result=$?
  # Each failure hardening-check reports is answered another way, or fails.
  failures="$(grep -v '(ignored)$' <<<"$report" | grep ': no' || true)"
  answered=()
  unanswered=0
  # (hardening-check failing without naming a check that fails is no pass.)
  [ "$result" -eq 0 ] || [ -n "$failures" ] || unanswered=1
  while IFS= read -r failure; do
    [ -n "$failure" ] || continue
    case "$failure" in
      " Stack protected: no, not found!")
        if compiled_with_stack_protector "$file"; then
          answer="none of its functions keeps an array or an address-taken variable on its"
          answer+=" stack, so none has a canary; its debug information shows all its"
          answered+=("$answer $PROTECTED_UNITS C and C++ units compiled with a stack protector")
        else
          echo "hardening: $name: no function with a stack protector, and $WHY_NOT" >&2
          unanswered=1
        fi ;;
      " Fortify Source functions: no, only unprotected functions found!")
        if only_allowed_unprotected_calls "$file" "$report"; then
          answer="its $(sed -n 's/^\s*unprotected: //p' <<<"$report" | xargs) calls copy sizes"
          answered+=("$answer known only at run time, which fortify cannot check")
        else
          unanswered=1
        fi ;;
      *) unanswered=1 ;;
    esac
  done <<<"$failures"
  if [ "$unanswered" -ne 0 ]; then
    echo "hardening: FAIL: $name" >&2
    echo "$report" >&2
    status=1
    continue
  fi
  if [[ " ${options[*]:-} " == *" --nocfprotection "* ]] && ! exports_start_with_endbr64 "$file"
  then
    echo "hardening: FAIL: $name: its functions do not start with ENDBR64:" \
      "not built with -fcf-protection" >&2
    status=1
    continue
  fi
  if ! probes="$("$HERE/check_stack_probes.sh" "$file" 2>&1)"; then
    echo "hardening: FAIL: $name: not built with -fstack-clash-protection:" >&2
    echo "$probes" >&2
    status=1
    continue
  fi
  answered+=("${probes#stack probes: "$file": }")
  printf -v joined '%s; ' "${answered[@]}"
  echo "hardening: $name: passes; ${joined%; }"
done < <(find "$FOLDER" -type f -print0 | LC_ALL=C sort -z)

if [ "$checked" -eq 0 ]; then
  echo "hardening: FAIL: no ELF file below $FOLDER" >&2
  status=1
fi
exit "$status"
