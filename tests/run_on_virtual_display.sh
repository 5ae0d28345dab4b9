#!/bin/sh
# Runs a program on an X display of its own: Xvfb through xvfb-run -a, which
# takes a free display number, so runs side by side do not meet. OpenGL there
# is Mesa's software rendering. Where Xvfb is missing or cannot start, says
# why on standard error and exits with 77, which ctest (SKIP_RETURN_CODE)
# and the package checks read as "skipped".
# Usage: tests/run_on_virtual_display.sh PROGRAM [ARGS...]
set -u
SCREEN="-screen 0 1280x720x24"

if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "skipped: xvfb-run is not installed (Debian package xvfb), so there is no X display" >&2
  exit 77
fi
if ! why="$(xvfb-run -a -s "$SCREEN" true 2>&1)"; then
  echo "skipped: Xvfb cannot start here: $why" >&2
  exit 77
fi
exec xvfb-run -a -s "$SCREEN" "$@"
