#!/bin/bash
# Byte-flip probe, run by hand (it takes minutes): 200 variants each of a
# small MP4 and Matroska clip with sound (H.264 + AAC), a few random bytes of
# each flipped with a fixed seed. Each variant is
#   - rendered with vfhost (the blue module, sound copied) into Matroska;
#   - copied with ffmpeg (-map 0 -c copy): where ffmpeg says the copy
#     succeeded (exit 0) and the copy holds a picture, the render must
#     succeed too. A copy whose video stream holds no packet (its track's
#     header damaged) has no picture to render: ffmpeg's own render writes
#     nothing, and vfhost must say "no video frames";
#   - rendered with ffmpeg the same way (H.264 decoded and encoded again,
#     sound copied, into Matroska): the render must keep at least the frames
#     ffmpeg keeps. A packet that no decoder makes a picture of is a frame
#     neither render can keep; the copy still counts it.
#   - and where the render keeps fewer frames than the file holds packets
#     to show (packets its container marks to discard are not shown by
#     anyone), vfhost must have said so on stderr.
# A render that fails where the copy succeeds, keeps fewer frames than
# ffmpeg's render, or loses frames without a word is a loss; the counts are
# printed, and the exit status is 1 on any loss.
#
#   tests/vfhost/byte_flip_probe.sh build/native/bin/vfhost [variants] [seed]
set -u
vfhost=${1:?usage: byte_flip_probe.sh VFHOST [VARIANTS] [SEED]}
variants=${2:-200}
seed=${3:-32}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -v error -f lavfi -i testsrc2=size=160x96:rate=25 -f lavfi -i sine=duration=2 \
  -frames:v 50 -c:v libx264 -threads 1 -g 10 -c:a aac "$work/clip.mp4" || exit 2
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

# The packets of a clip's first video stream that its container marks to
# discard (an edit list's frames before the clip's start).
discarded_packets() {
  ffprobe -v quiet -select_streams v:0 -show_entries packet=flags -of csv=p=0 "$1" 2>/dev/null |
    grep -c D
}

losses=0
for kind in mp4 mkv; do
  copied=0 rendered=0 failedWhereCopied=0 fewer=0 silent=0 pictureless=0
  for ((i = 0; i < variants; i++)); do
    v="$work/v.$kind"
    flip "$work/clip.$kind" "$v" "$seed" "$i"
    rm -f "$work/copy.mkv" "$work/render.mkv" "$work/ffmpeg.mkv"
    copyOk=0 copyEmpty=0 copyFrames=0
    if ffmpeg -v quiet -nostdin -i "$v" -map 0 -c copy "$work/copy.mkv" 2>/dev/null; then
      copied=$((copied + 1))
      copyFrames=$(frames "$work/copy.mkv")
      if ((copyFrames > 0)); then copyOk=1; else copyEmpty=1 pictureless=$((pictureless + 1)); fi
    fi
    if ! "$vfhost" render SundBlue "$v" -o "$work/render.mkv" >/dev/null 2>"$work/err"; then
      if ((copyEmpty)) && ! grep -q ': no video frames' "$work/err"; then
        failedWhereCopied=$((failedWhereCopied + 1))
        echo "$kind variant $i: ffmpeg copied no picture, and vfhost did not say so: $(head -1 "$work/err")"
      elif ((copyOk)); then
        failedWhereCopied=$((failedWhereCopied + 1))
        echo "$kind variant $i: render failed where ffmpeg copied $copyFrames frames: $(head -1 "$work/err")"
      fi
      continue
    fi
    rendered=$((rendered + 1))
    renderFrames=$(frames "$work/render.mkv")
    ffmpegFrames=0
    ffmpeg -v quiet -nostdin -i "$v" -map 0:v:0 -map 0:a? -c:v libx264 -preset ultrafast \
      -c:a copy "$work/ffmpeg.mkv" 2>/dev/null && ffmpegFrames=$(frames "$work/ffmpeg.mkv")
    if ((renderFrames < ffmpegFrames)); then
      fewer=$((fewer + 1))
      echo "$kind variant $i: $renderFrames frames rendered, ffmpeg renders $ffmpegFrames"
    fi
    if ((copyOk && renderFrames < copyFrames)) && ! grep -q '^vfhost: \(warning\|note\):' "$work/err"; then
      shown=$((copyFrames - $(discarded_packets "$v")))
      if ((renderFrames < shown)); then
        silent=$((silent + 1))
        echo "$kind variant $i: $renderFrames of $shown frames rendered, and vfhost said nothing"
      fi
    fi
    if (((i + 1) % 25 == 0)); then
      echo "$kind: after $((i + 1)) variants: copied $copied, rendered $rendered," \
        "failed where copied $failedWhereCopied, fewer frames $fewer, lost without a word $silent"
    fi
  done
  echo "$kind: $variants variants, ffmpeg copied $copied, vfhost rendered $rendered;" \
    "render failed where the copy succeeded: $failedWhereCopied; fewer frames than ffmpeg's" \
    "render: $fewer; frames lost without a word: $silent; copies without a picture: $pictureless"
  losses=$((losses + failedWhereCopied + fewer + silent))
done
[ "$losses" -eq 0 ]
