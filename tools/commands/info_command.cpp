// vfhost info: what each module says of itself.
#include <cstdio>

#include "tools/commands/command_support.h"
#include "tools/commands/commands.h"

namespace {

void PrintDescription(const PluginModule& module) {
  const FilterInfo info = module.Describe();
  std::printf("%s\n", module.path().c_str());
  // The high 16 bits print before the dot and the low 16 after it: 0x00010002 prints as 1.2.
  std::printf("  version        0x%08X (%u.%u)\n", info.infoVersion, info.infoVersion >> 16,
              info.infoVersion & 0xFFFF);
  // FieldText stops at the field's end when it holds no NUL, so a full-length field prints whole
  // and nothing past it.
  std::printf("  identifier     \"%s\"\n", FieldText(info.identifier).c_str());
  std::printf("  name           \"%s\"\n", FieldText(info.name).c_str());
  std::printf("  menu name      \"%s\"\n", FieldText(info.menuName).c_str());
  std::printf("  vendor         \"%s\"\n", FieldText(info.vendor).c_str());
  std::printf("  copyright      \"%s\"\n", FieldText(info.copyright).c_str());
  std::printf("  key data size  %d bytes\n", info.keyDataSize);
  std::printf("  key span       %d .. %d\n", info.keySpanFirst, info.keySpanLast);
}

}  // namespace

int RunInfo(const std::vector<std::string>& names) {
  // A module that fails to open is reported and skipped while the rest are still described. Once
  // any module fails, the status stays kFailed.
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
