#!/usr/bin/env bash
# The farm stage: vfhost-slurm, as the Debian package ships it, run through
# a real Slurm cluster of one node started here (slurm_cluster.sh): a clip
# rendered in pieces and joined equals the whole render, a failed piece is
# named and leaves nothing, Ctrl-C cancels the jobs (check_farm.sh). Before
# the cluster, the manual page is checked against --help. Where the daemons
# cannot start here, the stage says so in one line and passes.
# Usage: tests/farm/stage.sh packages|run
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/stage_support.sh
source tests/farm/slurm_cluster.sh

stage_packages() {
  # Slurm's controller, node daemon and commands; MUNGE, which they
  # authenticate with; ffmpeg and ffprobe, which make and compare the clips
  # and which vfhost-slurm counts and joins with.
  echo slurm-wlm munge ffmpeg man-db
}

# Every option vfhost-slurm --help lists has its entry in vfhost-slurm(1),
# and the page renders without warnings.
check_manual_page() {
  local script="$1" page="$2" warnings rendered option missing=()
  warnings="$(LC_ALL=C MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
  if [ -n "$warnings" ]; then
    echo "farm: FAIL: man warns about vfhost-slurm(1): $warnings" >&2
    return 1
  fi
  rendered="$(LC_ALL=C MANWIDTH=80 man -l "$page" 2>/dev/null)"
  for option in $("$script" --help | grep -E '^ +-' | grep -Eo -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option" <<<"$rendered" || missing+=("$option")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "farm: FAIL: vfhost-slurm(1) does not name ${missing[*]}" >&2
    return 1
  fi
  echo "farm: vfhost-slurm(1) renders without warnings and names every option of --help"
}

stage_run() {
  build_in_shared_folder native vfhost SundBlue
  local script=build/native/packaging/vfhost-slurm
  check_manual_page "$script" build/native/packaging/vfhost-slurm.1
  local work
  work="$(mktemp -d)"
  # shellcheck disable=SC2064 # the folder is fixed now
  trap "cluster_stop; rm -rf '$work'" EXIT
  # Stopped from outside, the daemons and jobs are still stopped (EXIT).
  trap 'exit 130' INT TERM HUP
  # munged wants every folder above its socket open to all.
  chmod 755 "$work"
  mkdir "$work/cluster" "$work/renders"
  if ! cluster_start "$work/cluster"; then
    echo "farm: skipped: $CLUSTER_FAILURE"
    return 0
  fi
  echo "farm: a one-node Slurm cluster runs ($(sinfo --version))"
  if ! tests/farm/check_farm.sh build/native/bin/vfhost "$script" "$work/renders"; then
    # What the daemons said, before the folder goes.
    tail -n 25 "$work/cluster/slurmctld.log" "$work/cluster/slurmd.log" >&2 || true
    return 1
  fi
}

stage_main "$@"
