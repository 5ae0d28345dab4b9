// What the user asked of a render, in one structure: the command line fills
// it in and every part of the render takes it, or the part of it it needs,
// by reference.
#pragma once

#include <string>
#include <vector>

#include "tools/media/media_limits.h"
#include "tools/media/media_options.h"
#include "tools/session/key_args.h"

struct RenderOptions {
  std::string input;      // a picture, a clip, or a sequence pattern (in_%04d.png)
  std::string output;     // a picture, a clip, or a sequence pattern
  std::string paramsLog;  // optional: the parameters of every frame, as a table
  // Empty: the module's defaults, on the first and last frame of a video.
  std::vector<KeySpec> keys;
  MediaLimits limits;  // what pictures and frames may be
  // Video only.
  int jobs = 1;               // parallel render jobs
  bool showProgress = false;  // the progress line on standard error
  bool terminal = false;      // standard error is a terminal
  // Which frames are read, the first number of a sequence read (and of an
  // output sequence: -1 keeps the input sequence's, else 0), and a
  // sequence's frame rate. Frame i of the input is rendered at key
  // position i.
  ReadOptions read;
  ClipSettings clip;  // how a clip is written
};
