#!/usr/bin/env bash
# What vfhost's render costs next to ffmpeg on a 1080p H.264 clip. A
# benchmark, not a test: repetitions interleaved, medians, ratios.
#
#   bench/vfhost_vs_ffmpeg.sh [SECONDS] [RUNS]   (defaults: 10 s of 25 fps, 5 runs)
#   CPUS=0,1 bench/vfhost_vs_ffmpeg.sh            (every command pinned with taskset)
#
# Compared, all writing H.264 with libx264's defaults in yuv420p, bit-exact:
#   ffmpeg -vf format=bgr24     the same decode, the same two conversions (to
#                               24-bit RGB and back) and the same encoder, in
#                               one process
#   ffmpeg alone                plain decode + encode
#   vfhost, frames passed       vfhost with a key whose mode renders nothing,
#                               so that it encodes the same pictures as the two
#                               above (an encoder's time depends on them)
#   vfhost SundBlue             the clip through SundBlue (--jobs 1, the default)
#   ffmpeg -vf frei0r=sundblue  the same matte through our frei0r plug-in

# Needs the native build (cmake --preset native && cmake --build --preset
# native) and the ffmpeg program, which makes the clip.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-10}"
runs="${2:-5}"
vfhost="$PWD/build/native/bin/vfhost"
[ -x "$vfhost" ] || { echo "no $vfhost: build the native preset first" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "the ffmpeg program is needed" >&2; exit 1; }
pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
clip="$work/clip-1080p.mp4"
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=25" -t "$seconds" \
  -c:v libx264 -preset fast -pix_fmt yuv420p "$clip"
frames="$(ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 "$clip")"
echo "clip: 1920x1080, $frames frames, H.264; outputs H.264 (libx264 defaults, yuv420p)"
echo "machine: $(nproc) cores${CPUS:+, commands pinned to CPUs $CPUS}"

encode=(-c:v libx264 -pix_fmt yuv420p -fflags +bitexact -flags:v +bitexact)
names=("ffmpeg -vf format=bgr24" "ffmpeg alone" "vfhost, frames passed" "vfhost SundBlue"
  "ffmpeg -vf frei0r=sundblue")
commands=(0 1 2 3 4)
run_command() {
  case "$1" in
    0) "${pin[@]}" ffmpeg -v error -y -i "$clip" -map 0:v:0 -vf format=bgr24 "${encode[@]}" \
         "$work/bgr24.mp4" ;;
    1) "${pin[@]}" ffmpeg -v error -y -i "$clip" -map 0:v:0 "${encode[@]}" "$work/alone.mp4" ;;
    2) "${pin[@]}" "$vfhost" render SundBlue "$clip" -o "$work/passed.mp4" --audio drop \
         --key 0:1:0 2>/dev/null ;;
    3) "${pin[@]}" "$vfhost" render SundBlue "$clip" -o "$work/vfhost.mp4" --audio drop ;;
    4) FREI0R_PATH="$PWD/build/native/frei0r-1" "${pin[@]}" ffmpeg -v error -y -i "$clip" \
         -map 0:v:0 -vf frei0r=sundblue "${encode[@]}" "$work/frei0r.mp4" ;;
  esac
}

# Runs every command once per round, in a different order each round, and
# keeps each run's wall-clock seconds.
declare -A times
for round in $(seq "$runs"); do
  for command in $(shuf -e "${commands[@]}"); do
    start="$(date +%s%N)"
    run_command "$command" >/dev/null
    end="$(date +%s%N)"
    times[$command]+="$(echo "scale=3; ($end - $start) / 1000000000" | bc) "
  done
  echo "round $round of $runs done" >&2
done

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
declare -A medians
for command in "${commands[@]}"; do
  medians[$command]="$(echo "${times[$command]}" | median)"
  printf '%-26s median %7.3f s  %6.1f fps   (runs: %s)\n' "${names[$command]}" \
    "${medians[$command]}" "$(echo "$frames / ${medians[$command]}" | bc -l)" "${times[$command]}"
done
ratio() { printf '%-50s %.3f\n' "$1" "$(echo "${medians[$2]} / ${medians[$3]}" | bc -l)"; }
ratio "vfhost, frames passed / ffmpeg -vf format=bgr24:" 2 0
ratio "vfhost, frames passed / ffmpeg alone:" 2 1
ratio "vfhost SundBlue / ffmpeg -vf frei0r=sundblue:" 3 4
