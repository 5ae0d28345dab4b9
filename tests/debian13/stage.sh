#!/usr/bin/env bash
# The Debian 13 stage: a fresh Debian 13 ("trixie") root, made with
# debootstrap from the Debian mirror this machine's apt uses, into which the
# commit under test is cloned; there it runs `./run.sh demo` and the native
# stage, as a user of the current Debian would (in_root.sh). The native
# stage builds on the user's build in the same folder: the compiler's
# warnings are read from the output of both builds rather than made errors
# by -Werror, which would compile everything a second time; a warning fails
# the stage all the same. Each run starts from the bare root, kept in
# build/debian13 with the packages apt fetched; a clean clone (CI) makes
# both anew. Skipped, with a line saying why, on Debian 13 itself and where
# this machine does not let us mount and chroot.
# Usage: tests/debian13/stage.sh packages|run
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/stage_support.sh

DEBIAN13_DIR="$PWD/build/debian13"
DEBIAN13_ROOT="$DEBIAN13_DIR/root"
DEBIAN13_BASE="$DEBIAN13_DIR/minbase.tar"
DEBIAN13_DEBS="$DEBIAN13_DIR/apt-archives"
DEBIAN13_MOUNTS=(proc dev dev/pts sys var/cache/apt/archives)

stage_packages() {
  command -v apt-get >/dev/null && echo debootstrap debian-archive-keyring
  return 0
}

stage_run() {
  # shellcheck source=/dev/null
  if [ "$(. /etc/os-release && echo "${ID:-}:${VERSION_ID:-}")" = debian:13 ]; then
    echo "debian13: skipped: this machine runs Debian 13 itself"
    return 0
  fi
  if ! command -v apt-get >/dev/null; then
    echo "debian13: skipped: debootstrap needs a Debian machine (no apt-get here)"
    return 0
  fi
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
    [ -z "$(git status --porcelain --untracked-files=no)" ] ||
      echo "; changes not committed are not in it")"
  debian13_run
}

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

# In a subshell: the trap unmounts whatever happens inside, an interrupt
# included.
debian13_run() (
  trap debian13_unmount EXIT
  trap 'exit 130' INT TERM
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
    /bin/bash /src/tests/debian13/in_root.sh
)

stage_main "$@"
