/*
 * Gives vfhost's commands their shared endings and module helpers. Fail and UsageError print to
 * standard error and return an exit status. OpenModule resolves a name to a path before opening
 * it. The module's FilterInfo supplies both its shown name and its default keys.
 */
#include "tools/commands/command_support.h"

#include <cstdio>

#include "tools/common/sequence_names.h"
#include "tools/media/image_io.h"
#include "tools/process/exit_status.h"

int Fail(const std::string& message) {
  std::fprintf(stderr, "vfhost: %s\n", message.c_str());
  return kFailed;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "vfhost: %s\n", message.c_str());
  return kUsage;
}

std::string ModuleName(const PluginModule& module) {
  const FilterInfo info = module.Describe();
  return FieldText(info.name);
}

std::unique_ptr<PluginModule> OpenModule(const std::string& name, std::string* error) {
  return PluginModule::Open(ResolveModulePath(name), error);
}

std::string ModuleFailure(const HostSession& session, const std::string& fallback) {
  const std::string shown = session.TakeLastMessage();
  // With the fallback "X: the render failed" and a shown message "bad key", the result is "X: the
  // render failed: bad key".
  return shown.empty() ? fallback : fallback + ": " + shown;
}

std::vector<KeySpec> KeySpanDefaults(const PluginModule& module) {
  const FilterInfo info = module.Describe();
  // A span whose last position is not after its first, such as 3..3, yields one key at 3; 0..9
  // yields keys at 0 and 9, each with its parameters left to the module's defaults.
  if (info.keySpanLast <= info.keySpanFirst) return {{info.keySpanFirst, std::nullopt}};
  return {{info.keySpanFirst, std::nullopt}, {info.keySpanLast, std::nullopt}};
}

bool IsPictureOutput(const std::string& path) {
  return !IsSequencePattern(path) && CanWritePicture(FormatFromExtension(path));
}
