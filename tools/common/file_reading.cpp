#include "tools/common/file_reading.h"

#include <sys/stat.h>

#include <cstdio>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "tools/common/error_text.h"

namespace {

// What a file that is no regular file is, for messages.
const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
#ifndef _WIN32
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
#endif
  if (S_ISCHR(mode)) return "a device";
  return "not a regular file";
}

// `path` opened for reading, or null with the reason in *error. Only
// regular files: a pipe without a writer would block the open, and a device
// like /dev/zero never ends. The open itself does not block, so a pipe is
// seen for what it is before anything waits on it.
FILE* OpenForReading(const std::string& path, std::string* error) {
#ifdef _WIN32
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    *error = "cannot read " + path + ": " + LastSystemError();
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = "cannot read " + path + ": it is " + FileKind(info.st_mode);
    return nullptr;
  }
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) *error = "cannot read " + path + ": " + LastSystemError();
  return file;
#else
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    *error = "cannot read " + path + ": " + LastSystemError();
    return nullptr;
  }
  struct stat info {};
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = "cannot read " + path + ": it is " + FileKind(info.st_mode) +
             (S_ISDIR(info.st_mode) ? "" : "; vfhost reads pictures and videos from regular files");
    close(descriptor);
    return nullptr;
  }
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  FILE* file = fdopen(descriptor, "rb");
  if (file == nullptr) {
    *error = "cannot read " + path + ": " + LastSystemError();
    close(descriptor);
  }
  return file;
#endif
}

}  // namespace

bool CheckReadableFile(const std::string& path, std::string* error) {
  FILE* file = OpenForReading(path, error);
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  FILE* file = OpenForReading(path, error);
  if (file == nullptr) return false;
  bytes->clear();
  // Taken at its size in one go: growing by doubling would hold up to
  // twice the file while it is copied over.
  struct stat info {};
  if (fstat(fileno(file), &info) == 0 && info.st_size > 0) bytes->reserve(size_t(info.st_size));
  uint8_t buffer[1 << 16];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    bytes->insert(bytes->end(), buffer, buffer + got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    *error = "cannot read " + path + ": " + LastSystemError();
    return false;
  }
  return true;
}
