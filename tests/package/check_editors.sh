#!/usr/bin/env bash
# The effect where the video editors look for it, with the Debian package
# installed, tried as a user would (no FREI0R_PATH, a fresh home):
#  - OBS Studio: libobs finds sundermark.so where OBS looks for modules, and
#    each of its filters gives the kernel's values on OBS's colour and
#    picture sources (OBS_FILTER_TESTS --installed, headless).
#  - Shotcut lists every module's filter: its log names each filter it adds,
#    which it does only for a description folder whose MLT service exists.
#  - A Shotcut and a Kdenlive project using each filter, rendered by melt,
#    give exactly the picture vfhost renders with the module of that colour.
# Checks that need an X display run on one of their own (Xvfb); where none
# can start, they say so and are skipped.
# Usage: tests/package/check_editors.sh OBS_FILTER_TESTS VARIANTS
# (VARIANTS: the build's sund_variants.sh, which lists the modules)
set -euo pipefail

OBS_TESTS="$(realpath -m "$1")"
# shellcheck source=/dev/null
source "$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
ON_DISPLAY="$HERE/../run_on_virtual_display.sh"
WORK="$(mktemp -d)"
USER_HOME="$WORK/user"
FAILED=0
trap 'rm -rf "$WORK"' EXIT
mkdir "$USER_HOME"

fail() {
  echo "editors: FAIL: $*" >&2
  FAILED=1
}

# A user's shell: no frei0r or MLT path set, a fresh home.
as_user() {
  (cd "$USER_HOME" && env -u FREI0R_PATH -u MLT_FREI0R_PLUGIN_PATH -u GST_PLUGIN_PATH \
    HOME="$USER_HOME" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@")
}

DISPLAY_SKIPPED=""
if ! DISPLAY_SKIPPED="$("$ON_DISPLAY" true 2>&1)"; then
  echo "editors: $DISPLAY_SKIPPED"
else
  DISPLAY_SKIPPED=""
fi

# --- OBS Studio ---

check_obs() {
  if [ ! -x "$OBS_TESTS" ]; then
    echo "editors: OBS Studio: skipped: $OBS_TESTS was not built (no libobs-dev at build time)"
    return
  fi
  if [ -n "$DISPLAY_SKIPPED" ]; then
    echo "editors: OBS Studio: skipped: no X display"
    return
  fi
  local log="$WORK/obs.log" status=0
  as_user "$ON_DISPLAY" "$OBS_TESTS" --installed --gtest_brief=1 >"$log" 2>&1 || status=$?
  if [ "$status" -eq 77 ]; then
    echo "editors: OBS Studio: $(tail -n 1 "$log")"
  elif [ "$status" -ne 0 ]; then
    cat "$log" >&2
    fail "the OBS Studio filters inside libobs"
  elif grep -q "^\[  SKIPPED \]" "$log"; then
    echo "editors: OBS Studio: skipped: $(grep -m1 -iE "no x display|could not start" "$log")"
  else
    echo "editors: OBS Studio: $(grep -m1 "^sundermark module:" "$log"); $(grep "^\[  PASSED" "$log")"
  fi
}

# --- Shotcut ---

# Starts Shotcut in the fresh home until its log names every module's filter
# (or two minutes pass), then ends it. Prints the log.
shotcut_log() {
  # shellcheck disable=SC2016 # the script is expanded by the shell it is given to
  as_user "$ON_DISPLAY" sh -c '
    shotcut >"$1" 2>&1 &
    pid=$!
    for second in $(seq 120); do
      [ "$(grep -c "added filter \"Sundermark " "$1")" -ge "$2" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 1
    done
    kill "$pid" 2>/dev/null
    sleep 2
    kill -9 "$pid" 2>/dev/null
    exit 0' sh "$WORK/shotcut.log" "${#SUND_FILTER_NAMES[@]}" >/dev/null 2>&1 || true
  cat "$WORK/shotcut.log"
}

check_shotcut_lists() {
  if [ -n "$DISPLAY_SKIPPED" ]; then
    echo "editors: Shotcut's filter list: skipped: no X display"
    return
  fi
  local log missing=() name
  log="$(shotcut_log)"
  for name in "${SUND_FILTER_NAMES[@]}"; do
    grep -qF "added filter \"$name\"" <<<"$log" || missing+=("$name")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    grep -i "sundermark" <<<"$log" >&2 || tail -n 20 <<<"$log" >&2
    fail "Shotcut does not list ${missing[*]}"
  else
    echo "editors: Shotcut lists $(printf '%s, ' "${SUND_FILTER_NAMES[@]}" | sed 's/, $//')"
  fi
}

# --- projects rendered by melt ---

# melt renders the first frame of PROJECT to OUTPUT as raw RGB; on the
# virtual display where there is one, since the editors' projects read
# pictures through MLT's Qt module.
melt_frame() {
  local project="$1" output="$2" log="$3"
  local display=()
  [ -n "$DISPLAY_SKIPPED" ] || display=("$ON_DISPLAY")
  as_user "${display[@]}" melt -silent "$project" \
    -consumer "avformat:$output" f=rawvideo pix_fmt=rgb24 >"$log" 2>&1
}

# Renders the project template TEMPLATE with filter frei0r.PLUGIN on the
# demo picture and compares it with vfhost's render, EXPECTED (raw RGB).
check_project() {
  local editor="$1" template="$2" plugin="$3" expected="$4"
  local project="$USER_HOME/$plugin-${template##*/}" output="$WORK/$editor-$plugin.rgb"
  project="${project%.in}"
  sed -e "s|@SERVICE@|frei0r.$plugin|g" -e "s|@PICTURE@|$USER_HOME/demo/source.png|g" \
    -e "s|@WIDTH@|$WIDTH|g" -e "s|@HEIGHT@|$HEIGHT|g" "$template" >"$project"
  local log="$WORK/melt-$editor-$plugin.log"
  if ! melt_frame "$project" "$output" "$log"; then
    cat "$log" >&2
    fail "melt could not render the $editor project with frei0r.$plugin"
  elif grep -qi "failed to load" "$log"; then
    # melt goes on without what it cannot load, and exits with 0.
    grep -i "failed to load" "$log" >&2
    fail "melt could not load all of the $editor project with frei0r.$plugin"
  elif ! cmp -s "$expected" "$output"; then
    fail "the $editor project with frei0r.$plugin differs from vfhost's render" \
      "($(cmp "$expected" "$output" 2>&1 | head -n 1))"
  else
    echo "editors: $editor project with frei0r.$plugin: melt gives vfhost's picture exactly"
  fi
}

check_projects() {
  as_user vfhost demo -o demo >/dev/null
  local size
  size="$(ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 \
    "$USER_HOME/demo/source.png")"
  WIDTH="${size%,*}"
  HEIGHT="${size#*,}"
  local i
  for i in "${!SUND_MODULES[@]}"; do
    local module="${SUND_MODULES[i]}" plugin="${SUND_FREI0R_PLUGINS[i]}" expected
    expected="$WORK/$module.rgb"
    ffmpeg -v error -nostdin -i "$USER_HOME/demo/$module.png" -f rawvideo -pix_fmt rgb24 \
      "$expected"
    check_project Shotcut "$HERE/projects/shotcut.mlt.in" "$plugin" "$expected"
    check_project Kdenlive "$HERE/projects/kdenlive.kdenlive.in" "$plugin" "$expected"
  done
}

check_obs
check_shotcut_lists
check_projects
exit "$FAILED"
