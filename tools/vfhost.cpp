// vfhost: a reference host that loads Sundermark modules and drives them as
// an editing host does.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/host_session.h"
#include "tools/picture.h"
#include "tools/plugin_module.h"

namespace {

// The modules Demo opens in turn, each looked up through ResolveModulePath.
const char* const kModuleNames[] = {"SundBlue", "SundRed", "SundGreen"};

std::string FieldText(const char* field, size_t size) {
  // FilterInfo's text fields are fixed-size arrays that may be full with no terminating zero;
  // strnlen stops at the array's end.
  return std::string(field, strnlen(field, size));
}

void PrintDescription(const PluginModule& module) {
  const FilterInfo info = module.Describe();
  std::printf("%s\n", module.path().c_str());
  std::printf("  version        0x%08X\n", info.infoVersion);
  std::printf("  identifier     \"%s\"\n", FieldText(info.text300, sizeof info.text300).c_str());
  std::printf("  name           \"%s\"\n", FieldText(info.text310, sizeof info.text310).c_str());
  std::printf("  menu name      \"%s\"\n", FieldText(info.text360, sizeof info.text360).c_str());
  std::printf("  vendor         \"%s\"\n", FieldText(info.text320, sizeof info.text320).c_str());
  std::printf("  copyright      \"%s\"\n", FieldText(info.text370, sizeof info.text370).c_str());
  std::printf("  key data size  %d bytes\n", info.keyDataSize);
  std::printf("  key span       %d .. %d\n", info.keySpanFirst, info.keySpanLast);
}

// Null when the module cannot be opened, after printing the reason to stderr.
std::unique_ptr<PluginModule> OpenOrSay(const std::string& name) {
  std::string error;
  auto module = PluginModule::Open(ResolveModulePath(name), &error);
  if (!module) std::fprintf(stderr, "vfhost: %s\n", error.c_str());
  return module;
}

int Info(const std::vector<std::string>& names) {
  int status = 0;
  for (const std::string& name : names) {
    auto module = OpenOrSay(name);
    // A module that fails to open sets the exit status to 1 but does not stop the others from
    // being described.
    if (!module) {
      status = 1;
      continue;
    }
    PrintDescription(*module);
  }
  return status;
}

// The whole host cycle on the built-in picture through one module.
bool RunCycle(const PluginModule& module, const Picture& source, const std::string& outDir) {
  HostSession session(module);
  std::string error;
  // Keys at 0 and 9 with the module's default parameters, so rendering at position 5 below falls
  // between two keys and gets interpolated parameters.
  if (!session.SetKeys({{0, std::nullopt}, {9, std::nullopt}}, &error)) {
    std::fprintf(stderr, "vfhost: %s: %s\n", module.path().c_str(), error.c_str());
    return false;
  }
  Picture rendered;
  const int32_t result = RenderPicture(session, source, 5, &rendered);
  // The module's own name field names the output file in outDir.
  const std::string name = FieldText(module.Describe().text310, 64);
  const std::string outPath = outDir + "/" + name + ".bmp";
  // Fails on a module error or when the BMP cannot be written.
  if (result != VF_OK || !WriteBmp(rendered, outPath, &error)) {
    std::fprintf(stderr, "vfhost: render through %s failed\n", module.path().c_str());
    return false;
  }
  std::printf("%s: rendered %dx%d -> %s\n", name.c_str(), source.width, source.height,
              outPath.c_str());

  // Ten frames along the module's built-in key sequence rather than this session's keys; the
  // printed rows show each frame's position, mode and level.
  HostSession::Film film = session.MakeFilm(source, 10, false);
  std::printf("  preview film (built-in keys): result %d\n  position:", film.result);
  for (int32_t p : film.positions) std::printf(" %3d", p);
  std::printf("\n  mode:    ");
  for (const KeyParams& k : film.params) std::printf(" %3d", k.mode);
  std::printf("\n  level:   ");
  for (const KeyParams& k : film.params) std::printf(" %3d", k.level);
  std::printf("\n");
  return film.result == VF_OK;
}

int Demo(const std::string& outDir) {
  const Picture source = MakeTestPicture(320, 240);
  std::string error;
  if (!WriteBmp(source, outDir + "/source.bmp", &error)) {
    std::fprintf(stderr, "vfhost: %s\n", error.c_str());
    return 1;
  }
  int status = 0;
  for (const char* name : kModuleNames) {
    auto module = OpenOrSay(name);
    // A module that fails to open ends the demo at once with status 1, while a failed cycle only
    // marks the status and goes on to the next module.
    if (!module) return 1;
    PrintDescription(*module);
    if (!RunCycle(*module, source, outDir)) status = 1;
  }
  return status;
}

int Usage() {
  // Exit status 2 tells a usage error apart from the status 1 of a failed run.
  std::fprintf(stderr, "usage: vfhost info MODULE...\n       vfhost demo [-o DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  // info needs at least one module name; on its own it falls through to the usage text.
  if (args[0] == "info" && args.size() > 1) return Info({args.begin() + 1, args.end()});
  if (args[0] == "demo") {
    std::string outDir = ".";
    // Only the exact form "demo -o DIR" changes the directory; any other arguments after demo keep
    // the current directory.
    if (args.size() == 3 && args[1] == "-o") outDir = args[2];
    return Demo(outDir);
  }
  return Usage();
}
