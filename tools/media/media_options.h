// How the media layer reads an input and writes a clip, as the user asked:
// parts of a render's options (tools/render/render_options.h), taken by
// reference where they are used.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/common/sequence_names.h"

// How a clip or a sequence is read.
struct ReadOptions {
  // Which frames: the positions rangeFirst to rangeEnd - 1 of a clip or a
  // sequence alike; a sequence's first number and whether it may have gaps.
  SequenceSelection frames;
  // A sequence's frames per second; 0: 25.
  int frameRateNum = 0, frameRateDen = 1;
  // Whether the clip's sound and subtitles are read. A stream not read is
  // skipped by the demuxer: its packets, damaged or not, are never taken
  // into memory.
  bool readsAudio = true, readsSubtitles = true;

  // Whether only some of the input's frames are read.
  bool ranged() const { return frames.rangeFirst > 0 || frames.rangeEnd != INT64_MAX; }
};

// How a clip is written.
struct ClipSettings {
  std::string videoCodec;     // empty: the container's usual codec
  std::string pixelFormat;    // empty: yuv420p, or the codec's best for RGB when one is named
  bool copyAudio = true;      // else the clip has no sound
  bool copySubtitles = true;  // else it has no subtitles
  // Damage in a copied stream (time stamps out of order, packets the muxer
  // rejects) fails the clip rather than being mended with a note.
  bool refuseDamage = false;
  // --encoder-option KEY=VALUE, in order.
  std::vector<std::pair<std::string, std::string>> encoderOptions;
};
