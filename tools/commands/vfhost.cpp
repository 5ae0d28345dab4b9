// vfhost: our reference host. It loads Sundermark modules and drives them as
// an editing host does: it owns the keys (VFA_SETKEYS, VFI_DEFAULTKEYS), runs
// render jobs (VFA_BEGIN, VFA_RENDER per frame, VFA_END), asks for the
// parameters in force (VFA_GETPARAMS) and for the preview film
// (VFI_MAKEFILM). docs/vfhost.md describes the commands.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "sund_version.h"
#include "tools/common/atomic_file.h"
#include "tools/common/decimal.h"
#include "tools/common/file_reading.h"
#include "tools/common/sequence_names.h"
#include "tools/media/image_io.h"
#include "tools/media/media_limits.h"
#include "tools/module/plugin_module.h"
#include "tools/picture/contact_sheet.h"
#include "tools/picture/picture.h"
#include "tools/process/exit_status.h"
#include "tools/process/failure_policy.h"
#include "tools/process/signals.h"
#include "tools/render/render_options.h"
#include "tools/render/video_render.h"
#include "tools/session/host_session.h"
#include "tools/session/key_args.h"

namespace {

namespace fs = std::filesystem;

const char* const kModuleNames[] = {"SundBlue", "SundRed", "SundGreen"};

// Film frames and the demo's picture sizes.
constexpr int32_t kFilmWidth = 240, kFilmHeight = 160;
constexpr int32_t kDemoWidth = 480, kDemoHeight = 320;

int Fail(const std::string& message) {
  std::fprintf(stderr, "vfhost: %s\n", message.c_str());
  return kFailed;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "vfhost: %s\n", message.c_str());
  return kUsage;
}

// A text field of FilterInfo, which need not end in a NUL.
template <size_t kSize>
std::string FieldText(const char (&field)[kSize]) {
  return std::string(field, strnlen(field, kSize));
}

std::string ModuleName(const PluginModule& module) {
  const FilterInfo info = module.Describe();
  return FieldText(info.name);
}

std::unique_ptr<PluginModule> OpenModule(const std::string& name, std::string* error) {
  return PluginModule::Open(ResolveModulePath(name), error);
}

// The module's last message in `session`, or `fallback` when it showed none.
std::string ModuleFailure(const HostSession& session, const std::string& fallback) {
  const std::string shown = session.TakeLastMessage();
  return shown.empty() ? fallback : fallback + ": " + shown;
}

// Keys for a single picture or a query without --key: the module's default
// parameters on the first and last position of its key span.
std::vector<KeySpec> KeySpanDefaults(const PluginModule& module) {
  const FilterInfo info = module.Describe();
  if (info.keySpanLast <= info.keySpanFirst) return {{info.keySpanFirst, std::nullopt}};
  return {{info.keySpanFirst, std::nullopt}, {info.keySpanLast, std::nullopt}};
}

// --- info ---

void PrintDescription(const PluginModule& module) {
  const FilterInfo info = module.Describe();
  std::printf("%s\n", module.path().c_str());
  std::printf("  version        0x%08X (%u.%u)\n", info.infoVersion, info.infoVersion >> 16,
              info.infoVersion & 0xFFFF);
  std::printf("  identifier     \"%s\"\n", FieldText(info.identifier).c_str());
  std::printf("  name           \"%s\"\n", FieldText(info.name).c_str());
  std::printf("  menu name      \"%s\"\n", FieldText(info.menuName).c_str());
  std::printf("  vendor         \"%s\"\n", FieldText(info.vendor).c_str());
  std::printf("  copyright      \"%s\"\n", FieldText(info.copyright).c_str());
  std::printf("  key data size  %d bytes\n", info.keyDataSize);
  std::printf("  key span       %d .. %d\n", info.keySpanFirst, info.keySpanLast);
}

int RunInfo(const std::vector<std::string>& names) {
  int status = 0;
  for (const std::string& name : names) {
    std::string error;
    auto module = OpenModule(name, &error);
    if (!module) {
      status = Fail(error);
      continue;
    }
    PrintDescription(*module);
  }
  return status;
}

// --- render ---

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

// "FIRST:END", decimal positions, FIRST below END.
bool ParseRange(const std::string& text, int64_t* first, int64_t* end) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  constexpr int64_t kLastPosition = 999'999'999'999;
  return ParseDecimal(text.substr(0, colon), 0, kLastPosition, first) == DecimalParse::kOk &&
         ParseDecimal(text.substr(colon + 1), 0, kLastPosition, end) == DecimalParse::kOk &&
         *first < *end;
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

