#!/usr/bin/env bash
# Renders through a Slurm cluster with vfhost-slurm as a user would, and
# checks what the user relies on:
#  - a clip with sound cut into 4 pieces, rendered on the cluster and
#    joined, equals vfhost's render of the whole clip on this machine frame
#    for frame and sample for sample, and leaves no work folder behind;
#  - a render where one piece fails (table below) exits 1 naming that
#    piece, writes no output (an older file of the output's name stays as
#    it was) and leaves no piece or partial file, only the logs and the
#    status file that names the piece;
#  - Ctrl-C while waiting cancels the jobs: none is left on the cluster,
#    and neither the output nor the work folder is there.
# The joined clip's time stamps and duration are compared too: each piece
# starts at zero and lasts as long as its frames, so the concat demuxer lays
# it where the whole render has it. FARM_COMPARE_TIMES=0 compares frames and
# samples only (to tell a fault in the times from one in the content).
# Usage: tests/farm/check_farm.sh VFHOST VFHOST_SLURM WORK   (SLURM_CONF set)
set -euo pipefail

VFHOST="$(realpath "$1")"
VFHOST_SLURM="$(realpath "$2")"
WORK="$(realpath "$3")"
COMPARE_TIMES="${FARM_COMPARE_TIMES:-1}"
FAILED=0

# FAILED counts the failures, so that a check can tell whether it found one.
fail() {
  echo "farm: FAIL: $*" >&2
  FAILED=$((FAILED + 1))
}

# The clip every render starts from: 8 s at 25 fps with a 440 Hz tone,
# lossless (FFV1 and FLAC in Matroska).
make_clip() {
  ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25:duration=8 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=8 \
    -c:v ffv1 -c:a flac -y "$1"
}

# What a clip holds, one line a decoded frame (stream, size, md5), video
# first, then the md5 of all its samples; with COMPARE_TIMES=1 each frame's
# times too, and the file's duration.
media_digest() {
  local file="$1" stream
  for stream in v a; do
    local passthrough=()
    [ "$stream" = v ] && passthrough=(-fps_mode passthrough)
    ffmpeg -nostdin -v error -i "$file" -map "0:$stream:0" "${passthrough[@]}" -f framemd5 - |
      grep -v '^#' | sed "s/^/$stream, /" |
      if [ "$COMPARE_TIMES" = 1 ]; then cat; else awk -F', *' '{ print $1, $6, $7 }'; fi
  done
  ffmpeg -nostdin -v error -i "$file" -map 0:a:0 -f md5 -
  if [ "$COMPARE_TIMES" = 1 ]; then
    ffprobe -v error -show_entries format=duration -of csv=p=0 "$file"
  fi
}

# Anything vfhost-slurm's work folders left beside OUTPUT.
work_folders() {
  find "$(dirname "$1")" -maxdepth 1 -name ".$(basename "$1").vfhost-slurm.*"
}

