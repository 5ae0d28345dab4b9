// vfhost demo: the built-in picture through all three modules, with their
// films, side by side.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sund_variants.h"
#include "tools/commands/command_support.h"
#include "tools/commands/commands.h"
#include "tools/commands/film_sheet.h"
#include "tools/common/atomic_file.h"
#include "tools/media/image_io.h"
#include "tools/picture/contact_sheet.h"

namespace {

namespace fs = std::filesystem;

// The names the demo opens, in order; each one names both a module and its output files.
const char* const kModuleNames[] = {SUND_MODULE_NAMES};

// The demo's picture size.
constexpr int32_t kDemoWidth = 480, kDemoHeight = 320;

// Shows the path absolute and normalized, but falls back to the path as given when it cannot be
// made absolute, so the report never fails on a path.
std::string Shown(const fs::path& path) {
  std::error_code code;
  const fs::path absolute = fs::absolute(path, code);
  return (code ? path : absolute.lexically_normal()).string();
}

}  // namespace

int RunDemo(const DemoArgs& args) {
  const std::string& outDir = args.outDir;
  const std::string extension = "." + args.format;
  // The format is checked before the directory is made, so a refused format creates no folder.
  if (!CanWritePicture(FormatFromExtension(extension)))
    return UsageError("this build writes its pictures as " + WritablePictureExtensions());
  std::error_code code;
  fs::create_directories(outDir, code);
  if (code) return Fail("cannot create " + outDir + ": " + code.message());
  const fs::path dir(outDir);
  std::string error;
  const Picture source = MakeTestPicture(kDemoWidth, kDemoHeight);
  // The film renders from its own smaller source at film size, not from the 480x320 demo picture.
  const Picture filmSource = MakeTestPicture(kFilmWidth, kFilmHeight);
  // Every picture appears at the end, or none: a demo that fails half way
  // leaves nothing that looks like a finished run.
  OutputBatch outputs;
  // The report is gathered here and printed only after the commit, so a run that fails prints
  // nothing partial.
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
    // Keys come from the module's key span with default parameters; a module that refuses them
    // ends the whole demo.
    if (!session.SetKeys(KeySpanDefaults(*module), &error)) return Fail(name + ": " + error);
    // The road of one frame: keys at 0 and 9, the frame at position 5.
    Picture out;
    if (RenderPicture(session, source, 5, &out) != VF_OK)
      return Fail(ModuleFailure(session, name + ": the render failed"));
    const fs::path picturePath = dir / (std::string(moduleName) + extension);
    if (!AddPicture(&outputs, out, picturePath.string(), &error)) return Fail(error);

    // Ten frames, with false, as the film command passes when no --key is given, which matches the
    // sheet's BUILT-IN KEYS title.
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
    // Moved only after its last use above; rendered[i] and names[i] stay paired for the sheet's
    // cells.
    rendered.push_back(std::move(out));
    names.push_back(name);
  }

  // The source comes first, then each render in kModuleNames order, four cells a row. The cells
  // point into source and rendered, which are not changed again before the sheet is made.
  std::vector<SheetCell> cells = {{&source, "SOURCE"}};
  for (size_t i = 0; i < rendered.size(); ++i) cells.push_back({&rendered[i], names[i]});
  const fs::path sheetPath = dir / ("sheet" + extension);
  // The sheet is the last picture added; Commit then makes every file appear, and a failure in
  // either ends the run.
  if (!AddPicture(&outputs, MakeContactSheet(cells, 4, "WHERE EACH CHANNEL STANDS OUT"),
                  sheetPath.string(), &error) ||
      !outputs.Commit(&error))
    return Fail(error);
  std::fputs(report.c_str(), stdout);
  // Printed only after a successful commit, so the paths shown are files that exist.
  std::printf("source -> %s\nside by side (source | blue | red | green) -> %s\n",
              Shown(dir / ("source" + extension)).c_str(), Shown(sheetPath).c_str());
  return 0;
}
