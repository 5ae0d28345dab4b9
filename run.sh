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
  ensure_packages cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev
}

# --- vfhost, the reference host (tools/) ---

# Headers vfhost is built with: CLI11 and stb.
vfhost_build_packages() {
  ensure_packages libcli11-dev libstb-dev
}

# A bounded libFuzzer run over our BMP reader, about a minute; longer runs
# are described in README.md. The seeds stay as they are: new finds go to
# build/fuzz/corpus.
fuzz_bmp_reader() {
  ensure_packages clang libclang-rt-14-dev
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
  mkdir -p build/fuzz/corpus
  local log=build/fuzz/bmp_fuzzer.log
  echo "run.sh: fuzzing the BMP reader for 60 s (log: $log)"
  if ! build/fuzz/bin/bmp_fuzzer -max_total_time=60 -max_len=4096 -print_final_stats=1 \
      -artifact_prefix=build/fuzz/ \
      build/fuzz/corpus tools/fuzz/bmp_corpus >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "run.sh: the BMP fuzzer found a problem (see $log)" >&2
    return 1
  fi
  grep -E "^Done|stat::number_of_executed_units" "$log" || true
}

# --- end of vfhost ---

build_native() {
  cmake --preset native >/dev/null
  cmake --build --preset native
}

run_demo() {
  base_packages
  vfhost_build_packages
  build_native
  local out="${1:-out/demo}"
  mkdir -p "$out"
  build/native/bin/vfhost demo -o "$out"
}

run_tests() {
  base_packages
  vfhost_build_packages
  ensure_packages ffmpeg  # vfhost's video tests
  build_native
  ctest --preset native
  cmake --preset asan >/dev/null
  cmake --build --preset asan
  ctest --preset asan
  fuzz_bmp_reader
}

case "${1:-}" in
  demo) shift; run_demo "$@" ;;
  test) run_tests ;;
  *) echo "usage: ./run.sh demo [DIR] | ./run.sh test" >&2; exit 2 ;;
esac
