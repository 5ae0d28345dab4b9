// vfhost's commands and the arguments the command line gives each
// (command_line.cpp); each command returns the process's exit status.
// docs/vfhost.md describes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/media/image_io.h"
#include "tools/media/media_limits.h"
#include "tools/render/render_options.h"

// info: describes modules (their FilterInfo block).
int RunInfo(const std::vector<std::string>& modules);

struct RenderArgs {
  std::string module;
  // The options the command line gives as they are, and, once they are
  // parsed, those it gives as text below.
  RenderOptions options;
  std::vector<std::string> keys, encoderOptions;
  std::string range, frameRate, audio = "copy", subtitles = "copy";
  int32_t position = 0;
  bool positionGiven = false;
  int jobs = 0;  // 0: DefaultRenderJobs()
  bool progress = false;
};
// render: a picture, a video or a picture sequence through a module. The
// options given as text are parsed into `args.options`.
int RunRender(RenderArgs& args);

struct FilmArgs {
  std::string module, output, framesDir, input;
  std::vector<std::string> keys;
  int32_t count = 10;
  MediaLimits limits;
};
// film: the module's preview film as one contact sheet.
int RunFilm(const FilmArgs& args);

struct ParamsArgs {
  std::string module;
  std::vector<std::string> keys;
  int32_t frames = 10;
};
// params: the parameters in force at each position, as a table.
int RunParams(const ParamsArgs& args);

// The demo's pictures are PNG where this build writes PNG; BMP otherwise
// (the Windows build), or when asked, so that two builds can be compared.
struct DemoArgs {
  std::string outDir = "out/demo";
  std::string format = CanWritePicture(PictureFormat::kPng) ? "png" : "bmp";
};
// demo: a built-in picture through all three modules, with their films.
int RunDemo(const DemoArgs& args);
