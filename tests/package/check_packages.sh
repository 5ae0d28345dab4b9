#!/usr/bin/env bash
# Tries the packages the way a user would.
#  - The zip of the Windows modules unpacks to one folder holding the three
#    modules, the installation note and SHA256SUMS, and the sums verify.
#  - The Debian package installs (with its dependencies), and with no
#    FREI0R_PATH set ffmpeg, GStreamer and MLT find and run its frei0r
#    plug-ins, and vfhost runs from the PATH and finds its modules by bare
#    name; OBS Studio, Shotcut and Kdenlive find the effect
#    (check_editors.sh, which runs OBS_FILTER_TESTS). Removing it leaves none
#    of its files behind.
# Usage: tests/package/check_packages.sh ZIP DEB OBS_FILTER_TESTS   (as root, or with sudo)
set -euo pipefail

ZIP="$(realpath "$1")"
DEB="$(realpath "$2")"
OBS_FILTER_TESTS="$(realpath -m "$3")"
PACKAGE="$(dpkg-deb -f "$DEB" Package)"
VERSION="$(dpkg-deb -f "$DEB" Version)"
WORK="$(mktemp -d)"
FAILED=0

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

fail() {
  echo "package: FAIL: $*" >&2
  FAILED=1
}

installed() {
  dpkg-query -W -f='${Status}' "$PACKAGE" 2>/dev/null | grep -q "ok installed"
}

apt_get() {
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q "$@" \
    >"$WORK/apt.log" 2>&1 || { tail -n 20 "$WORK/apt.log" >&2; return 1; }
}

cleanup() {
  if [ -n "${INSTALLED_HERE:-}" ] && installed; then apt_get purge "$PACKAGE" || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# --- the zip ---

check_zip() {
  mkdir "$WORK/zip"
  (cd "$WORK/zip" && cmake -E tar xf "$ZIP")
  local folder
  folder="$(find "$WORK/zip" -mindepth 1 -maxdepth 1)"
  local expected="INSTALL-windows.txt SHA256SUMS SundBlue.vft SundGreen.vft SundRed.vft"
  local found
  found="$(cd "$folder" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | xargs)"
  [ "$found" = "$expected" ] || fail "the zip holds '$found', expected '$expected'"
  (cd "$folder" && sha256sum --check --strict --quiet SHA256SUMS) ||
    fail "SHA256SUMS in the zip do not verify"
  [ "$(cut -d' ' -f3 "$folder/SHA256SUMS" | LC_ALL=C sort | xargs)" = \
    "SundBlue.vft SundGreen.vft SundRed.vft" ] || fail "SHA256SUMS does not list the three modules"
  echo "package: $(basename "$ZIP") unpacks to $(basename "$folder")/: $found; SHA256SUMS verify"
}

# --- the Debian package in use ---

# A user's shell: no frei0r or MLT path set, a fresh home (no ~/.frei0r-1,
# no GStreamer registry cache), a folder without our modules.
as_user() {
  (cd "$WORK/user" && env -u FREI0R_PATH -u MLT_FREI0R_PLUGIN_PATH -u GST_PLUGIN_PATH \
    HOME="$WORK/user" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@")
}

# The grey value a host's run of PLUGIN gives a pure blue picture, read from
# OUTPUT (one 8-bit grey pixel per byte): sundblue must find blue far above
# red and green, sundred and sundgreen nothing.
check_grey() {
  local host="$1" plugin="$2" output="$3" value
  value="$(od -An -tu1 -N1 "$output" 2>/dev/null | tr -d ' ')"
  if [ -z "$value" ]; then
    fail "$host wrote no picture through $plugin"
    return
  fi
  case "$plugin" in
    sundblue) [ "$value" -ge 200 ] || fail "$host: sundblue made blue $value, expected near 255" ;;
    *) [ "$value" -le 20 ] || fail "$host: $plugin made blue $value, expected near 0" ;;
  esac
  echo "package: $host ran $plugin: pure blue became grey $value"
}