check_whole_render() {
  # A folder name a shell would split, unquote, run and expand, and a Slurm
  # file name pattern would expand: the jobs must take it as it is.
  # shellcheck disable=SC2016 # the $( ) is the name's, not ours to run
  local dir="$WORK/whole render 'quoted' \$(touch ran) %a 100%" said status=0
  mkdir "$dir"
  make_clip "$dir/clip.mkv"
  "$VFHOST" render SundBlue "$dir/clip.mkv" -o "$dir/local.mkv" --vcodec ffv1
  said="$("$VFHOST_SLURM" SundBlue "$dir/clip.mkv" -o "$dir/farm.mkv" --pieces 4 \
    --vfhost "$VFHOST" --wait -- --vcodec ffv1 2>&1)" || status=$?
  if [ "$status" -ne 0 ]; then
    fail "vfhost-slurm exited with $status: $said"
    return
  fi
  grep -q '200 frames in 4 pieces' <<<"$said" || fail "vfhost-slurm did not cut 4 pieces: $said"
  [ -f "$dir/farm.mkv" ] || { fail "vfhost-slurm --wait exited 0 without the output"; return; }
  local left
  left="$(work_folders "$dir/farm.mkv")"
  [ -z "$left" ] || fail "the work folder was left: $left"
  [ -z "$(find "$WORK" "$PWD" / -maxdepth 1 -name ran)" ] || fail "a job ran a folder name's text"
  media_digest "$dir/local.mkv" >"$dir/local.digest"
  media_digest "$dir/farm.mkv" >"$dir/farm.digest"
  local frames
  frames="$(grep -c '^v[ ,]' "$dir/local.digest" || true)"
  [ "$frames" -eq 200 ] || fail "the whole render has $frames frames, not the clip's 200"
  if cmp -s "$dir/local.digest" "$dir/farm.digest"; then
    local compared="every frame and every sample"
    [ "$COMPARE_TIMES" = 1 ] && compared+=", their time stamps and the duration"
    echo "farm: 4 pieces rendered on Slurm and joined equal the whole render: $compared" \
      "($frames frames)"
    [ "$COMPARE_TIMES" = 1 ] || echo "farm: time stamps not compared (FARM_COMPARE_TIMES=0)"
  else
    fail "the joined render differs from the whole render:"
    diff "$dir/local.digest" "$dir/farm.digest" | head -n 10 >&2 || true
  fi
}

# A vfhost that gives the piece of frames 50:100 a key it refuses.
write_failing_vfhost() {
  cat >"$1" <<EOF
#!/bin/sh
case " \$* " in
  *" 50:100 "*) exec "$VFHOST" "\$@" --key not-a-key ;;
  *) exec "$VFHOST" "\$@" ;;
esac
EOF
  chmod +x "$1"
}

# Name | vfhost-slurm's options | the piece it must name.
FAILURE_CASES=(
  "a frame count past the clip's end|--frames 320 --pieces 4|piece 3 of 4 (frames 240:320)"
  "a piece whose vfhost fails|--pieces 4 --vfhost @FAILING@|piece 1 of 4 (frames 50:100)"
)

check_failed_render() {
  local name="$1" options="$2" piece="$3" dir failed_before="$FAILED"
  dir="$WORK/failed-$(tr -c 'a-z0-9' '-' <<<"$name")"
  mkdir "$dir"
  make_clip "$dir/clip.mkv"
  write_failing_vfhost "$dir/failing-vfhost"
  echo "an older render" >"$dir/farm.mkv"
  local arguments=() word said status=0
  for word in $options; do arguments+=("${word/@FAILING@/$dir/failing-vfhost}"); done
  [[ $options == *--vfhost* ]] || arguments+=(--vfhost "$VFHOST")
  said="$("$VFHOST_SLURM" SundBlue "$dir/clip.mkv" -o "$dir/farm.mkv" "${arguments[@]}" --wait \
    -- --vcodec ffv1 2>&1)" || status=$?
  [ "$status" -eq 1 ] || fail "$name: vfhost-slurm exited with $status, expected 1: $said"
  grep -qF "$piece failed" <<<"$said" || fail "$name: vfhost-slurm does not name $piece: $said"
  [ "$(cat "$dir/farm.mkv")" = "an older render" ] || fail "$name: the older output was replaced"
  local folder left
  folder="$(work_folders "$dir/farm.mkv")"
  if [ -z "$folder" ]; then
    fail "$name: the work folder with the logs is gone"
    return
  fi
  grep -qF "$piece failed" "$folder/status" ||
    fail "$name: the status file does not name $piece: $(cat "$folder/status")"
  left="$(find "$folder" -mindepth 1 ! -name '*.log' ! -name status ! -name job ! -name pieces \
    ! -name wait ! -name '*.done' ! -name '*.failed' -printf '%P ')"
  [ -z "$left" ] || fail "$name: pieces or partial files were left: $left"
  if [ "$FAILED" -eq "$failed_before" ]; then
    echo "farm: $name: exit 1, $piece named, no output, the pieces removed"
  fi
}

