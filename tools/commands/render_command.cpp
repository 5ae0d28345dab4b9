// vfhost render: a picture through a module here, a video or a sequence
// through the render pipeline (tools/render/).
#include <cstdio>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "tools/commands/command_support.h"
#include "tools/commands/commands.h"
#include "tools/common/atomic_file.h"
#include "tools/common/decimal.h"
#include "tools/common/file_reading.h"
#include "tools/common/sequence_names.h"
#include "tools/media/image_io.h"
#include "tools/process/signals.h"
#include "tools/render/video_render.h"

namespace {

// A render job begins with the first key's parameters, and the modules
// render only jobs begun with mode 0.
void NoteNothingRendered(const char* what) {
  std::fprintf(stderr,
               "vfhost: note: the first key's mode is not 0, so the module renders nothing and "
               "%s unchanged\n",
               what);
}

int RenderPictureFile(const PluginModule& module, const RenderArgs& args) {
  const RenderOptions& options = args.options;
  std::string error;
  // Pictures too large for the memory at hand are refused from their
  // headers, with the need and the limit, rather than ended by the kernel.
  MediaLimits limits = options.limits;
  limits.framesHeld = FramesHeldRendering(FormatFromExtension(options.output));
  limits.memory = AvailableMemory();
  Picture source;
  if (!ReadPicture(options.input, &source, &error, limits)) return Fail(error);
  HostSession session(module);
  if (!session.SetKeys(options.keys.empty() ? KeySpanDefaults(module) : options.keys, &error))
    return Fail(ModuleName(module) + ": " + error);
  const int32_t position =
      session.HeldPosition(args.positionGiven ? args.position : session.keys().keys[0].position);
  Picture rendered;
  const int32_t result = RenderPicture(session, source, position, &rendered);
  // The source goes before the encoder takes frames of its own.
  source = Picture();
  // Keys that render nothing let the picture pass; any other render that
  // fails, or one the module says something about, is an error.
  const std::string shown = session.TakeLastMessage();
  if (result != VF_OK && (session.RendersFrames() || !shown.empty()))
    return Fail("the module failed to render " + options.input + " (at position " +
                std::to_string(position) + ")" + (shown.empty() ? "" : ": " + shown));
  if (!session.RendersFrames()) NoteNothingRendered("the picture passes");
  // The picture and its log appear together or not at all.
  OutputBatch outputs;
  if (!AddPicture(&outputs, rendered, options.output, &error)) return Fail(error);
  if (!options.paramsLog.empty()) {
    KeyParams params{0, 0};
    session.GetParams(position, &params);
    const std::string text = ParamsTableHeader() + ParamsTableRow(0, position, params);
    if (!outputs.Add(options.paramsLog, std::vector<uint8_t>(text.begin(), text.end()), &error))
      return Fail(error);
  }
  if (!outputs.Commit(&error)) return Fail(error);
  std::printf("wrote %s\n", options.output.c_str());
  return 0;
}

bool IsTerminal(FILE* stream) {
#ifdef _WIN32
  (void)stream;
  return false;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

// "FIRST:END", decimal positions, FIRST below END. An END past the last
// position there can be means to the end, as an END past the input's end
// does.
bool ParseRange(const std::string& text, int64_t* first, int64_t* end) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  constexpr int64_t kLastPosition = 999'999'999'999;
  if (ParseDecimal(text.substr(0, colon), 0, kLastPosition, first) != DecimalParse::kOk)
    return false;
  const std::string endText = text.substr(colon + 1);
  std::string sign, digits;
  const DecimalParse parsed = ParseDecimal(endText, 0, kLastPosition, end);
  if (parsed == DecimalParse::kOutOfRange && SplitDecimal(endText, &sign, &digits) && sign != "-")
    *end = INT64_MAX;
  else if (parsed != DecimalParse::kOk)
    return false;
  return *first < *end;
}

// The options a video takes as text, parsed into `args->options`; the
// usage error, or empty.
std::string ParseVideoOptions(RenderArgs* args) {
  RenderOptions& options = args->options;
  options.jobs = args->jobs > 0 ? args->jobs : DefaultRenderJobs();
  options.terminal = IsTerminal(stderr);
  options.showProgress = args->progress || options.terminal;
  options.clip.copyAudio = args->audio == "copy";
  options.clip.copySubtitles = args->subtitles == "copy";
  options.clip.refuseDamage = options.limits.refuseDamagedFrames;
  SequenceSelection& frames = options.read.frames;
  if (!args->range.empty() && !ParseRange(args->range, &frames.rangeFirst, &frames.rangeEnd))
    return "--range " + args->range +
           ": give FIRST:END, the positions of the first frame and of the frame after the last "
           "(--range 0:250)";
  if (!args->frameRate.empty() &&
      !ParseFrameRate(args->frameRate, &options.read.frameRateNum, &options.read.frameRateDen))
    return "--framerate " + args->frameRate + ": not a frame rate (24, 25, 30000/1001, 29.97)";
  for (const std::string& option : args->encoderOptions) {
    const size_t equals = option.find('=');
    if (equals == 0 || equals == std::string::npos)
      return "--encoder-option " + option + ": give KEY=VALUE (crf=20, preset=slow)";
    options.clip.encoderOptions.emplace_back(option.substr(0, equals), option.substr(equals + 1));
  }
  return "";
}

int RenderVideoFile(const PluginModule& module, RenderArgs& args) {
  const std::string& output = args.options.output;
  if (args.positionGiven)
    return UsageError("--position applies to pictures; a video's frame i is at position i");
  if (IsSequencePattern(output)) {
    if (!CanWritePicture(FormatFromExtension(output)))
      return UsageError("cannot write the sequence " + output + ": pictures are written as " +
                        WritablePictureExtensions());
  } else if (FormatFromExtension(output) != PictureFormat::kUnknown) {
    return UsageError("a video is written to a video file or a picture sequence (" +
                      std::string("out_%04d.png), not to ") + output);
  }
  const std::string refusal = VideoOutputRefusal(output);
  if (!refusal.empty()) return UsageError(refusal);
  const std::string usage = ParseVideoOptions(&args);
  if (!usage.empty()) return UsageError(usage);
  const std::vector<KeySpec>& keys = args.options.keys;
  if (!keys.empty() && keys[0].params && keys[0].params->mode != 0)
    NoteNothingRendered("the frames pass");
  InstallInterruptHandlers();
  std::string error;
  if (!RenderVideo(module, args.options, &error)) return Fail(error);
  std::printf("wrote %s\n", output.c_str());
  return 0;
}

// Options that apply to some inputs and outputs only are refused where they
// would do nothing.
std::string MisplacedOption(const RenderArgs& args, bool still) {
  const RenderOptions& options = args.options;
  const bool sequenceIn = IsSequencePattern(options.input);
  const bool sequenceOut = IsSequencePattern(options.output);
  if (still && !args.range.empty()) return "--range applies to a video or a picture sequence";
  if (!sequenceIn && !args.frameRate.empty())
    return "--framerate applies to a picture sequence read; " +
           std::string(still ? "a picture has none" : "a clip keeps its own frame rate");
  if (!sequenceIn && options.read.frames.allowGaps)
    return "--allow-gaps applies to a picture sequence read";
  if (!sequenceIn && !sequenceOut && options.read.frames.startNumber >= 0)
    return "--start-number applies to picture sequences (the first number of their files)";
  return "";
}

// A single picture written to a sequence pattern is its one file.
int RenderPictureToSequence(const PluginModule& module, RenderArgs args) {
  const int startNumber = args.options.read.frames.startNumber;
  args.options.output = SequenceFileName(args.options.output, startNumber >= 0 ? startNumber : 0);
  return RenderPictureFile(module, args);
}

}  // namespace

int RunRender(RenderArgs& args) {
  const RenderOptions& options = args.options;
  std::string error;
  if (!ParseKeySpecs(args.keys, &args.options.keys, &error)) return UsageError(error);
  auto module = OpenModule(args.module, &error);
  if (!module) return Fail(error);
  const std::string clash =
      OutputClash({options.input, module->path()}, {options.output, options.paramsLog});
  if (!clash.empty()) return UsageError(clash);
  if (!IsSequencePattern(options.input) && !CheckReadableFile(options.input, &error))
    return Fail(error);
  bool still = false;
  if (!IsStillPicture(options.input, &still, &error)) return Fail(error);
  const std::string misplaced = MisplacedOption(args, still);
  if (!misplaced.empty()) return UsageError(misplaced);
  if (!still) return RenderVideoFile(*module, args);
  if (IsSequencePattern(options.output) && CanWritePicture(FormatFromExtension(options.output)))
    return RenderPictureToSequence(*module, args);
  if (!IsPictureOutput(options.output))
    return UsageError("cannot write " + options.output + ": pictures are written as " +
                      WritablePictureExtensions());
  return RenderPictureFile(*module, args);
}
