#!/bin/sh
# Runs a program on an X display of its own: an Xvfb that picks a free
# display number itself and says which once it accepts connections
# (-displayfd), so that runs side by side, of one stage or of several, never
# take the same one. OpenGL there is Mesa's software rendering. Where Xvfb is
# missing or cannot start, says why on standard error and exits with 77,
# which ctest (SKIP_RETURN_CODE) and the package checks read as "skipped".
# Usage: tests/run_on_virtual_display.sh PROGRAM [ARGS...]
set -u

if ! command -v Xvfb >/dev/null 2>&1; then
  echo "skipped: Xvfb is not installed (Debian package xvfb), so there is no X display" >&2
  exit 77
fi
work="$(mktemp -d)" || exit 1
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
server=$!
stop_server() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap stop_server EXIT
trap 'exit 130' INT TERM

# Xvfb writes the number with a line end once it is ready: up to 30 s.
waited=0
until grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null; do
  if ! kill -0 "$server" 2>/dev/null || [ "$waited" -ge 300 ]; then
    echo "skipped: Xvfb cannot start here: $(tail -n 3 "$work/xvfb.log" | tr '\n' ' ')" >&2
    exit 77
  fi
  sleep 0.1
  waited=$((waited + 1))
done
DISPLAY=":$(cat "$work/display")" "$@"
