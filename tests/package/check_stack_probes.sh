#!/usr/bin/env bash
# Checks in the machine code of x86-64 files what -fstack-clash-protection
# promises: the stack pointer never goes down by more than a page (4 KiB, at
# least the guard gap the kernel keeps below a stack) without a probe
# touching the new page, so that no stack allocation can jump over the gap
# into other memory. GCC builds the shipped files, and its code for this
# comes in three forms, all recognised here:
#  - a frame of a page or more: `sub rsp,0x1000` followed at once by a probe
#    (`or QWORD PTR [rsp],0x0`), unrolled or in a loop, then a plain `sub` of
#    the rest, which is under a page;
#  - an allocation sized at run time (alloca, a variable-length array): the
#    same step and probe in a loop, then the remainder, cut below a page just
#    before it is taken (`and eax,0xfff` and then `sub rsp,rax`);
#  - a frame under a page: a plain `sub rsp,N`, which needs no probe.
# Anything else that lowers the stack pointer by a page or more at once
# (`sub`, a negative `add`, `lea rsp,[rsp-N]`), or by a register not cut
# below a page that way, fails. Clang's probes (mov or xor of [rsp], before
# or after the step) are recognised too, but its run-time allocations set
# the stack pointer with a mov, which is not looked at: built with clang, a
# file is not fully checked here.
# Usage: tests/package/check_stack_probes.sh FILE...
set -euo pipefail

[ $# -gt 0 ] || { echo "usage: $0 FILE..." >&2; exit 2; }

status=0
for file in "$@"; do
  if ! disassembly="$(objdump -d --no-show-raw-insn -M intel "$file" 2>&1)"; then
    echo "stack probes: FAIL: $file: objdump cannot read it: $disassembly" >&2
    status=1
    continue
  fi
  if ! grep -q 'file format elf64-x86-64' <<<"$disassembly"; then
    echo "stack probes: FAIL: $file: not an x86-64 ELF file; only those are read here" >&2
    status=1
    continue
  fi
  # Prints "ok STEPS RUNTIME" or one "bad ADDRESS: INSTRUCTION: WHY" a line.
  findings="$(awk '
    function is_probe(insn) {
      return insn ~ /^(or|mov|xor) QWORD PTR \[rsp(\+0x[0-9a-f]+)?\],0x0$/
    }
    # A hex immediate of 64 bits with the sign bit set, as objdump prints a
    # negative one.
    function negative(hex) { return length(hex) == 16 && hex ~ /^[89a-f]/ }
    # Whether 64-bit hex immediate HEX, negative, is -0x1000 or more (its
    # size under a page, or exactly one).
    function negative_under_page(hex) { return hex ~ /^fffffffffffff/ }
    function bad(why) { print "bad " address ": " insn ": " why }
    function check_pending() {
      if (pending != "" && !is_probe(insn))
        print "bad " pending ": a step of a page not followed by a probe"
      pending = ""
    }
    /^ *[0-9a-f]+:\t/ {
      address = $1; sub(/:$/, "", address)
      insn = $0; sub(/^[^\t]*\t/, "", insn); sub(/[ \t]*#.*$/, "", insn)
      gsub(/[ \t]+/, " ", insn); sub(/ $/, "", insn)
      check_pending()
      if (insn ~ /^sub rsp,0x[0-9a-f]+$/) {
        hex = substr(insn, 11)
        if (negative(hex) || length(hex) < 4) { }
        else if (hex == "1000") {
          steps++
          if (!is_probe(previous)) pending = address ": " insn
        } else bad("lowers the stack pointer by more than a page at once")
      } else if (insn ~ /^sub rsp,[a-z][a-z0-9]*$/) {
        register = substr(insn, 9)
        low = register ~ /^r[0-9]+$/ ? register "d" : "e" substr(register, 2)
        if (previous == "and " register ",0xfff" || previous == "and " low ",0xfff") runtime++
        else bad("lowers the stack pointer by a run-time amount not cut below a page")
      } else if (insn ~ /^add rsp,0x[0-9a-f]+$/) {
        hex = substr(insn, 11)
        if (negative(hex) && !negative_under_page(hex))
          bad("lowers the stack pointer by a page or more at once")
      } else if (insn ~ /^lea rsp,\[rsp-0x[0-9a-f]+\]$/) {
        hex = insn; sub(/^lea rsp,\[rsp-0x/, "", hex); sub(/\]$/, "", hex)
        if (length(hex) >= 4) bad("lowers the stack pointer by a page or more at once")
      }
      previous = insn
      next
    }
    # A new function or section: the last step needed its probe within.
    /^[0-9a-f]+ <.*>:$/ { insn = ""; check_pending(); previous = "" }
    END { insn = ""; check_pending(); print "ok " steps + 0 " " runtime + 0 }
  ' <<<"$disassembly")"
  if grep -q '^bad ' <<<"$findings"; then
    echo "stack probes: FAIL: $file: the stack pointer skips a page unprobed:" >&2
    sed -n 's/^bad /  /p' <<<"$findings" | head -n 20 >&2
    status=1
    continue
  fi
  read -r _ steps runtime < <(grep '^ok ' <<<"$findings")
  if [ "$steps" -eq 0 ] && [ "$runtime" -eq 0 ]; then
    echo "stack probes: $file: no frame of a page or more and no allocation sized at run time:" \
      "nothing to probe"
  else
    echo "stack probes: $file: $steps page-sized steps, each probed; $runtime allocations" \
      "sized at run time, each probed in a loop and its remainder cut below a page"
  fi
done
exit "$status"
