/*
 * Decides whether two names reach one file. SameFile asks the file system for equivalence when
 * both names exist, and otherwise compares the absolute paths after resolving them. IdentityOf
 * reads the device and file number a name leads to, through stat or a Windows file handle.
 */
#include "tools/common/file_identity.h"

#include <sys/stat.h>

#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#endif

bool SameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code code;
  if (fs::exists(a, code) && fs::exists(b, code)) {
    const bool same = fs::equivalent(a, b, code);
    // When equivalent reports an error, its answer is dropped and the path comparison below
    // decides.
    if (!code) return same;
  }
  const fs::path first = fs::weakly_canonical(fs::absolute(a, code), code);
  const fs::path second = fs::weakly_canonical(fs::absolute(b, code), code);
  return first == second;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
#ifdef _WIN32
  // Access 0 with backup semantics opens folders too, only to read their information. The share
  // flags let others keep reading, writing or deleting the file.
  const HANDLE file = CreateFileW(std::filesystem::path(path).wstring().c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(file, &information) != 0;
  // The handle is closed before the result is checked, so every path out of this function releases
  // it.
  CloseHandle(file);
  if (!known) return std::nullopt;
  // The 64-bit file number is assembled from its two 32-bit halves.
  return FileIdentity{information.dwVolumeSerialNumber,
                      uint64_t(information.nFileIndexHigh) << 32 | information.nFileIndexLow};
#else
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{uint64_t(status.st_dev), uint64_t(status.st_ino)};
#endif
}
