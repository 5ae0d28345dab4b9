#include "tools/common/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "tools/common/error_text.h"

namespace {

int ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return int(getpid());
#endif
}

std::atomic<int> temporaryCounter{0};

size_t FileNameStart(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? 0 : slash + 1;
}

// The longest file name (not path) common file systems take.
constexpr size_t kNameMax = 255;
// Extensions longer than this are no container's and are dropped from a
// hashed temporary name.
constexpr size_t kExtensionMax = 16;

// A short stand-in for a long file name: a 64-bit FNV-1a hash in hex, with
// the name's extension.
std::string HashedName(const std::string& name) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  const size_t dot = name.find_last_of('.');
  const bool keepExtension = dot != std::string::npos && name.size() - dot <= kExtensionMax;
  return std::string(hex) + (keepExtension ? name.substr(dot) : "");
}

constexpr int kPendingSlots = 128;
std::atomic<const char*> pendingTemporaries[kPendingSlots];

}  // namespace

// Only async-signal-safe calls here: unlink.
void RemovePendingTemporaries() {
  for (auto& slot : pendingTemporaries) {
    const char* temporary = slot.load();
#ifdef _WIN32
    if (temporary != nullptr) std::remove(temporary);
#else
    if (temporary != nullptr) unlink(temporary);
#endif
  }
}

std::string TemporaryPathFor(const std::string& path) {
  const size_t nameStart = FileNameStart(path);
  const std::string prefix =
      ".vfhost-" + std::to_string(ProcessId()) + "-" + std::to_string(temporaryCounter++) + "-";
  std::string name = path.substr(nameStart);
  if (prefix.size() + name.size() > kNameMax) name = HashedName(name);
  return path.substr(0, nameStart) + prefix + name;
}

void RegisterPendingTemporary(const std::string& temporary) {
  for (auto& slot : pendingTemporaries) {
    const char* empty = nullptr;
    if (slot.compare_exchange_strong(empty, temporary.c_str())) return;
  }
}

void UnregisterPendingTemporary(const std::string& temporary) {
  for (auto& slot : pendingTemporaries) {
    const char* mine = temporary.c_str();
    if (slot.compare_exchange_strong(mine, nullptr)) return;
  }
}

bool CommitTemporary(const std::string& temporary, const std::string& path, std::string* error) {
  // The temporary file goes before the message is made, which takes memory.
#ifdef _WIN32
  if (MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
  const unsigned long failure = GetLastError();
  RemoveQuietly(temporary);
  *error = "cannot create " + path + " (error " + std::to_string(failure) + ")";
#else
  if (std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  const int failure = errno;
  RemoveQuietly(temporary);
  *error = "cannot create " + path + ": " + std::strerror(failure);
#endif
  return false;
}

void RemoveQuietly(const std::string& path) { std::remove(path.c_str()); }

namespace {
std::atomic<OutputVeto> outputVeto{nullptr};
}  // namespace

void SetOutputVeto(OutputVeto veto) { outputVeto = veto; }

const char* OutputVetoReason() {
  const OutputVeto veto = outputVeto.load();
  return veto ? veto() : nullptr;
}

bool PendingOutput::Commit(std::string* error) {
  committed_ = true;
  if (const char* reason = OutputVetoReason()) {
    RemoveQuietly(temporary_);
    *error = reason;
    return false;
  }
  return CommitTemporary(temporary_, path_, error);
}

namespace {

// The parts into the temporary file of `output`; false with a reason.
bool FillTemporary(const PendingOutput& output, const std::vector<ByteSpan>& parts,
                   std::string* error) {
  const std::string& path = output.path();
  FILE* file = std::fopen(output.temporary().c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot write " + path + ": " + LastSystemError();
    return false;
  }
  bool written = true;
  for (size_t i = 0; written && i < parts.size(); ++i)
    written = std::fwrite(parts[i].data, 1, parts[i].size, file) == parts[i].size;
  int failure = written ? 0 : errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    failure = errno;
  }
  if (!written) {
    *error = "cannot write " + path + ": " + std::strerror(failure);
    return false;
  }
  return true;
}

}  // namespace

bool OutputBatch::Add(const std::string& path, const std::vector<ByteSpan>& parts,
                      std::string* error) {
  outputs_.push_back(std::make_unique<PendingOutput>(path));
  return FillTemporary(*outputs_.back(), parts, error);
}

bool OutputBatch::Add(const std::string& path, const std::vector<uint8_t>& bytes,
                      std::string* error) {
  return Add(path, std::vector<ByteSpan>{BytesOf(bytes)}, error);
}

void OutputBatch::Adopt(std::unique_ptr<PendingOutput> output) {
  outputs_.push_back(std::move(output));
}

void OutputBatch::Merge(OutputBatch* other) {
  for (auto& output : other->outputs_) outputs_.push_back(std::move(output));
  other->outputs_.clear();
}

namespace {

// An older file at `path` kept under a hidden name (a hard link, so nothing
// is copied) while a batch moves its files into place: a failure half way
// puts it back. Gone with the batch either way. Where no link can be made
// (a file system without them), there is no backup.
class Backup {
 public:
  explicit Backup(const std::string& path) : kept_(path) {
    std::error_code code;
    if (std::filesystem::is_regular_file(path, code))
      std::filesystem::create_hard_link(path, kept_.temporary(), code);
    held_ = !code && std::filesystem::exists(kept_.temporary(), code);
  }
  // Puts the older file back over whatever is at its name now; without one,
  // removes what is there.
  void Restore() {
    std::string ignored;
    if (held_)
      CommitTemporary(kept_.temporary(), kept_.path(), &ignored);
    else
      RemoveQuietly(kept_.path());
  }

 private:
  PendingOutput kept_;  // never committed: removed with the backup
  bool held_ = false;
};

}  // namespace

bool OutputBatch::Commit(std::string* error) {
  // Every backup is made before the first file moves: memory running out
  // on the way then leaves the older files as they were.
  std::vector<std::unique_ptr<Backup>> backups;
  backups.reserve(outputs_.size());
  for (const auto& output : outputs_) backups.push_back(std::make_unique<Backup>(output->path()));
  size_t moved = 0;
  try {
    for (; moved < outputs_.size(); ++moved)
      if (!outputs_[moved]->Commit(error)) break;
  } catch (const std::bad_alloc&) {
    for (size_t i = 0; i < moved; ++i) backups[i]->Restore();
    throw;
  }
  if (moved < outputs_.size()) {
    // The failed file replaced nothing; those before it go back.
    for (size_t i = 0; i < moved; ++i) backups[i]->Restore();
    return false;
  }
  outputs_.clear();
  return true;
}
