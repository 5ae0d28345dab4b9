#!/bin/bash
# Byte-flip probe, run by hand (it takes minutes): 200 variants each of a
# small MP4 and Matroska clip with sound (H.264 + AAC), a few random bytes of
# each flipped with a fixed seed. Each is rendered with vfhost (the blue
# module, sound copied) and copied with ffmpeg (-map 0 -c copy). A render
# that fails where the copy succeeds, or keeps fewer frames than the copy,
# is a loss; the counts are printed, and the exit status is 1 on any loss.
#
#   tests/vfhost/byte_flip_probe.sh build/native/bin/vfhost [variants] [seed]
set -u
vfhost=${1:?usage: byte_flip_probe.sh VFHOST [VARIANTS] [SEED]}
variants=${2:-200}
seed=${3:-32}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -v error -f lavfi -i testsrc2=size=160x96:rate=25 -f lavfi -i sine=duration=2 \
  -frames:v 50 -c:v libx264 -g 10 -c:a aac "$work/clip.mp4" || exit 2
ffmpeg -v error -i "$work/clip.mp4" -c copy "$work/clip.mkv" || exit 2

# The video frames a clip holds, as ffprobe counts its packets; 0 when it
# cannot be read.
frames() {
  ffprobe -v quiet -count_packets -select_streams v:0 -show_entries stream=nb_read_packets \
    -of csv=p=0 "$1" 2>/dev/null | head -1 | grep -E '^[0-9]+$' || echo 0
}

# Writes `variant` of `clip`: 1 to 4 bytes past the first 64 flipped, each
# place and value from the seed.
flip() {
  python3 - "$1" "$2" "$3" "$4" <<'PY'
import random, sys
source, target, seed, variant = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = bytearray(open(source, "rb").read())
rng = random.Random(seed * 100003 + variant)
for _ in range(rng.randint(1, 4)):
    at = rng.randrange(64, len(data))
    data[at] ^= rng.randrange(1, 256)
open(target, "wb").write(bytes(data))
PY
}

losses=0
for kind in mp4 mkv; do
  copied=0 rendered=0 failedWhereCopied=0 fewer=0
  for ((i = 0; i < variants; i++)); do
    v="$work/v.$kind"
    flip "$work/clip.$kind" "$v" "$seed" "$i"
    rm -f "$work/copy.mkv" "$work/render.mkv"
    copyFrames=0
    if ffmpeg -v quiet -nostdin -i "$v" -map 0 -c copy "$work/copy.mkv" 2>/dev/null; then
      copied=$((copied + 1))
      copyFrames=$(frames "$work/copy.mkv")
    fi
    renderFrames=0
    if "$vfhost" render SundBlue "$v" -o "$work/render.mkv" >/dev/null 2>"$work/err"; then
      rendered=$((rendered + 1))
      renderFrames=$(frames "$work/render.mkv")
    elif [ -f "$work/copy.mkv" ]; then
      failedWhereCopied=$((failedWhereCopied + 1))
      echo "$kind variant $i: render failed where ffmpeg copied $copyFrames frames: $(head -1 "$work/err")"
      continue
    fi
    if [ -f "$work/copy.mkv" ] && [ "$renderFrames" -lt "$copyFrames" ]; then
      fewer=$((fewer + 1))
      # A packet no decoder can make a frame of is no frame of a render:
      # what ffmpeg decodes says whether the render lost one.
      decoded=$(ffmpeg -v quiet -nostdin -i "$v" -map 0:v:0 -f framecrc - | grep -c '^0,')
      echo "$kind variant $i: $renderFrames frames rendered, ffmpeg copied $copyFrames" \
        "and decodes $decoded"
    fi
    if (((i + 1) % 25 == 0)); then
      echo "$kind: after $((i + 1)) variants: copied $copied, rendered $rendered," \
        "failed where copied $failedWhereCopied, fewer frames $fewer"
    fi
  done
  echo "$kind: $variants variants, ffmpeg copied $copied, vfhost rendered $rendered;" \
    "render failed where the copy succeeded: $failedWhereCopied; fewer frames: $fewer"
  losses=$((losses + failedWhereCopied + fewer))
done
[ "$losses" -eq 0 ]
