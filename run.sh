#!/usr/bin/env bash
# Set up and run the project:
#   ./run.sh demo [DIR]         build, then run the reference host's demo
#   ./run.sh test [STAGE...]    build everything and run every test, or only
#                               the stages named (see TEST_STAGES below)
# run.sh installs what a command needs and dispatches; what each stage of
# the test command builds and checks lives beside its tests (the scripts
# named in STAGE_SCRIPTS below).
set -euo pipefail
cd "$(dirname "$0")"
source tests/stage_support.sh

# --- Packages ---

# What every build needs; what vfhost is built with (CLI11's headers,
# FFmpeg's libraries for its media layer); the frei0r header for the frei0r
# plug-ins.
demo_packages() {
  echo cmake ninja-build g++ libcli11-dev pkg-config libavformat-dev libavcodec-dev \
    libswscale-dev libavutil-dev frei0r-plugins-dev
}

# What every stage of the test command needs beside: GoogleTest and Google
# Benchmark; libobs's headers and OBS Studio for the OBS filters and their
# tests; an X display of their own for the tests of the OBS filters and the
# editors (Xvfb, and Mesa's OpenGL, which renders in software there); the
# ffmpeg program and jpegtran, which make and check the media tests' files.
test_packages() {
  demo_packages
  echo libgtest-dev libbenchmark-dev libobs-dev obs-studio xvfb xauth libgl1-mesa-dri \
    libegl-mesa0 ffmpeg libjpeg-turbo-progs
}

# Installs the Debian packages named that are not installed yet, in one go:
# everything a command needs is on the machine before its first build, so
# no stage compares builds made before and after an upgrade that another
# stage's packages brought. A package of a foreign architecture
# (wine32:i386) has that architecture added to dpkg first.
install_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local started=$SECONDS architecture
  for architecture in $(printf '%s\n' "${missing[@]}" | sed -n 's/^[^:]*:\([a-z0-9]*\)$/\1/p' |
    sort -u); do
    dpkg --print-foreign-architectures | grep -qx "$architecture" ||
      as_root dpkg --add-architecture "$architecture"
  done
  echo "run.sh: installing ${missing[*]}"
  as_root apt-get update -q >/dev/null
  as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
  echo "run.sh: installed ${#missing[@]} packages in $((SECONDS - started)) s"
}

# --- The demo ---

# The user's build: vfhost and the modules, where a newer library's
# deprecation stays a warning (the test command makes warnings errors).
run_demo() {
  # shellcheck disable=SC2046 # package names, one word each
  install_packages $(demo_packages)
  cmake --preset demo >/dev/null
  cmake --build --preset demo
  local out="${1:-out/demo}"
  mkdir -p "$out"
  build/native/bin/vfhost demo -o "$out"
}

# --- The test command ---

# The stages, in the order the README lists them.
TEST_STAGES=(native asan tsan fuzz farm aarch64 windows package debian13)

# Each stage's script, and the argument it takes after its call.
declare -A STAGE_SCRIPTS=(
  [native]="tests/ctest_stage.sh native"
  [asan]="tests/ctest_stage.sh asan"
  [tsan]="tests/ctest_stage.sh tsan"
  [fuzz]="tests/fuzz/stage.sh"
  [farm]="tests/farm/stage.sh"
  [aarch64]="tests/aarch64/stage.sh"
  [windows]="tests/windows/stage.sh"
  [package]="tests/package/stage.sh"
  [debian13]="tests/debian13/stage.sh"
)

# What a stage waits for, of the stages chosen. The Windows stage compares
# with the native build; the package stage packs the native and the Windows
# builds, and installs the .deb on this machine, which the suites that load
# frei0r and OBS plug-ins must not meet. The farm stage renders with the
# native build's vfhost.
declare -A STAGE_NEEDS=(
  [windows]="native"
  [farm]="native"
  [package]="native asan tsan windows"
)

# The order stages start in when they could start together: the longest
# chains first.
START_ORDER=(debian13 native windows package asan tsan farm aarch64 fuzz)

# Runs stage $1's script with the call $2 (packages or run).
stage_call() {
  local script argument
  read -r script argument <<<"${STAGE_SCRIPTS[$1]}"
  "$script" "$2" ${argument:+"$argument"}
}

# How many stages run at once: every stage builds and tests with as many
# jobs as there are cores, and one more stage beside it keeps the cores busy
# while the other waits on the network, an emulator or a single thread.
stage_slots() {
  local cores
  cores="$(nproc)"
  if [ "$cores" -ge 8 ]; then echo 4; elif [ "$cores" -ge 4 ]; then echo 3; else echo 2; fi
}

