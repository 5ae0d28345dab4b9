#!/usr/bin/env bash
# The package stage: the zip of the Windows modules and the Debian package,
# checked as a packager would (lintian, hardening-check, the manual page, the
# completion) and tried as a user would (installed, used in each host and
# removed again: check_packages.sh), and the shipped binaries rebuilt from a
# copy of the source in another folder (check_reproducible.sh).
# Usage: tests/package/stage.sh packages|run
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/stage_support.sh

stage_packages() {
  # git lists the sources the reproducibility check copies; Xvfb and Mesa
  # give the editors a display.
  echo g++-mingw-w64-i686 googletest dpkg-dev file git ffmpeg gstreamer1.0-tools \
    gstreamer1.0-plugins-base gstreamer1.0-plugins-bad melt frei0r-plugins shotcut lintian \
    devscripts man-db bash-completion xvfb xauth libgl1-mesa-dri libegl-mesa0
}

# The file most recently written of those named.
newest() {
  # shellcheck disable=SC2012 # our own package names, without odd characters
  ls -t "$@" | head -n 1
}

stage_run() {
  build_in_shared_folder native package
  build_preset mingw-i686 package
  tests/package/check_packages.sh "$(newest build/mingw-i686/package/*.zip)" \
    "$(newest build/native/package/*.deb)" build/native/bin/obs_filter_tests
  tests/package/check_reproducible.sh
}

stage_main "$@"
