#!/usr/bin/env bash
# Tries the packages the way a packager and a user would.
#  - The SHA256SUMS beside each package verify it.
#  - The zip of the Windows modules unpacks to one folder holding the three
#    modules, the license, the readme, the installation note and SHA256SUMS;
#    the texts have Windows line ends, and the sums verify.
#  - The Debian package passes lintian (errors and warnings fail), every ELF
#    file in it hardening-check (check_hardening.sh, which reads the debug
#    information of the build that made DEB), its manual pages man's
#    warnings and its completion and vfhost-slurm bash -n; it has no
#    maintainer scripts.
#  - It installs (with its dependencies), and with no FREI0R_PATH set
#    ffmpeg, GStreamer and MLT find and run its frei0r plug-ins, vfhost runs
#    from the PATH and finds its modules by bare name, vfhost-slurm runs
#    from the PATH, man finds its page and
#    bash-completion its completion; OBS Studio, Shotcut and Kdenlive find the
#    effect (check_editors.sh, which runs OBS_FILTER_TESTS). `apt-get remove`
#    leaves none of its files and no trace in dpkg's database; installed
#    again, neither does `apt-get purge`.
# Usage: tests/package/check_packages.sh ZIP DEB OBS_FILTER_TESTS   (as root, or with sudo)
set -euo pipefail

ZIP="$(realpath "$1")"
DEB="$(realpath "$2")"
SOURCE_DIR="$(realpath "$(dirname "$0")/../..")"
OBS_FILTER_TESTS="$(realpath -m "$3")"
# The build that made DEB: cpack writes packages to its package/ folder.
# check_hardening.sh reads there how the shipped files were compiled.
DEB_BUILD="$(dirname "$(dirname "$DEB")")"
[ -f "$DEB_BUILD/CMakeCache.txt" ] || DEB_BUILD=""
# The modules, their frei0r plug-ins, channels and filter names, as the build
# that made DEB lists them.
VARIANTS="${DEB_BUILD:-$SOURCE_DIR/build/native}/sund_variants.sh"
# shellcheck source=/dev/null
source "$VARIANTS"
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

# --- the downloads ---

# The SHA256SUMS beside PACKAGE lists it, and it verifies.
check_sums_beside() {
  local package="$1" sums
  sums="$(dirname "$package")/SHA256SUMS"
  if [ ! -f "$sums" ]; then
    fail "no SHA256SUMS beside $(basename "$package")"
  elif ! grep -q "  $(basename "$package")\$" "$sums"; then
    fail "the SHA256SUMS beside $(basename "$package") does not list it"
  elif ! (cd "$(dirname "$package")" && sha256sum --check --ignore-missing --quiet SHA256SUMS); then
    fail "the SHA256SUMS beside $(basename "$package") does not verify it"
  else
    echo "package: the SHA256SUMS beside $(basename "$package") verifies it"
  fi
}

# --- the zip ---

# Every line of FILE ends in CR LF, so that every Windows editor shows them.
check_windows_lines() {
  local file="$1" bare
  bare="$(grep -c -v $'\r$' "$file" || true)"
  [ "$bare" -eq 0 ] || fail "$(basename "$file") has $bare lines without Windows line ends"
  if grep -q '@[A-Z_]*@' "$file"; then fail "$(basename "$file") has an unfilled @PLACEHOLDER@"; fi
}

check_zip() {
  mkdir "$WORK/zip"
  (cd "$WORK/zip" && cmake -E tar xf "$ZIP")
  local folder
  folder="$(find "$WORK/zip" -mindepth 1 -maxdepth 1)"
  local files=("${SUND_MODULES[@]/%/.vft}") modules expected found
  modules="$(printf '%s\n' "${files[@]}" | LC_ALL=C sort | xargs)"
  expected="$(printf '%s\n' INSTALL-windows.txt LICENSE.txt README.txt SHA256SUMS "${files[@]}" |
    LC_ALL=C sort | xargs)"
  found="$(cd "$folder" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | xargs)"
  [ "$found" = "$expected" ] || fail "the zip holds '$found', expected '$expected'"
  (cd "$folder" && sha256sum --check --strict --quiet SHA256SUMS) ||
    fail "SHA256SUMS in the zip do not verify"
  [ "$(cut -d' ' -f3 "$folder/SHA256SUMS" | LC_ALL=C sort | xargs)" = "$modules" ] ||
    fail "SHA256SUMS does not list the modules ($modules)"
  for text in LICENSE.txt README.txt INSTALL-windows.txt; do
    [ -f "$folder/$text" ] && check_windows_lines "$folder/$text"
  done
  [ -f "$folder/LICENSE.txt" ] && ! tr -d '\r' <"$folder/LICENSE.txt" | cmp -s - "$SOURCE_DIR/LICENSE" &&
    fail "LICENSE.txt is not the project's LICENSE"
  echo "package: $(basename "$ZIP") unpacks to $(basename "$folder")/: $found; SHA256SUMS" \
    "verify; the texts have Windows line ends"
}

# --- the Debian package as a packager sees it ---

