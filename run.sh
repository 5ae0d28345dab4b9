#!/usr/bin/env bash
# Set up and run the project:
#   ./run.sh demo [DIR]   build, then run the reference host's demo
#   ./run.sh test         build everything and run every test
set -euo pipefail
cd "$(dirname "$0")"

# Installs the Debian packages in "$@" that are not installed yet.
ensure_packages() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "run.sh: installing ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
}

base_packages() {
  ensure_packages cmake ninja-build g++ libgtest-dev libbenchmark-dev
}

# The frei0r header for the frei0r plug-ins, and ffmpeg, which runs them in the tests.
frei0r_packages() {
  ensure_packages frei0r-plugins-dev "$@"
}

build_native() {
  cmake --preset native >/dev/null
  cmake --build --preset native
}

run_demo() {
  base_packages
  frei0r_packages
  build_native
  local out="${1:-out/demo}"
  mkdir -p "$out"
  build/native/bin/vfhost demo -o "$out"
}

run_tests() {
  base_packages
  frei0r_packages ffmpeg
  build_native
  ctest --preset native
  cmake --preset asan >/dev/null
  cmake --build --preset asan
  ctest --preset asan
}

case "${1:-}" in
  demo) shift; run_demo "$@" ;;
  test) run_tests ;;
  *) echo "usage: ./run.sh demo [DIR] | ./run.sh test" >&2; exit 2 ;;
esac
