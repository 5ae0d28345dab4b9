#!/usr/bin/env bash
# check_stack_probes.sh on code whose stack use is known: small libraries
# built with the compiler under test, with and without
# -fstack-clash-protection, and one written in assembly. Each case says
# whether the check must pass and a line its output must hold.
# Usage: check_stack_probes_test.sh CC   (GCC for x86-64)
set -uo pipefail

CC="$1"
CHECK="$(realpath "$(dirname "$0")/check_stack_probes.sh")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
cases=0

cat >"$work/small.c" <<'EOF'
#include <string.h>
void use(char *);
void small_frame(void) { char b[256]; memset(b, 1, sizeof b); use(b); }
EOF
cat >"$work/big.c" <<'EOF'
#include <string.h>
void use(char *);
void big_frame(void) { char b[6000]; memset(b, 2, sizeof b); use(b); }
EOF
cat >"$work/huge.c" <<'EOF'
#include <string.h>
void use(char *);
void huge_frame(void) { char b[100000]; memset(b, 3, sizeof b); use(b); }
EOF
cat >"$work/vla.c" <<'EOF'
#include <string.h>
void use(char *);
void sized_at_run_time(unsigned n) { char b[n]; memset(b, 4, n); use(b); }
EOF
# A step of exactly a page with nothing touching the page it reaches.
cat >"$work/unprobed_page.s" <<'EOF'
        .text
        .globl page_unprobed
        .type page_unprobed, @function
page_unprobed:
        push %rbx
        sub $0x1000, %rsp
        add $0x1000, %rsp
        pop %rbx
        ret
        .section .note.GNU-stack,"",@progbits
EOF

# Usage: expect pass|fail LINE FILE FLAGS...: builds FILE into a library with
# FLAGS and checks it, expecting that result and LINE in the output.
expect() {
  local want="$1" line="$2" source="$3" library output result
  shift 3
  cases=$((cases + 1))
  library="$work/$(basename "$source" | tr . _)$(printf '%s' "$*" | tr -c '[:alnum:]' _).so"
  if ! "$CC" -O2 -fPIC -shared "$@" "$work/$source" -o "$library" 2>"$work/cc.log"; then
    echo "FAIL: $CC cannot build $source with '$*':" >&2
    cat "$work/cc.log" >&2
    failures=$((failures + 1))
    return
  fi
  output="$("$CHECK" "$library" 2>&1)" && result=pass || result=fail
  if [ "$result" != "$want" ] || ! grep -qF -- "$line" <<<"$output"; then
    echo "FAIL: $source with '$*': expected $want and '$line', got $result:" >&2
    awk '{ print "  " $0 }' <<<"$output" >&2
    failures=$((failures + 1))
  else
    echo "ok: $source with '$*': $result: $line"
  fi
}

protect=-fstack-clash-protection
# Some compilers protect by default; the cases without say so.
unprotected=-fno-stack-clash-protection
# Frames under a page need no probe, with the protection or without.
expect pass "nothing to probe" small.c "$unprotected"
expect pass "nothing to probe" small.c "$protect"
# A frame over a page: probed a page at a time with it, taken at once without.
expect pass "1 page-sized steps, each probed" big.c "$protect"
expect fail "by more than a page at once" big.c "$unprotected"
# A frame of many pages: probed in a loop with it.
expect pass "page-sized steps, each probed; 0 allocations" huge.c "$protect"
expect fail "by more than a page at once" huge.c "$unprotected"
# An allocation sized at run time: the probing loop and the remainder below
# a page with it; one subtraction of any size without.
expect pass "1 allocations sized at run time" vla.c "$protect"
expect fail "by a run-time amount not cut below a page" vla.c "$unprotected"
expect fail "a step of a page not followed by a probe" unprobed_page.s

# A file of another machine is refused, not passed unread.
cases=$((cases + 1))
printf '\177ELF\001\001\001' >"$work/not_x86_64"
if "$CHECK" "$work/not_x86_64" >/dev/null 2>&1; then
  echo "FAIL: a file that is no x86-64 ELF file passes" >&2
  failures=$((failures + 1))
else
  echo "ok: a file that is no x86-64 ELF file fails"
fi

echo "check_stack_probes: $((cases - failures)) of $cases cases as expected"
[ "$failures" -eq 0 ]
