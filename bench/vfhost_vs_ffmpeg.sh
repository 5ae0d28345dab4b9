#!/usr/bin/env bash
# How much vfhost adds to a video render: `vfhost render` on a 1080p clip
# against ffmpeg decoding and encoding the same clip on its own. A benchmark,
# not a test: it prints the best of RUNS wall-clock times and the ratios.
#
#   bench/vfhost_vs_ffmpeg.sh [SECONDS] [RUNS]     (defaults: 10 s of 25 fps, 3 runs)
#
# Needs the native build (cmake --preset native && cmake --build --preset native)
# and ffmpeg. Uses hyperfine instead of plain timing when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-10}"
runs="${2:-3}"
vfhost="$PWD/build/native/bin/vfhost"
[ -x "$vfhost" ] || { echo "no $vfhost: build the native preset first" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
clip="$work/clip-1080p.mp4"
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=25" -t "$seconds" \
  -c:v libx264 -preset fast -pix_fmt yuv420p "$clip"
frames="$(ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 "$clip")"
echo "clip: 1920x1080, $frames frames, H.264; outputs H.264 (libx264 defaults, yuv420p)"
echo "machine: $(nproc) cores"

# The commands compared. Each writes an H.264 file like vfhost's default.
ffmpeg_alone=(ffmpeg -v error -y -i "$clip" -map 0:v:0 -pix_fmt yuv420p "$work/ffmpeg.mp4")
ffmpeg_pipe="ffmpeg -v error -i '$clip' -map 0:v:0 -f rawvideo -pix_fmt bgr24 pipe:1 |
  ffmpeg -v error -y -f rawvideo -pix_fmt bgr24 -s 1920x1080 -framerate 25 -i pipe:0 \
  -pix_fmt yuv420p '$work/pipe.mp4'"
vfhost_all=("$vfhost" render SundBlue "$clip" -o "$work/vfhost.mp4" --audio drop)
vfhost_one=("$vfhost" render SundBlue "$clip" -o "$work/vfhost1.mp4" --audio drop --jobs 1)

# Best wall-clock seconds of `runs` runs of "$@".
best_of() {
  local best=""
  for _ in $(seq "$runs"); do
    local start end
    start="$(date +%s%N)"
    "$@" >/dev/null 2>&1
    end="$(date +%s%N)"
    local took
    took="$(echo "scale=3; ($end - $start) / 1000000000" | bc)"
    if [ -z "$best" ] || [ "$(echo "$took < $best" | bc)" = 1 ]; then best="$took"; fi
  done
  echo "$best"
}

if command -v hyperfine >/dev/null; then
  hyperfine --runs "$runs" \
    -n "ffmpeg alone" "${ffmpeg_alone[*]}" \
    -n "ffmpeg | bgr24 pipe | ffmpeg" "$ffmpeg_pipe" \
    -n "vfhost render (all cores)" "${vfhost_all[*]}" \
    -n "vfhost render --jobs 1" "${vfhost_one[*]}"
  exit 0
fi

alone="$(best_of "${ffmpeg_alone[@]}")"
pipe="$(best_of bash -c "$ffmpeg_pipe")"
all="$(best_of "${vfhost_all[@]}")"
one="$(best_of "${vfhost_one[@]}")"
fps() { echo "scale=1; $frames / $1" | bc; }
printf '%-34s %7s s  %6s fps\n' "ffmpeg alone (decode + encode)" "$alone" "$(fps "$alone")"
printf '%-34s %7s s  %6s fps\n' "ffmpeg | bgr24 pipe | ffmpeg" "$pipe" "$(fps "$pipe")"
printf '%-34s %7s s  %6s fps\n' "vfhost render (all cores)" "$all" "$(fps "$all")"
printf '%-34s %7s s  %6s fps\n' "vfhost render --jobs 1" "$one" "$(fps "$one")"
echo "vfhost / ffmpeg alone: $(echo "scale=2; $all / $alone" | bc)"
echo "vfhost / ffmpeg through the same pipes: $(echo "scale=2; $all / $pipe" | bc)"