bool IsPictureOutput(const std::string& path) {
  return !IsSequencePattern(path) && CanWritePicture(FormatFromExtension(path));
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

// --- film ---

struct FilmArgs {
  std::string module, output, framesDir, input;
  std::vector<std::string> keys;
  int32_t count = 10;
  MediaLimits limits;
};

// The film's source: the given picture shrunk to film size, or our own.
bool FilmSource(const std::string& input, const MediaLimits& limits, Picture* source,
                std::string* error) {
  if (input.empty()) {
    *source = MakeTestPicture(kFilmWidth, kFilmHeight);
    return true;
  }
  // Reading holds two frames of the picture's size, as a render to BMP
  // does; the film's own frames are small.
  MediaLimits sized = limits;
  sized.framesHeld = FramesHeldRendering(PictureFormat::kBmp);
  sized.memory = AvailableMemory();
  Picture picture;
  if (!ReadPicture(input, &picture, error, sized)) return false;
  if (picture.width <= kFilmWidth && picture.height <= kFilmHeight) {
    *source = std::move(picture);
    return true;
  }
  const double scale =
      std::min(double(kFilmWidth) / picture.width, double(kFilmHeight) / picture.height);
  *source = Shrink(picture, std::max(1, int32_t(picture.width * scale)),
                   std::max(1, int32_t(picture.height * scale)));
  return true;
}

std::string FilmCaption(const HostSession::Film& film, size_t frame) {
  std::string caption = "POS " + std::to_string(film.positions[frame]) + "  LEVEL " +
                        std::to_string(film.params[frame].level);
  if (film.params[frame].mode != 0) caption += "  MODE " + std::to_string(film.params[frame].mode);
  return caption;
}

Picture FilmSheet(const HostSession::Film& film, const std::string& title) {
  std::vector<SheetCell> cells;
  for (size_t i = 0; i < film.frames.size(); ++i)
    cells.push_back({&film.frames[i], FilmCaption(film, i)});
  return MakeContactSheet(cells, 5, title);
}

std::string FilmTable(const HostSession::Film& film) {
  auto row = [](const char* label, auto value, const auto& items) {
    std::string line = label;
    char cell[16];
    for (const auto& item : items) {
      std::snprintf(cell, sizeof cell, " %4d", int(value(item)));
      line += cell;
    }
    return line + "\n";
  };
  return row(
             "  position:", [](int32_t p) { return p; }, film.positions) +
         row(
             "  mode:    ", [](const KeyParams& p) { return p.mode; }, film.params) +
         row(
             "  level:   ", [](const KeyParams& p) { return p.level; }, film.params);
}

void PrintFilm(const HostSession::Film& film) { std::fputs(FilmTable(film).c_str(), stdout); }

std::string FilmFramePath(const std::string& framesDir, size_t frame) {
  char file[32];
  std::snprintf(file, sizeof file, "frame-%03zu.png", frame);
  return (fs::path(framesDir) / file).string();
}

// The sheet, then every frame file when --frames is given.
std::vector<std::string> FilmOutputs(const FilmArgs& args) {
  std::vector<std::string> outputs = {args.output};
  if (!args.framesDir.empty())
    for (int32_t i = 0; i < args.count; ++i)
      outputs.push_back(FilmFramePath(args.framesDir, size_t(i)));
  return outputs;
}

// Why the film failed: the first key's mode, or what the module said.
std::string FilmFailure(const HostSession& session, const std::string& moduleName,
                        const std::vector<KeySpec>& keys) {
  const std::string failed = moduleName + ": the preview film failed";
  if (!keys.empty() && keys[0].params && keys[0].params->mode != 0)
    return failed + ": the first key's mode is " + std::to_string(keys[0].params->mode) +
           ", and the module films only jobs begun with mode 0";
  return ModuleFailure(session, failed);
}

std::string FilmTitle(const std::string& moduleName, const std::vector<KeySpec>& keys) {
  return moduleName + " PREVIEW FILM" +
         (keys.empty() ? " (BUILT-IN KEYS)" : " (KEYS " + FormatKeySpecs(keys) + ")");
}

// The sheet and, with --frames, every frame: together or not at all. A
// frames folder made for them goes again when they fail.
bool WriteFilm(const HostSession::Film& film, const std::string& title, const FilmArgs& args,
               std::string* error) {
  OutputBatch outputs;
  if (!AddPicture(&outputs, FilmSheet(film, title), args.output, error)) return false;
  bool madeFramesDir = false, added = true;
  if (!args.framesDir.empty()) {
    std::error_code code;
    madeFramesDir = fs::create_directories(args.framesDir, code);
    for (size_t i = 0; added && i < film.frames.size(); ++i)
      added = AddPicture(&outputs, film.frames[i], FilmFramePath(args.framesDir, i), error);
  }
  if (added && outputs.Commit(error)) return true;
  outputs = OutputBatch();  // the temporary frames go before their folder
  std::error_code code;
  if (madeFramesDir) fs::remove(args.framesDir, code);
  return false;
}

int RunFilm(const FilmArgs& args) {
  std::vector<KeySpec> keys;
  std::string error;
  if (!ParseKeySpecs(args.keys, &keys, &error)) return UsageError(error);
  if (!IsPictureOutput(args.output))
    return UsageError("cannot write " + args.output + ": the film sheet is written as " +
                      WritablePictureExtensions());
  auto module = OpenModule(args.module, &error);
  if (!module) return Fail(error);
  const std::string clash = OutputClash({args.input, module->path()}, FilmOutputs(args));
  if (!clash.empty()) return UsageError(clash);
  Picture source;
  if (!FilmSource(args.input, args.limits, &source, &error)) return Fail(error);
  HostSession session(*module);
  if (!keys.empty() && !session.SetKeys(keys, &error))
    return Fail(ModuleName(*module) + ": " + error);
  const HostSession::Film film = session.MakeFilm(source, args.count, !keys.empty());
  const std::string name = ModuleName(*module);
  if (film.result != VF_OK) return Fail(FilmFailure(session, name, keys));
  if (!WriteFilm(film, FilmTitle(name, keys), args, &error)) return Fail(error);
  std::printf("%s: preview film of %d frames -> %s\n", name.c_str(), args.count,
              args.output.c_str());
  PrintFilm(film);
  if (!args.framesDir.empty()) std::printf("  frames in %s\n", args.framesDir.c_str());
  return 0;
}

// --- params ---

struct ParamsArgs {
  std::string module;
  std::vector<std::string> keys;
  int32_t frames = 10;
};

int RunParams(const ParamsArgs& args) {
  std::vector<KeySpec> keys;
  std::string error;
  if (!ParseKeySpecs(args.keys, &keys, &error)) return UsageError(error);
  auto module = OpenModule(args.module, &error);
  if (!module) return Fail(error);
  if (keys.empty())
    keys = args.frames > 1
               ? std::vector<KeySpec>{{0, std::nullopt}, {args.frames - 1, std::nullopt}}
               : std::vector<KeySpec>{{0, std::nullopt}};
  HostSession session(*module);
  if (!session.SetKeys(keys, &error)) return Fail(ModuleName(*module) + ": " + error);
  std::string table = ParamsTableHeader();
  for (int32_t frame = 0; frame < args.frames; ++frame) {
    const int32_t position = session.HeldPosition(frame);
    KeyParams params{0, 0};
    if (session.GetParams(position, &params) != VF_OK)
      return Fail(ModuleFailure(session, ModuleName(*module) + ": no parameters at position " +
                                             std::to_string(position)));
    table += ParamsTableRow(frame, position, params);
  }
  std::fputs(table.c_str(), stdout);
  return 0;
}

// --- demo ---

std::string Shown(const fs::path& path) {
  std::error_code code;
  const fs::path absolute = fs::absolute(path, code);
  return (code ? path : absolute.lexically_normal()).string();
}

// The demo's pictures are PNG where this build writes PNG; BMP otherwise
// (the Windows build), or when asked, so that two builds can be compared.
struct DemoArgs {
  std::string outDir = "out/demo";
  std::string format = CanWritePicture(PictureFormat::kPng) ? "png" : "bmp";
};

int RunDemo(const DemoArgs& args) {
  const std::string& outDir = args.outDir;
  const std::string extension = "." + args.format;
  if (!CanWritePicture(FormatFromExtension(extension)))
    return UsageError("this build writes its pictures as " + WritablePictureExtensions());
  std::error_code code;
  fs::create_directories(outDir, code);
  if (code) return Fail("cannot create " + outDir + ": " + code.message());
  const fs::path dir(outDir);
  std::string error;
  const Picture source = MakeTestPicture(kDemoWidth, kDemoHeight);
  const Picture filmSource = MakeTestPicture(kFilmWidth, kFilmHeight);
  // Every picture appears at the end, or none: a demo that fails half way
  // leaves nothing that looks like a finished run.
  OutputBatch outputs;
  std::string report;
  if (!AddPicture(&outputs, source, (dir / ("source" + extension)).string(), &error))
    return Fail(error);

  std::vector<Picture> rendered;
  std::vector<std::string> names;
  for (const char* moduleName : kModuleNames) {
    auto module = OpenModule(moduleName, &error);
    if (!module) return Fail(error);
    const std::string name = ModuleName(*module);
    HostSession session(*module);
    if (!session.SetKeys(KeySpanDefaults(*module), &error)) return Fail(name + ": " + error);
    // The road of one frame: keys at 0 and 9, the frame at position 5.
    Picture out;
    if (RenderPicture(session, source, 5, &out) != VF_OK)
      return Fail(ModuleFailure(session, name + ": the render failed"));
    const fs::path picturePath = dir / (std::string(moduleName) + extension);
    if (!AddPicture(&outputs, out, picturePath.string(), &error)) return Fail(error);

    const HostSession::Film film = session.MakeFilm(filmSource, 10, false);
    if (film.result != VF_OK)
      return Fail(ModuleFailure(session, name + ": the preview film failed"));
    const fs::path filmPath = dir / (std::string(moduleName) + "-film" + extension);
    if (!AddPicture(&outputs, FilmSheet(film, name + " PREVIEW FILM (BUILT-IN KEYS)"),
                    filmPath.string(), &error))
      return Fail(error);
    report += name + " (" + Shown(module->path()) + ")\n  rendered at position 5 -> " +
              Shown(picturePath) + "\n  preview film -> " + Shown(filmPath) + "\n" +
              FilmTable(film);
    rendered.push_back(std::move(out));
    names.push_back(name);
  }

  std::vector<SheetCell> cells = {{&source, "SOURCE"}};
  for (size_t i = 0; i < rendered.size(); ++i) cells.push_back({&rendered[i], names[i]});
  const fs::path sheetPath = dir / ("sheet" + extension);
  if (!AddPicture(&outputs, MakeContactSheet(cells, 4, "WHERE EACH CHANNEL STANDS OUT"),
                  sheetPath.string(), &error) ||
      !outputs.Commit(&error))
    return Fail(error);
  std::fputs(report.c_str(), stdout);
  std::printf("source -> %s\nside by side (source | blue | red | green) -> %s\n",
              Shown(dir / ("source" + extension)).c_str(), Shown(sheetPath).c_str());
  return 0;
}

// --- the command line ---

// Numbers on the command line are decimal, as in --key: CLI11 on its own
// reads "010" as octal and "0x10" as hexadecimal. Leading zeros are dropped
// so that the conversion after this sees a plain decimal number.
CLI::Validator Decimal() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::string sign, digits;
        if (!SplitDecimal(text, &sign, &digits)) return "\"" + text + "\" is not a decimal integer";
        text = sign + digits;
        return "";
      },
      "");
}

