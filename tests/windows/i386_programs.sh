#!/usr/bin/env bash
# Succeeds when 32-bit x86 Linux programs (Wine's 32-bit loader) can run,
# registering qemu for them with binfmt_misc when the kernel cannot run them
# itself. Otherwise prints the reason and fails.
# Usage: tests/windows/i386_programs.sh
set -euo pipefail
# shellcheck source=tests/stage_support.sh
source "$(dirname "$0")/../stage_support.sh"

QEMU_I386_BINFMT=':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F'

qemu_i386_registered() {
  grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null
}

qemu_i386_registered && exit 0
/usr/lib/wine/wine --version >/dev/null 2>&1 && exit 0
if ! mountpoint -q /proc/sys/fs/binfmt_misc &&
  ! as_root mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null; then
  echo "binfmt_misc cannot be mounted here, so qemu cannot run 32-bit x86 programs"
  exit 1
fi
if [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ] &&
  ! printf '%s' "$QEMU_I386_BINFMT" | as_root tee /proc/sys/fs/binfmt_misc/register >/dev/null 2>&1; then
  echo "binfmt_misc refused to register qemu-i386 for 32-bit x86 programs"
  exit 1
fi
qemu_i386_registered && exit 0
echo "the qemu-i386 entry of binfmt_misc is disabled"
exit 1
