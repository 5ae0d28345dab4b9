/*
 * Loads a plug-in library at run time and looks up its three entry points by name. There is one
 * set of open, find and close helpers for Windows and one for dlopen. Open hands the library
 * handle to a PluginModule, whose destructor unloads it, so every failure after loading still
 * closes the library. ResolveModulePath turns a bare module name into a file beside the running
 * program.
 */
#include "tools/module/plugin_module.h"

#include <cstring>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
void* OpenLibrary(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr)
    *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
  return reinterpret_cast<void*>(module);
}
void* FindExport(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* OpenLibrary(const std::string& path, std::string* error) {
  // A name without a slash would send dlopen searching the library path.
  const std::string local = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW resolves every symbol the library needs while loading, so a missing dependency fails
  // here with a reason rather than later during a call.
  void* handle = dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::string reason = dlerror();
    // dlerror's text usually begins with the file name and a colon; cutting that off keeps the
    // message from naming the path twice.
    if (reason.rfind(local + ": ", 0) == 0) reason.erase(0, local.size() + 2);
    *error = "cannot load " + path + ": " + reason;
  }
  return handle;
}
void* FindExport(void* handle, const char* name) { return dlsym(handle, name); }
void CloseLibrary(void* handle) { dlclose(handle); }
#endif

bool FileExists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace

std::unique_ptr<PluginModule> PluginModule::Open(const std::string& path, std::string* error) {
  if (!FileExists(path)) {
    *error = "module not found: " + path;
    return nullptr;
  }
  void* handle = OpenLibrary(path, error);
  if (handle == nullptr) return nullptr;
  std::unique_ptr<PluginModule> module(new PluginModule);
  // handle_ is set before the exports are checked, so the null return below destroys the module
  // and its destructor unloads the library.
  module->path_ = path;
  module->handle_ = handle;
  module->express = reinterpret_cast<VfExpressFn>(FindExport(handle, "vfExpress"));
  module->action = reinterpret_cast<VfActionFn>(FindExport(handle, "vfAction"));
  module->getInfo = reinterpret_cast<VfGetInfoFn>(FindExport(handle, "vfGetInfo"));
  if (module->express == nullptr || module->action == nullptr || module->getInfo == nullptr) {
    *error = path + " is not a Sundermark plug-in (it lacks vfExpress, vfAction or vfGetInfo)";
    return nullptr;
  }
  return module;
}

PluginModule::~PluginModule() {
  if (handle_ != nullptr) CloseLibrary(handle_);
}

FilterInfo PluginModule::Describe() const {
  FilterInfo info;
  // Zeroed first so any field express leaves unset reads as zero.
  std::memset(&info, 0, sizeof info);
  express(&info);
  return info;
}

std::string ExecutableDirectory() {
  char buffer[4096] = {};
#ifdef _WIN32
  DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer - 1);
  std::string path(buffer, length);
  size_t slash = path.find_last_of("\\/");
#else
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  // readlink does not terminate the text, so only `length` bytes are taken; a failed call (-1)
  // gives an empty path and so an empty folder.
  std::string path(buffer, length > 0 ? size_t(length) : 0);
  size_t slash = path.find_last_of('/');
#endif
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ResolveModulePath(const std::string& nameOrPath) {
  // Any slash, backslash or dot means a path, used as given: "Blue" becomes the program's folder
  // plus "Blue.vft", while "blue.vft" stays as it is.
  if (nameOrPath.find_first_of("/\\.") != std::string::npos) return nameOrPath;
  return ExecutableDirectory() + nameOrPath + ".vft";
}
