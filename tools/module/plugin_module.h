// A loaded Sundermark module, as a host sees it: the three exports resolved
// by name. Unloads the module when destroyed.
#pragma once

#include <memory>
#include <string>

#include "host/plugin_api.h"

class PluginModule {
 public:
  // Loads `path`; on failure returns null and says why in *error.
  static std::unique_ptr<PluginModule> Open(const std::string& path, std::string* error);
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  const std::string& path() const { return path_; }
  FilterInfo Describe() const;

  VfExpressFn express = nullptr;
  VfActionFn action = nullptr;
  VfGetInfoFn getInfo = nullptr;

 private:
  PluginModule() = default;
  std::string path_;
  void* handle_ = nullptr;
};

// The folder the running program lives in, with a trailing separator.
std::string ExecutableDirectory();

// A module argument: a path as given, or a bare name ("SundBlue") looked up
// next to the running program.
std::string ResolveModulePath(const std::string& nameOrPath);
