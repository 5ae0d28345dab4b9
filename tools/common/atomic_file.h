// Output files appear whole or not at all: everything is written under a
// temporary name next to the target and renamed into place at the end, so a
// failed or interrupted run leaves no half-written output behind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A temporary name in the target's folder that keeps the target's extension
// (tools like ffmpeg choose the container by it): "dir/.vfhost-PID-N-name.ext".
// Where that would pass the 255 bytes a file name may have, the name is
// replaced by a hash of it: "dir/.vfhost-PID-N-HASH.ext".
std::string TemporaryPathFor(const std::string& path);

// Removes the temporary files of the outputs still pending, now; safe in a
// signal handler (tools/process/signals.h), and where nothing can be
// allocated any more.
void RemovePendingTemporaries();

// The temporary files that signals remove (at most 128 at a time; more are
// cleaned up only by their owners).
void RegisterPendingTemporary(const std::string& temporary);
void UnregisterPendingTemporary(const std::string& temporary);

// Asked before an output goes into place: a reason not to, or null. The
// output is then removed and the reason given. vfhost says no once memory
// has run out anywhere in the process, where a library may have gone on
// with what it could not allocate.
using OutputVeto = const char* (*)();
void SetOutputVeto(OutputVeto veto);

// What the veto says now: the reason an output would be refused, or null.
const char* OutputVetoReason();

// Moves `temporary` over `path`, replacing an existing file. False with a
// reason; the temporary file is removed either way.
bool CommitTemporary(const std::string& temporary, const std::string& path, std::string* error);

// Removes a file if it exists; errors are of no interest to callers that
// clean up after a failure.
void RemoveQuietly(const std::string& path);

// A run of bytes to write, owned elsewhere: files made of parts (headers,
// then a frame's own bytes) are written without first copying them into one.
struct ByteSpan {
  const uint8_t* data;
  size_t size;
};
inline ByteSpan BytesOf(const std::vector<uint8_t>& bytes) { return {bytes.data(), bytes.size()}; }

// An output file that is removed unless it was committed: owns the temporary
// name while a command fills it.
class PendingOutput {
 public:
  explicit PendingOutput(std::string path)
      : path_(std::move(path)), temporary_(TemporaryPathFor(path_)) {
    RegisterPendingTemporary(temporary_);
  }
  ~PendingOutput() {
    if (!committed_) RemoveQuietly(temporary_);
    UnregisterPendingTemporary(temporary_);
  }
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  const std::string& temporary() const { return temporary_; }
  const std::string& path() const { return path_; }
  // Moves the output into place, unless the output veto says no.
  bool Commit(std::string* error);

 private:
  std::string path_;
  std::string temporary_;
  bool committed_ = false;
};

// Files that appear together or not at all: each is written under its
// temporary name as it comes, and all are moved into place only at the end.
// Whatever was not committed is removed when the batch goes.
class OutputBatch {
 public:
  // `bytes` into `path`'s temporary file; false with a reason.
  bool Add(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);
  // An output filled by other means (a clip, through its temporary name).
  void Adopt(std::unique_ptr<PendingOutput> output);
  // Every file of `other`, which is left empty.
  void Merge(OutputBatch* other);
  // The parts one after the other into `path`'s temporary file.
  bool Add(const std::string& path, const std::vector<ByteSpan>& parts, std::string* error);
  // Moves every file into place, in the order added. On a failure the
  // files already moved are taken back (older files of their names
  // return) and the rest are dropped.
  bool Commit(std::string* error);

 private:
  std::vector<std::unique_ptr<PendingOutput>> outputs_;
};