# A vfhost that never ends, to be interrupted.
write_stuck_vfhost() {
  printf '#!/bin/sh\nexec sleep 600\n' >"$1"
  chmod +x "$1"
}

# Whether array job ID has a task running, for up to a minute.
wait_until_running() {
  local id="$1" tries
  for ((tries = 0; tries < 300; tries++)); do
    squeue -h -j "$id" -t running -o %i 2>/dev/null | grep -q . && return 0
    sleep 0.2
  done
  return 1
}

# Whether process PID ends within three minutes (a bound for a hang, not a
# speed goal: cancelling takes Slurm a few seconds, and on a loaded machine
# the finish job that cleans up may wait over a minute for a slot).
ended_within_three_minutes() {
  local tries
  for ((tries = 0; tries < 900; tries++)); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.2
  done
  return 1
}

check_interrupted_render() {
  local dir="$WORK/interrupted" pid status=0 tries failed_before="$FAILED"
  mkdir "$dir"
  make_clip "$dir/clip.mkv"
  write_stuck_vfhost "$dir/stuck-vfhost"
  # Job control, so that the background command takes SIGINT as a
  # terminal's Ctrl-C would give it, in a process group of its own; and
  # SIGINT as a terminal gives it: where the test command runs this stage
  # beside others, in the background, its processes start with SIGINT
  # ignored, which a shell script cannot trap (so vfhost-slurm's Ctrl-C
  # would never come).
  set -m
  env --default-signal=INT "$VFHOST_SLURM" SundBlue "$dir/clip.mkv" -o "$dir/farm.mkv" \
    --pieces 4 --vfhost "$dir/stuck-vfhost" --wait >"$dir/said" 2>&1 &
  pid=$!
  set +m
  local array=""
  for ((tries = 0; tries < 100; tries++)); do
    array="$(sed -n 's/.*array job \([0-9]*\),.*/\1/p' "$dir/said")"
    [ -n "$array" ] && break
    sleep 0.2
  done
  if [ -z "$array" ] || ! wait_until_running "$array"; then
    fail "the pieces to interrupt did not start: $(cat "$dir/said")"
    kill -TERM -- "-$pid" 2>/dev/null || true
    wait "$pid" || true
    return
  fi
  kill -INT -- "-$pid"
  if ! ended_within_three_minutes "$pid"; then
    fail "Ctrl-C did not end vfhost-slurm within three minutes: $(cat "$dir/said"); squeue:" \
      "$(squeue -h -t all -o '%i %T %r' 2>&1 | xargs)"
    kill -KILL -- "-$pid" 2>/dev/null || true
    scancel --user=root || true
  fi
  wait "$pid" || status=$?
  [ "$status" -eq 130 ] || fail "Ctrl-C: vfhost-slurm exited with $status, expected 130"
  local jobs
  jobs="$(squeue -h -o '%i %T')"
  [ -z "$jobs" ] || fail "Ctrl-C left jobs on the cluster: $jobs"
  [ ! -e "$dir/farm.mkv" ] || fail "Ctrl-C left an output"
  [ -z "$(work_folders "$dir/farm.mkv")" ] || fail "Ctrl-C left the work folder"
  if [ "$FAILED" -eq "$failed_before" ]; then
    echo "farm: Ctrl-C while waiting: exit 130, the jobs cancelled, nothing left"
  fi
}

check_whole_render
for row in "${FAILURE_CASES[@]}"; do
  IFS='|' read -r name options piece <<<"$row"
  check_failed_render "$name" "$options" "$piece"
done
check_interrupted_render
if [ "$FAILED" -eq 0 ]; then
  echo "farm: vfhost-slurm renders, fails by piece and cancels on Slurm"
fi
[ "$FAILED" -eq 0 ]
