// vfhost film: the preview film a module makes, as a contact sheet and,
// with --frames, a file per frame.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/commands/command_support.h"
#include "tools/commands/commands.h"
#include "tools/commands/film_sheet.h"
#include "tools/common/atomic_file.h"
#include "tools/common/sequence_names.h"
#include "tools/media/image_io.h"

namespace {

namespace fs = std::filesystem;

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

}  // namespace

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
