# shellcheck shell=bash
# What the stage scripts share (sourced, not run): running as root, and
# building a preset with as many jobs as this machine has cores for it.
# Every stage script answers the same two calls, from the root of the
# source tree:
#   SCRIPT packages [ARG]   the Debian packages the stage needs beyond the
#                           test command's base (run.sh installs them all
#                           before the first build)
#   SCRIPT run [ARG]        builds what the stage needs and runs its checks

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The cores this process may run on (taskset and cgroup limits included).
stage_cores() {
  nproc
}

# As many compile jobs as cores: every stage that runs beside another gets
# its share from the scheduler, not from a smaller -j.
build_jobs() {
  stage_cores
}

# As many tests at once as there are cores, but no more than one for each
# 2 GB of memory available now: a sanitizer build's render of a large
# picture holds about that much.
test_jobs() {
  local cores gigabytes
  cores="$(stage_cores)"
  gigabytes="$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)"
  local by_memory=$((gigabytes / 2))
  [ "$by_memory" -ge 1 ] || by_memory=1
  echo $((cores < by_memory ? cores : by_memory))
}

# Configures and builds PRESET: the targets named, or the preset's own.
# Usage: build_preset PRESET [TARGET...]
build_preset() {
  cmake --preset "$1" ${SUND_WARNINGS_FROM_OUTPUT:+-DSUND_WARNINGS_AS_ERRORS=OFF} >/dev/null
  build_configured "$@"
}

# Builds targets of another stage's build folder, configuring it only where
# it is not configured yet: that stage may be running its tests from the
# folder, and a new configuration would rewrite the files they came from
# (the build itself re-runs CMake where a CMakeLists.txt changed).
# Usage: build_in_shared_folder PRESET TARGET...
build_in_shared_folder() {
  [ -f "build/$1/build.ninja" ] || cmake --preset "$1" >/dev/null
  build_configured "$@"
}

build_configured() {
  local preset="$1" started=$SECONDS
  shift
  if [ $# -gt 0 ]; then
    build_command cmake --build --preset "$preset" -j "$(build_jobs)" --target "$@"
  else
    build_command cmake --build --preset "$preset" -j "$(build_jobs)"
  fi
  echo "build: $preset${1:+ ($*)} built in $((SECONDS - started)) s"
}

# Runs a build. With SUND_WARNINGS_FROM_OUTPUT set, the compiler leaves
# warnings as warnings and the build's output is read for them instead: a
# warning still fails it. The Debian 13 stage does so, where the test
# build follows the user's build in the same folder and reuses its objects
# (-Werror on the command line would compile every one of them again).
build_command() {
  if [ -z "${SUND_WARNINGS_FROM_OUTPUT:-}" ]; then
    "$@"
    return
  fi
  "$@" 2>&1 | fail_on_compiler_warnings
}

# Passes its input through; fails after it where a line of it is a
# compiler's warning ("file:12:3: warning: ... [-Wflag]").
fail_on_compiler_warnings() {
  local line warned=0
  while IFS= read -r line; do
    printf '%s\n' "$line"
    if [[ $line =~ :\ warning:\ .*\[-W[^]]*\]$ ]]; then warned=1; fi
  done
  if [ "$warned" -ne 0 ]; then
    echo "build: the compiler warned (above); warnings are errors here" >&2
    return 1
  fi
}

# Calls the stage function the script's first argument names, with the
# arguments after it.
# Usage (last line of a stage script): stage_main "$@"
stage_main() {
  local call="${1:-}"
  shift || true
  case "$call" in
    packages) stage_packages "$@" ;;
    run) stage_run "$@" ;;
    *)
      echo "usage: $0 packages|run" >&2
      exit 2
      ;;
  esac
}
