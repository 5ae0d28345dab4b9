/*
 * Builds the vfhost command line with CLI11: one subcommand each for info, render, film, params
 * and demo, whose options bind straight into the fields of a single CommandLine. RunCommandLine
 * registers them all, parses once, and hands the filled arguments of the one subcommand given to
 * its Run function. Help, the version and usage errors end the run before any command starts. The
 * signal handlers that remove pending outputs are installed only after a successful parse.
 */
#include "tools/commands/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "sund_variants.h"
#include "sund_version.h"
#include "tools/commands/command_support.h"
#include "tools/commands/commands.h"
#include "tools/common/decimal.h"
#include "tools/process/exit_status.h"
#include "tools/process/signals.h"

namespace {

// Numbers on the command line are decimal, as in --key: CLI11 on its own
// reads "010" as octal and "0x10" as hexadecimal. Leading zeros are dropped
// so that the conversion after this sees a plain decimal number.
CLI::Validator Decimal() {
  // A CLI11 validator may rewrite the text in place; a non-empty return is the error message and
  // an empty one means the text is accepted.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::string sign, digits;
        if (!SplitDecimal(text, &sign, &digits)) return "\"" + text + "\" is not a decimal integer";
        // The rewritten text is what the option's own conversion then reads.
        text = sign + digits;
        return "";
      },
      "");
}

// A 24-bit frame of the plug-in interface holds at most INT32_MAX bytes.
void AddMaxPixelsOption(CLI::App* command, MediaLimits* limits) {
  // 3 bytes per pixel: INT32_MAX / 3 = 715827882 pixels make 2147483646 bytes, still at most
  // INT32_MAX.
  command
      ->add_option("--max-pixels", limits->maxPixels,
                   "Refuse pictures and frames of more pixels than this, from their headers")
      ->transform(Decimal())
      ->check(CLI::Range(int64_t(1), int64_t(INT32_MAX / 3)))
      ->capture_default_str();
}

// Ends without a full stop so each command appends its own default text.
const char* const kKeyHelp =
    "A key: POS:MODE:LEVEL, or POS for the module's default parameters; repeat for more keys, "
    "positions ascending. Before the first key its parameters hold, after the last key the last "
    "key's";

// --key, repeated for more keys; `defaults` says what holds without it.
void AddKeyOption(CLI::App* command, std::vector<std::string>* keys, const std::string& defaults) {
  // type_name sets the placeholder shown in help.
  command->add_option("--key", *keys, kKeyHelp + defaults)->type_name("POS:MODE:LEVEL");
}

// The arguments of every command; the command given fills in its own.
struct CommandLine {
  // Only the field of the subcommand given is filled; the others keep their defaults.
  std::vector<std::string> infoModules;
  RenderArgs render;
  FilmArgs film;
  ParamsArgs params;
  DemoArgs demo;
};

CLI::App* AddInfoCommand(CLI::App* app, std::vector<std::string>* modules) {
  CLI::App* info = app->add_subcommand("info", "Describe modules (their FilterInfo block)");
  // At least one module must be named.
  info->add_option("MODULE", *modules, "Modules")->required();
  return info;
}

// The options of a video written.
void AddClipOptions(CLI::App* command, RenderArgs* render) {
  // Only "copy" and "drop" pass; the current value is shown in help as the default.
  command->add_option("--audio", render->audio, "Video: copy the sound or drop it")
      ->check(CLI::IsMember({"copy", "drop"}))
      ->capture_default_str();
  command->add_option("--subtitles", render->subtitles, "Video: copy the subtitles or drop them")
      ->check(CLI::IsMember({"copy", "drop"}))
      ->capture_default_str();
  // No default is captured: left empty, the container's usual encoder is used.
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
  // Kept as text in the form FIRST:END; it is split outside this code.
  command
      ->add_option("--range", render->range,
                   "Video: render the input's frames FIRST to END-1 only, each at its own "
                   "position and time (pieces for a render farm)")
      ->type_name("FIRST:END");
}