LOG_DIR=build/test-logs
declare -A STAGE_PID=() STAGE_STARTED=() STAGE_RESULT=() STAGE_SECONDS=() STAGE_CPU=()

# Starts stage $1 in the background, its output in its log. The fuzz stage
# runs at the usual priority and every other one below it, so that the
# fuzzers get their whole time even beside other work.
start_stage() {
  local stage="$1" log="$LOG_DIR/$1.log"
  local priority=(nice -n 10)
  [ "$stage" = fuzz ] && priority=()
  echo "run.sh: $stage started (log: $log)"
  ("${priority[@]}" "$BASH" "$0" stage "$stage" >"$log" 2>&1 </dev/null) &
  STAGE_PID[$stage]=$!
  STAGE_STARTED[$stage]=$SECONDS
}

# Whether stage $1 may start: every stage it needs, of those chosen, passed.
# Prints the stage that failed where one did.
stage_ready() {
  local need
  for need in ${STAGE_NEEDS[$1]:-}; do
    chosen "$need" || continue
    case "${STAGE_RESULT[$need]:-}" in
      passed) ;;
      "") return 1 ;;
      *)
        echo "$need"
        return 0
        ;;
    esac
  done
}

chosen() {
  [[ " ${CHOSEN[*]} " == *" $1 "* ]]
}

# Collects stage $1, which has ended: its result, its time, and where it
# failed the end of its log.
finish_stage() {
  local stage="$1" status=0
  wait "${STAGE_PID[$stage]}" || status=$?
  unset "STAGE_PID[$stage]"
  STAGE_SECONDS[$stage]=$((SECONDS - STAGE_STARTED[$stage]))
  [ -s "$LOG_DIR/$stage.cpu" ] && STAGE_CPU[$stage]="$(cat "$LOG_DIR/$stage.cpu")"
  if [ "$status" -eq 0 ]; then
    STAGE_RESULT[$stage]=passed
    echo "run.sh: $stage passed in ${STAGE_SECONDS[$stage]} s"
    grep -h '^[a-z0-9]*: .*skipped' "$LOG_DIR/$stage.log" | sed 's/^/run.sh:   /' || true
  else
    STAGE_RESULT[$stage]=FAILED
    echo "run.sh: $stage FAILED after ${STAGE_SECONDS[$stage]} s; its log ($LOG_DIR/$stage.log):"
    show_log "$LOG_DIR/$stage.log"
  fi
}

# A failed stage's log: whole where it is short, else its start and its end.
show_log() {
  local lines
  lines="$(wc -l <"$1")"
  if [ "$lines" -le 1500 ]; then
    sed 's/^/  | /' "$1"
  else
    head -n 100 "$1" | sed 's/^/  | /'
    echo "  | ... ($((lines - 1100)) lines left out) ..."
    tail -n 1000 "$1" | sed 's/^/  | /'
  fi
}

