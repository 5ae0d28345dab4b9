// String-resource stand-in: each module registers its string table under its
// instance handle when it is attached, as a Windows module carries its own.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/win32_standin.h"

namespace {

struct StringTables {
  std::mutex mutex;
  std::map<HINSTANCE, std::vector<PlatformString>> byModule;
};

StringTables& TheTables() {
  static StringTables* tables = new StringTables;  // outlives every module's unload
  return *tables;
}

}  // namespace

extern "C" {

void PlatformRegisterStrings(HINSTANCE module, const PlatformString* table, size_t count) {
  StringTables& tables = TheTables();
  std::lock_guard<std::mutex> lock(tables.mutex);
  tables.byModule[module].assign(table, table + count);
}

void PlatformUnregisterStrings(HINSTANCE module) {
  StringTables& tables = TheTables();
  std::lock_guard<std::mutex> lock(tables.mutex);
  tables.byModule.erase(module);
}

int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int bufferSize) {
  if (buffer == nullptr || bufferSize <= 0) return 0;
  buffer[0] = '\0';
  StringTables& tables = TheTables();
  std::lock_guard<std::mutex> lock(tables.mutex);
  auto table = tables.byModule.find(module);
  if (table == tables.byModule.end()) return 0;
  for (const PlatformString& entry : table->second) {
    if (entry.id != id) continue;
    size_t copied = std::min(std::strlen(entry.text), static_cast<size_t>(bufferSize - 1));
    std::memcpy(buffer, entry.text, copied);
    buffer[copied] = '\0';
    return static_cast<int>(copied);
  }
  return 0;
}

}  // extern "C"