// A 24-bit frame of the plug-in interface holds at most INT32_MAX bytes.
void AddMaxPixelsOption(CLI::App* command, MediaLimits* limits) {
  command
      ->add_option("--max-pixels", limits->maxPixels,
                   "Refuse pictures and frames of more pixels than this, from their headers")
      ->transform(Decimal())
      ->check(CLI::Range(int64_t(1), int64_t(INT32_MAX / 3)))
      ->capture_default_str();
}

const char* const kKeyHelp =
    "A key: POS:MODE:LEVEL, or POS for the module's default parameters; repeat for more keys, "
    "positions ascending. Before the first key its parameters hold, after the last key the last "
    "key's";

// The arguments of every command; the command given fills in its own.
struct CommandLine {
  std::vector<std::string> infoModules;
  RenderArgs render;
  FilmArgs film;
  ParamsArgs params;
  DemoArgs demo;
};

CLI::App* AddInfoCommand(CLI::App* app, std::vector<std::string>* modules) {
  CLI::App* info = app->add_subcommand("info", "Describe modules (their FilterInfo block)");
  info->add_option("MODULE", *modules, "Modules")->required();
  return info;
}

// The options of a video written.
void AddClipOptions(CLI::App* command, RenderArgs* render) {
  command->add_option("--audio", render->audio, "Video: copy the sound or drop it")
      ->check(CLI::IsMember({"copy", "drop"}))
      ->capture_default_str();
  command->add_option("--subtitles", render->subtitles, "Video: copy the subtitles or drop them")
      ->check(CLI::IsMember({"copy", "drop"}))
      ->capture_default_str();
  command->add_option("--vcodec", render->options.clip.videoCodec,
                      "Video: libav encoder (default: the container's usual one)");
  command->add_option("--pix-fmt", render->options.clip.pixelFormat,
                      "Video: output pixel format (default: yuv420p for the container's "
                      "usual codec and for H.264, HEVC, VP8, VP9, AV1, ...; else the named "
                      "encoder's nearest to 24-bit RGB)");
  command
      ->add_option("--encoder-option", render->encoderOptions,
                   "Video: an option of the encoder, such as crf=20, preset=slow or b=4M; repeat "
                   "for more")
      ->type_name("KEY=VALUE");
  command
      ->add_option("--range", render->range,
                   "Video: render the input's frames FIRST to END-1 only, each at its own "
                   "position and time (pieces for a render farm)")
      ->type_name("FIRST:END");
}