// The options of picture sequences read or written.
void AddSequenceOptions(CLI::App* command, RenderArgs* render) {
  // The decimal rewrite runs, then the value must lie in 0 to INT32_MAX.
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
  // A flag: present sets refuseDamagedFrames, absent leaves it as it was.
  command->add_flag(
      "--strict", render->options.limits.refuseDamagedFrames,
      "Video: refuse a clip with damaged frames instead of rendering them as the decoder "
      "conceals them (pictures with damaged data are always refused)");
  command->add_option("--params-log", render->options.paramsLog,
                      "Write the parameters used for every frame to this file");
  // The same pixel limit as the film command, bound to the render's own limits.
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
  AddKeyOption(renderCommand, &render->keys, "");
  *position = renderCommand->add_option(
      "--position", render->position, "Position of a picture along the keys (default: first key)");
  (*position)->transform(Decimal());
  // Between 1 and 256 jobs.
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
  // Between 1 and 100 frames; the default shown is the field's current value.
  filmCommand->add_option("--count", film->count, "Frames in the film")
      ->transform(Decimal())
      ->check(CLI::Range(1, 100))
      ->capture_default_str();
  filmCommand->add_option("--input", film->input, "Source picture (default: a built-in one)");
  AddMaxPixelsOption(filmCommand, &film->limits);
  AddKeyOption(filmCommand, &film->keys, " (default: the module's built-in film keys)");
  return filmCommand;
}

CLI::App* AddParamsCommand(CLI::App* app, ParamsArgs* params) {
  CLI::App* paramsCommand =
      app->add_subcommand("params", "The parameters in force at each position, as a table");
  paramsCommand->add_option("MODULE", params->module, "Module")->required();
  AddKeyOption(paramsCommand, &params->keys, " (default: defaults on the first and last frame)");
  // Positions 0 to N-1 with N from 1 to 1 << 24, i.e. 16777216.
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
  // Only png and bmp pass.
  command->add_option("--format", demo->format, "Picture format")
      ->check(CLI::IsMember({"png", "bmp"}))
      ->capture_default_str();
  return command;
}

// Parses the command line into the commands of `app`; the exit status when
// that is all there is to do (help, the version, a usage error).
std::optional<int> ParseCommandLine(CLI::App* app, int argc, char** argv) {
  const std::vector<std::string> commands = {"info", "render", "film", "params", "demo"};
  // A first argument that is no option and no known command is refused here with the list of
  // commands; options such as --help fall through to CLI11.
  if (argc > 1 && argv[1][0] != '-' &&
      std::find(commands.begin(), commands.end(), argv[1]) == commands.end())
    return UsageError(std::string("unknown command \"") + argv[1] +
                      "\" (commands: info, render, film, params, demo; see vfhost --help)");
  // The help and version exceptions derive from CLI::ParseError, so they must be caught before it
  // or they would be reported as usage errors.
  try {
    app->parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // app->exit prints the requested help and returns its exit status.
    return app->exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app->exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app->exit(e);
  } catch (const CLI::ParseError& e) {
    return UsageError(std::string(e.what()) + " (see vfhost --help)");
  }
  // No status means parsing succeeded and the chosen command should run.
  return std::nullopt;
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
  // SUND_MODULE_NAME_LIST must expand to a string literal for this concatenation.
  CLI::App app{
      "vfhost: the Sundermark reference host. MODULE is a path or a bare name "
      "(" SUND_MODULE_NAME_LIST ") found next to vfhost."};
  // Exactly one subcommand: none or two is a parse error.
  app.require_subcommand(1, 1);
  app.set_version_flag("--version", "vfhost " SUND_VERSION_STRING);
  CommandLine args;
  CLI::App* info = AddInfoCommand(&app, &args.infoModules);
  CLI::Option* position = nullptr;
  CLI::App* render = AddRenderCommand(&app, &args.render, &position);
  CLI::App* film = AddFilmCommand(&app, &args.film);
  CLI::App* params = AddParamsCommand(&app, &args.params);
  CLI::App* demo = AddDemoCommand(&app, &args.demo);
  // Only a successful parse continues; help, the version and usage errors return their status
  // here.
  if (const std::optional<int> status = ParseCommandLine(&app, argc, argv)) return *status;
  // count() is the number of times --position appeared on the command line.
  args.render.positionGiven = position->count() > 0;
  // A video render replaces these with handlers that end it cleanly.
  RemovePendingOutputsOnSignals();

  // A subcommand converts to true only when it was the one parsed.
  if (*info) return RunInfo(args.infoModules);
  if (*render) return RunRender(args.render);
  if (*film) return RunFilm(args.film);
  if (*params) return RunParams(args.params);
  if (*demo) return RunDemo(args.demo);
  // Returned when no subcommand was parsed.
  return kUsage;
}