# A gzip file made without the input's name and time (gzip -n), so that the
# same text always gives the same bytes: no FNAME flag, no modification time.
check_reproducible_gzip() {
  local header
  header="$(od -An -tx1 -j3 -N5 "$1" | tr -d ' ')"
  [ "$header" = 0000000000 ] || fail "$1 carries a name or a time (gzip header $header)"
}

check_manual_page() {
  local page="$WORK/deb/usr/share/man/man1/vfhost.1.gz" warnings rendered option missing=()
  [ -f "$page" ] || { fail "the package has no manual page vfhost.1.gz"; return; }
  check_reproducible_gzip "$page"
  warnings="$(LC_ALL=C MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "man warns about vfhost(1): $warnings"
  rendered="$(LC_ALL=C MANWIDTH=80 man -l "$page" 2>/dev/null)"
  for option in $("$WORK/deb/usr/lib/sundermark/vfhost" render --help | grep -Eo -- '--[a-z][a-z-]*' |
    sort -u); do
    grep -q -- "$option" <<<"$rendered" || missing+=("$option")
  done
  [ ${#missing[@]} -eq 0 ] || fail "vfhost(1) does not name the render options ${missing[*]}"
  echo "package: vfhost(1) renders without warnings and names every render option"
}

# vfhost-slurm, the command that renders on a Slurm cluster (the farm stage
# runs it on one): it parses, and its manual page renders without warnings.
check_slurm_command() {
  local script="$WORK/deb/usr/bin/vfhost-slurm" page="$WORK/deb/usr/share/man/man1/vfhost-slurm.1.gz"
  [ -x "$script" ] || { fail "the package has no /usr/bin/vfhost-slurm"; return; }
  bash -n "$script" || fail "vfhost-slurm does not parse"
  [ -f "$page" ] || { fail "the package has no manual page vfhost-slurm.1.gz"; return; }
  check_reproducible_gzip "$page"
  local warnings
  warnings="$(LC_ALL=C MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "man warns about vfhost-slurm(1): $warnings"
  echo "package: vfhost-slurm parses and its manual page renders without warnings"
}

check_debian_conventions() {
  mkdir "$WORK/deb"
  dpkg-deb -x "$DEB" "$WORK/deb"
  local report doc="$WORK/deb/usr/share/doc/$PACKAGE"
  # (lintian also says that it runs as root, which is no finding.)
  if report="$(lintian --fail-on error,warning "$DEB" 2>&1 | { grep -v 'with root privileges' || true; })"
  then
    echo "package: lintian passes (errors and warnings fail it)${report:+:}"
  else
    fail "lintian finds errors or warnings:"
  fi
  [ -n "$report" ] && sed 's/^/  /' <<<"$report"
  "$SOURCE_DIR/tests/package/check_hardening.sh" "$WORK/deb" ${DEB_BUILD:+"$DEB_BUILD"} ||
    fail "hardening-check fails"
  check_manual_page
  bash -n "$WORK/deb/usr/share/bash-completion/completions/vfhost" ||
    fail "the bash completion does not parse"
  check_slurm_command
  check_reproducible_gzip "$doc/changelog.gz"
  zcat "$doc/changelog.gz" | head -n 1 | grep -q "^$PACKAGE ($VERSION) " ||
    fail "the changelog's latest entry is not $VERSION"
  grep -qF "$(grep -m1 '^Copyright ' "$SOURCE_DIR/LICENSE" | sed 's/^Copyright (c) //')" \
    "$doc/copyright" || fail "the copyright file does not name LICENSE's holder"
  local scripts
  scripts="$(dpkg-deb --ctrl-tarfile "$DEB" | tar -t | grep -E 'inst$|rm$' | xargs)" || true
  [ -z "$scripts" ] || fail "the package has maintainer scripts: $scripts"
}

# --- the Debian package in use ---

# A user's shell: no frei0r or MLT path set, a fresh home (no ~/.frei0r-1,
# no GStreamer registry cache), a folder without our modules.
as_user() {
  (cd "$WORK/user" && env -u FREI0R_PATH -u MLT_FREI0R_PLUGIN_PATH -u GST_PLUGIN_PATH \
    HOME="$WORK/user" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@")
}

# The channel frei0r plug-in $1 measures.
plugin_channel() {
  local i
  for i in "${!SUND_FREI0R_PLUGINS[@]}"; do
    [ "${SUND_FREI0R_PLUGINS[i]}" = "$1" ] && echo "${SUND_CHANNELS[i]}"
  done
  return 0
}

# The grey value a host's run of PLUGIN gives a pure blue picture, read from
# OUTPUT (one 8-bit grey pixel per byte): the plug-in that measures blue
# must find it far above red and green, the others nothing.
check_grey() {
  local host="$1" plugin="$2" output="$3" value
  value="$(od -An -tu1 -N1 "$output" 2>/dev/null | tr -d ' ')"
  if [ -z "$value" ]; then
    fail "$host wrote no picture through $plugin"
    return
  fi
  if [ "$(plugin_channel "$plugin")" = blue ]; then
    [ "$value" -ge 200 ] || fail "$host: $plugin made blue $value, expected near 255"
  else
    [ "$value" -le 20 ] || fail "$host: $plugin made blue $value, expected near 0"
  fi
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
  local where info i
  where="$(as_user sh -c 'command -v vfhost')" || where=""
  [ "$where" = /usr/bin/vfhost ] || fail "vfhost is not on the PATH as /usr/bin/vfhost ('$where')"
  [ "$(as_user vfhost --version)" = "vfhost $VERSION" ] ||
    fail "vfhost --version says '$(as_user vfhost --version)', the package is $VERSION"
  for i in "${!SUND_MODULES[@]}"; do
    local module="${SUND_MODULES[i]}"
    if info="$(as_user vfhost info "$module" 2>&1)"; then
      grep -qF "${SUND_FILTER_NAMES[i]}" <<<"$info" ||
        fail "vfhost info $module does not describe $module: $info"
    else
      fail "vfhost info $module failed: $info"
    fi
  done
  echo "package: vfhost $VERSION runs from $where and describes ${SUND_MODULES[*]}"
  where="$(as_user sh -c 'command -v vfhost-slurm')" || where=""
  [ "$where" = /usr/bin/vfhost-slurm ] ||
    fail "vfhost-slurm is not on the PATH as /usr/bin/vfhost-slurm ('$where')"
  [ "$(as_user vfhost-slurm --version)" = "vfhost-slurm $VERSION" ] ||
    fail "vfhost-slurm --version says '$(as_user vfhost-slurm --version)', the package is $VERSION"
}

# Where man and bash-completion look, they find vfhost's page and completion.
# (Unless dpkg is told to leave manual pages out, as in some container images.)
check_manual_and_completion() {
  local page loaded
  if grep -qs '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
    echo "package: dpkg here leaves manual pages out; man -w vfhost not tried"
  else
    page="$(as_user man -w vfhost 2>&1)" || page=""
    [ "$page" = /usr/share/man/man1/vfhost.1.gz ] || fail "man -w vfhost finds '$page'"
  fi
  # bash-completion 2.12 renamed its loader.
  loaded="$(as_user bash -c '. /usr/share/bash-completion/bash_completion &&
    if declare -F _comp_load >/dev/null; then _comp_load vfhost; else __load_completion vfhost; fi &&
    complete -p vfhost' 2>&1)" || loaded=""
  [[ $loaded == *"-F _vfhost vfhost"* ]] || fail "bash-completion does not load vfhost's: $loaded"
  echo "package: man finds vfhost(1), bash-completion loads vfhost's completion"
}

# Every file and link the package installed is gone after `apt-get ACTION`
# (remove or purge), and so is every folder it alone needed; dpkg keeps
# nothing of it (no "rc" state, which maintainer scripts or configuration
# files would leave).
check_removal() {
  local action="$1" listed="$WORK/listed" path left=() state
  dpkg -L "$PACKAGE" >"$listed"
  apt_get "$action" "$PACKAGE" || fail "apt-get $action $PACKAGE failed"
  installed && fail "$PACKAGE is still installed after apt-get $action"
  state="$(dpkg-query -W -f='${db:Status-Abbrev}' "$PACKAGE" 2>/dev/null)" || state=""
  [ -z "$state" ] || [ "$state" = "un " ] ||
    fail "dpkg still knows $PACKAGE after apt-get $action: state '$state'"
  while IFS= read -r path; do
    [ "$path" = /. ] && continue
    if [ -L "$path" ] || [ -f "$path" ]; then
      left+=("$path")
    elif [ -d "$path" ] && [ -z "$(ls -A "$path")" ]; then
      left+=("$path (empty folder)")
    fi
  done <"$listed"
  if [ ${#left[@]} -gt 0 ]; then
    fail "apt-get $action $PACKAGE left ${left[*]}"
  else
    echo "package: apt-get $action $PACKAGE left none of its $(grep -c . "$listed") listed paths" \
      "and no trace in dpkg's database"
  fi
}

check_deb() {
  mkdir "$WORK/user"
  apt_get install "$DEB" || { fail "apt-get install $DEB failed"; return; }
  INSTALLED_HERE=1
  echo "package: installed $PACKAGE $VERSION ($(dpkg-deb -f "$DEB" Depends))"
  local i
  for i in "${!SUND_FREI0R_PLUGINS[@]}"; do
    local plugin="${SUND_FREI0R_PLUGINS[i]}"
    check_ffmpeg "$plugin"
    check_gstreamer "$plugin" "frei0r-filter-$(tr ' [:upper:]' '-[:lower:]' <<<"${SUND_FILTER_NAMES[i]}")"
    check_melt "$plugin"
  done
  check_vfhost
  check_manual_and_completion
  "$(dirname "$0")/check_editors.sh" "$OBS_FILTER_TESTS" "$VARIANTS" ||
    fail "the editors do not all find the effect"
  check_removal remove
  apt_get install "$DEB" || { fail "apt-get install $DEB failed after the removal"; return; }
  check_removal purge
}

check_sums_beside "$ZIP"
check_sums_beside "$DEB"
check_zip
check_debian_conventions
check_deb
[ "$FAILED" -eq 0 ] && echo "package: both packages work as a user would use them"
exit "$FAILED"