// The options of picture sequences read or written.
void AddSequenceOptions(CLI::App* command, RenderArgs* render) {
  command
      ->add_option("--start-number", render->options.read.frames.startNumber,
                   "Sequences: the input sequence's first number (default: the lowest there is); "
                   "an output sequence's first number (default: the input sequence's, else 0)")
      ->transform(Decimal())
      ->check(CLI::Range(0, INT32_MAX));
  command
      ->add_option("--framerate", render->frameRate,
                   "Sequences: the frame rate an input sequence is read at (default: 25)")
      ->type_name("RATE");
  command->add_flag("--allow-gaps", render->options.read.frames.allowGaps,
                    "Sequences: render an input sequence that misses files, each file at "
                    "the position of its number (default: refuse it)");
}

// What a render refuses, its log, and the footer on what it keeps.
void AddRenderLimitsAndLog(CLI::App* command, RenderArgs* render) {
  command->add_flag(
      "--strict", render->options.limits.refuseDamagedFrames,
      "Video: refuse a clip with damaged frames instead of rendering them as the decoder "
      "conceals them (pictures with damaged data are always refused)");
  command->add_option("--params-log", render->options.paramsLog,
                      "Write the parameters used for every frame to this file");
  AddMaxPixelsOption(command, &render->options.limits);
  command->footer(
      "Damaged data: a picture or a sequence file the decoder finds damaged is refused; a clip's "
      "damaged frames are rendered as the decoder conceals them, or left out where it rejects "
      "them, with a warning naming each (--strict refuses the clip). Each frame keeps its time "
      "stamp; rotation, sound, subtitles, the colour description (matrix and range, both ways), "
      "tags, chapters and the timecode are kept where the output can hold them, and a note names "
      "what it cannot; a JPEG's EXIF orientation is applied.");
}