check_ffmpeg() {
  local plugin="$1" output="$WORK/user/ffmpeg-$1.gray"
  as_user ffmpeg -hide_banner -nostdin -v error -f lavfi -i color=c=0x0000FF:size=16x16 \
    -vf "frei0r=$plugin,format=gray" -frames:v 1 -f rawvideo -y "$output" ||
    fail "ffmpeg could not run frei0r=$plugin"
  check_grey ffmpeg "$plugin" "$output"
}

# GStreamer names a frei0r element after the plug-in's name ("Sundermark
# Blue": frei0r-filter-sundermark-blue).
check_gstreamer() {
  local plugin="$1" element="$2" output="$WORK/user/gst-$1.gray"
  as_user gst-launch-1.0 -q videotestsrc pattern=solid-color foreground-color=0xff0000ff \
    num-buffers=1 ! video/x-raw,width=16,height=16 ! videoconvert ! "$element" ! videoconvert ! \
    video/x-raw,format=GRAY8 ! filesink location="$output" >"$WORK/gst.log" 2>&1 ||
    { cat "$WORK/gst.log" >&2; fail "gst-launch-1.0 could not run $element"; }
  check_grey GStreamer "$plugin" "$output"
}

check_melt() {
  local plugin="$1" output="$WORK/user/melt-$1.gray"
  as_user melt -silent color:0x0000ffff out=0 -filter "frei0r.$plugin" \
    -consumer "avformat:$output" f=rawvideo pix_fmt=gray width=16 height=16 \
    >"$WORK/melt.log" 2>&1 || { cat "$WORK/melt.log" >&2; fail "melt could not run frei0r.$plugin"; }
  check_grey MLT "$plugin" "$output"
}

check_vfhost() {
  local where info
  where="$(as_user sh -c 'command -v vfhost')" || where=""
  [ "$where" = /usr/bin/vfhost ] || fail "vfhost is not on the PATH as /usr/bin/vfhost ('$where')"
  [ "$(as_user vfhost --version)" = "vfhost $VERSION" ] ||
    fail "vfhost --version says '$(as_user vfhost --version)', the package is $VERSION"
  for module in SundBlue SundRed SundGreen; do
    if info="$(as_user vfhost info "$module" 2>&1)"; then
      grep -q "Sundermark ${module#Sund}" <<<"$info" ||
        fail "vfhost info $module does not describe $module: $info"
    else
      fail "vfhost info $module failed: $info"
    fi
  done
  echo "package: vfhost $VERSION runs from $where and describes SundBlue, SundRed, SundGreen"
}

# Every file and link the package installed is gone after removal, and so
# is every folder it alone needed.
check_removal() {
  local listed="$WORK/listed" path left=()
  dpkg -L "$PACKAGE" >"$listed"
  apt_get purge "$PACKAGE" || fail "apt-get purge $PACKAGE failed"
  installed && fail "$PACKAGE is still installed after removal"
  while IFS= read -r path; do
    [ "$path" = /. ] && continue
    if [ -L "$path" ] || [ -f "$path" ]; then
      left+=("$path")
    elif [ -d "$path" ] && [ -z "$(ls -A "$path")" ]; then
      left+=("$path (empty folder)")
    fi
  done <"$listed"
  if [ ${#left[@]} -gt 0 ]; then
    fail "removing $PACKAGE left ${left[*]}"
  else
    echo "package: $PACKAGE removed; none of its $(grep -c . "$listed") listed paths left behind"
  fi
}

check_deb() {
  mkdir "$WORK/user"
  apt_get install "$DEB" || { fail "apt-get install $DEB failed"; return; }
  INSTALLED_HERE=1
  echo "package: installed $PACKAGE $VERSION ($(dpkg-deb -f "$DEB" Depends))"
  for plugin in sundblue sundred sundgreen; do
    check_ffmpeg "$plugin"
    check_gstreamer "$plugin" "frei0r-filter-sundermark-${plugin#sund}"
    check_melt "$plugin"
  done
  check_vfhost
  "$(dirname "$0")/check_editors.sh" "$OBS_FILTER_TESTS" || fail "the editors do not all find the effect"
  check_removal
}

check_zip
check_deb
[ "$FAILED" -eq 0 ] && echo "package: both packages work as a user would use them"
exit "$FAILED"
