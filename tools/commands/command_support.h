// What vfhost's commands share: how they end with a message, and how they
// open, name and key a module.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/module/plugin_module.h"
#include "tools/session/host_session.h"
#include "tools/session/key_args.h"

// Says `message` on standard error, as vfhost's, and gives the exit status
// of a failure (kFailed) or of a command line vfhost does not take
// (kUsage).
int Fail(const std::string& message);
int UsageError(const std::string& message);

// A text field of FilterInfo, which need not end in a NUL.
template <size_t kSize>
std::string FieldText(const char (&field)[kSize]) {
  return std::string(field, strnlen(field, kSize));
}

std::string ModuleName(const PluginModule& module);
// The module a path or a bare name (SundBlue) names; null with a reason.
std::unique_ptr<PluginModule> OpenModule(const std::string& name, std::string* error);
// The module's last message in `session`, or `fallback` when it showed none.
std::string ModuleFailure(const HostSession& session, const std::string& fallback);
// Keys for a single picture or a query without --key: the module's default
// parameters on the first and last position of its key span.
std::vector<KeySpec> KeySpanDefaults(const PluginModule& module);

// Whether `path` names a single picture file this build writes.
bool IsPictureOutput(const std::string& path);