// What a render reads and writes, and how it runs.
CLI::App* AddRenderCommand(CLI::App* app, RenderArgs* render, CLI::Option** position) {
  CLI::App* renderCommand = app->add_subcommand(
      "render",
      "Render a picture, a video or a picture sequence (in_%04d.png): into a picture, a video or "
      "a sequence");
  renderCommand->add_option("MODULE", render->module, "Module")->required();
  renderCommand->add_option("INPUT", render->options.input, "Picture, video or sequence")
      ->required();
  renderCommand->add_option("-o,--output", render->options.output, "Output file")->required();
  renderCommand->add_option("--key", render->keys, kKeyHelp)->type_name("POS:MODE:LEVEL");
  *position = renderCommand->add_option(
      "--position", render->position, "Position of a picture along the keys (default: first key)");
  (*position)->transform(Decimal());
  renderCommand
      ->add_option("-j,--jobs", render->jobs, "Parallel render jobs for video (default: 1)")
      ->transform(Decimal())
      ->check(CLI::Range(1, 256));
  renderCommand->add_flag("--progress", render->progress,
                          "Show the progress line even when standard error is no terminal");
  AddClipOptions(renderCommand, render);
  AddSequenceOptions(renderCommand, render);
  AddRenderLimitsAndLog(renderCommand, render);
  return renderCommand;
}

