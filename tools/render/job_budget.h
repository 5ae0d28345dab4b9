// How many frames a video render holds, and how many render jobs fit them.
// Each job has a slot of two frames (the decoded source and the rendered
// result), and three more slots feed the decoder and the encoder.
#pragma once

#include <cstdint>

#include "tools/media/media_limits.h"

constexpr int kSlotsBesideJobs = 3;
constexpr int kFramesPerSlot = 2;

// The render jobs of `requested` whose frames of width x height fit in
// flight within the memory `limits` allow, at least one; a note on
// standard error says when that is fewer.
int JobsWithinBudget(int requested, int32_t width, int32_t height, const MediaLimits& limits);