# Starts what may start and collects what ended, until nothing is left; a
# failure lets the running stages end but starts no new one.
run_chosen_stages() {
  local pending=() stage slots failed=""
  slots="$(stage_slots)"
  for stage in "${START_ORDER[@]}"; do chosen "$stage" && pending+=("$stage"); done
  local last_word=$SECONDS
  while [ ${#pending[@]} -gt 0 ] || [ ${#STAGE_PID[@]} -gt 0 ]; do
    local waiting=()
    for stage in "${pending[@]}"; do
      local blocker
      if [ -n "$failed" ]; then
        STAGE_RESULT[$stage]="not run"
        echo "run.sh: $stage not run: the $failed stage failed"
      elif ! blocker="$(stage_ready "$stage")"; then
        waiting+=("$stage")
      elif [ -n "$blocker" ]; then
        STAGE_RESULT[$stage]="not run"
        echo "run.sh: $stage not run: the $blocker stage failed"
      elif [ ${#STAGE_PID[@]} -lt "$slots" ]; then
        start_stage "$stage"
      else
        waiting+=("$stage")
      fi
    done
    pending=("${waiting[@]}")
    sleep 2
    for stage in "${!STAGE_PID[@]}"; do
      kill -0 "${STAGE_PID[$stage]}" 2>/dev/null && continue
      finish_stage "$stage"
      [ "${STAGE_RESULT[$stage]}" = passed ] || failed="$stage"
    done
    if [ $((SECONDS - last_word)) -ge 300 ] && [ ${#STAGE_PID[@]} -gt 0 ]; then
      echo "run.sh: running: ${!STAGE_PID[*]} ($((SECONDS - TESTS_STARTED)) s in all)"
      last_word=$SECONDS
    fi
  done
  [ -z "$failed" ]
}

# The processor time, user and system, of everything this shell ran and
# waited for, in whole seconds. `times` runs in this shell (a command
# substitution would count only its own children).
record_cpu_seconds() {
  times >"$1.times"
  awk 'NR == 2 { for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); cpu += t[1] * 60 + t[2] }
    printf "%d\n", cpu }' "$1.times" >"$1"
  rm -f "$1.times"
}

# How long each stage took, said as the test command ends, passed or not;
# for a stage that ran beside others, also the processor time it used.
report_stage_times() {
  local stage words=() cpu_total=0
  for stage in "${TEST_STAGES[@]}"; do
    chosen "$stage" || continue
    if [ -n "${STAGE_SECONDS[$stage]:-}" ]; then
      local result=" ${STAGE_RESULT[$stage]}" cpu=""
      [ "$result" = " passed" ] && result=""
      if [ -n "${STAGE_CPU[$stage]:-}" ]; then
        cpu=" (CPU ${STAGE_CPU[$stage]} s)"
        cpu_total=$((cpu_total + STAGE_CPU[$stage]))
      fi
      words+=("$stage ${STAGE_SECONDS[$stage]} s$cpu$result")
    elif [ -n "${STAGE_PID[$stage]:-}" ]; then
      words+=("$stage stopped after $((SECONDS - STAGE_STARTED[$stage])) s")
    else
      words+=("$stage ${STAGE_RESULT[$stage]:-not run}")
    fi
  done
  local joined
  printf -v joined '%s, ' "${words[@]}"
  local cpu_words=""
  [ "$cpu_total" -gt 0 ] && cpu_words=", CPU $cpu_total s"
  echo "run.sh: stage times: ${joined%, } (total $((SECONDS - TESTS_STARTED)) s on $(nproc)" \
    "cores$cpu_words)"
}

# Every package the stages named need, once each.
packages_for_stages() {
  local stage
  {
    test_packages
    for stage in "$@"; do stage_call "$stage" packages; done
  } | tr ' ' '\n' | sed '/^$/d' | sort -u
}

# The stages named, or every stage; exits where one is not a stage.
choose_stages() {
  CHOSEN=("$@")
  [ ${#CHOSEN[@]} -gt 0 ] || CHOSEN=("${TEST_STAGES[@]}")
  local stage
  for stage in "${CHOSEN[@]}"; do
    if [ -z "${STAGE_SCRIPTS[$stage]:-}" ]; then
      echo "run.sh: no test stage \"$stage\" (stages: ${TEST_STAGES[*]})" >&2
      exit 2
    fi
  done
}

run_tests() {
  choose_stages "$@"
  TESTS_STARTED=$SECONDS
  trap report_stage_times EXIT
  # shellcheck disable=SC2046 # package names, one word each
  install_packages $(packages_for_stages "${CHOSEN[@]}")
  mkdir -p "$LOG_DIR"
  if [ ${#CHOSEN[@]} -eq 1 ]; then
    run_one_stage "${CHOSEN[0]}"
  else
    run_chosen_stages
  fi
}

# One stage alone runs in the foreground, its output as it comes.
run_one_stage() {
  STAGE_STARTED[$1]=$SECONDS
  local status=0
  stage_call "$1" run || status=$?
  STAGE_SECONDS[$1]=$((SECONDS - STAGE_STARTED[$1]))
  if [ "$status" -eq 0 ]; then STAGE_RESULT[$1]=passed; else STAGE_RESULT[$1]=FAILED; fi
  return "$status"
}

case "${1:-}" in
  demo)
    shift
    run_demo "$@"
    ;;
  test)
    shift
    run_tests "$@"
    ;;
  # Only the installs of a command: `packages demo` or `packages test
  # [STAGE...]` (the Debian 13 stage installs the test command's packages
  # while the user's build runs).
  packages)
    # shellcheck disable=SC2046 # package names, one word each
    case "${2:-}" in
      demo) install_packages $(demo_packages) ;;
      test)
        choose_stages "${@:3}"
        install_packages $(packages_for_stages "${CHOSEN[@]}")
        ;;
      *)
        echo "usage: ./run.sh packages demo | ./run.sh packages test [STAGE...]" >&2
        exit 2
        ;;
    esac
    ;;
  # One stage's run, as the test command starts it in the background.
  stage)
    status=0
    stage_call "$2" run || status=$?
    record_cpu_seconds "$LOG_DIR/$2.cpu"
    exit "$status"
    ;;
  *)
    echo "usage: ./run.sh demo [DIR] | ./run.sh test [STAGE...]" >&2
    exit 2
    ;;
esac