CLI::App* AddFilmCommand(CLI::App* app, FilmArgs* film) {
  CLI::App* filmCommand =
      app->add_subcommand("film", "The module's preview film as one contact-sheet picture");
  filmCommand->add_option("MODULE", film->module, "Module")->required();
  filmCommand
      ->add_option("-o,--output", film->output,
                   "Contact sheet (" + WritablePictureExtensions() + ")")
      ->required();
  filmCommand->add_option("--frames", film->framesDir, "Also write every frame into this folder");
  filmCommand->add_option("--count", film->count, "Frames in the film")
      ->transform(Decimal())
      ->check(CLI::Range(1, 100))
      ->capture_default_str();
  filmCommand->add_option("--input", film->input, "Source picture (default: a built-in one)");
  AddMaxPixelsOption(filmCommand, &film->limits);
  filmCommand
      ->add_option("--key", film->keys,
                   std::string(kKeyHelp) + " (default: the module's built-in film keys)")
      ->type_name("POS:MODE:LEVEL");
  return filmCommand;
}

CLI::App* AddParamsCommand(CLI::App* app, ParamsArgs* params) {
  CLI::App* paramsCommand =
      app->add_subcommand("params", "The parameters in force at each position, as a table");
  paramsCommand->add_option("MODULE", params->module, "Module")->required();
  paramsCommand
      ->add_option("--key", params->keys,
                   std::string(kKeyHelp) + " (default: defaults on the first and last frame)")
      ->type_name("POS:MODE:LEVEL");
  paramsCommand->add_option("--frames", params->frames, "Positions 0 .. N-1")
      ->transform(Decimal())
      ->check(CLI::Range(1, 1 << 24))
      ->capture_default_str();
  return paramsCommand;
}

CLI::App* AddDemoCommand(CLI::App* app, DemoArgs* demo) {
  CLI::App* command = app->add_subcommand(
      "demo", "Render a built-in picture through all three modules, with their films");
  command->add_option("-o,--output", demo->outDir, "Folder for the pictures")
      ->capture_default_str();
  command->add_option("--format", demo->format, "Picture format")
      ->check(CLI::IsMember({"png", "bmp"}))
      ->capture_default_str();
  return command;
}

// Parses the command line into the commands of `app`; the exit status when
// that is all there is to do (help, the version, a usage error).
std::optional<int> ParseCommandLine(CLI::App* app, int argc, char** argv) {
  const std::vector<std::string> commands = {"info", "render", "film", "params", "demo"};
  if (argc > 1 && argv[1][0] != '-' &&
      std::find(commands.begin(), commands.end(), argv[1]) == commands.end())
    return UsageError(std::string("unknown command \"") + argv[1] +
                      "\" (commands: info, render, film, params, demo; see vfhost --help)");
  try {
    app->parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app->exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app->exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app->exit(e);
  } catch (const CLI::ParseError& e) {
    return UsageError(std::string(e.what()) + " (see vfhost --help)");
  }
  return std::nullopt;
}

int RunCommandLine(int argc, char** argv) {
  CLI::App app{
      "vfhost: the Sundermark reference host. MODULE is a path or a bare name "
      "(SundBlue, SundRed, SundGreen) found next to vfhost."};
  app.require_subcommand(1, 1);
  app.set_version_flag("--version", "vfhost " SUND_VERSION_STRING);
  CommandLine args;
  CLI::App* info = AddInfoCommand(&app, &args.infoModules);
  CLI::Option* position = nullptr;
  CLI::App* render = AddRenderCommand(&app, &args.render, &position);
  CLI::App* film = AddFilmCommand(&app, &args.film);
  CLI::App* params = AddParamsCommand(&app, &args.params);
  CLI::App* demo = AddDemoCommand(&app, &args.demo);
  if (const std::optional<int> status = ParseCommandLine(&app, argc, argv)) return *status;
  args.render.positionGiven = position->count() > 0;
  // A video render replaces these with handlers that end it cleanly.
  RemovePendingOutputsOnSignals();

  if (*info) return RunInfo(args.infoModules);
  if (*render) return RunRender(args.render);
  if (*film) return RunFilm(args.film);
  if (*params) return RunParams(args.params);
  if (*demo) return RunDemo(args.demo);
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return RunCommandLine(argc, argv);
  } catch (const std::bad_alloc&) {
    // Outputs are still under temporary names, removed as the stack
    // unwound.
    SayOutOfMemory();
    return kFailed;
  }
}
