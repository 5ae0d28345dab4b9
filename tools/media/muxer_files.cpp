/*
 * Sends every file a libav muxer opens to a temporary name. Attach installs the static callbacks
 * with this object as the muxer's opaque. The clip's own name maps to temporary_, and every other
 * name gets a PendingOutput, made on its first open and reused after. openFiles_ tracks what is
 * still open for the destructor, and refusal_ or outOfMemory_ keep the first problem for
 * failure().
 */
#include "tools/media/muxer_files.h"

#include <algorithm>
#include <new>
#include <utility>

#include "tools/common/file_identity.h"

MuxerFiles::MuxerFiles(std::string name, std::string temporary, std::string input)
    : name_(std::move(name)), temporary_(std::move(temporary)), input_(std::move(input)) {}

MuxerFiles::~MuxerFiles() {
  for (AVIOContext* file : openFiles_) avio_close(file);
}

void MuxerFiles::Attach(AVFormatContext* muxer) {
  muxer->opaque = this;
  muxer->io_open = OpenUnderTemporaryName;
  muxer->io_close2 = CloseOwnFile;
}

int MuxerFiles::OpenUnderTemporaryName(AVFormatContext* muxer, AVIOContext** file, const char* url,
                                       int flags, AVDictionary** options) {
  auto* self = static_cast<MuxerFiles*>(muxer->opaque);
  // Called from inside libav, which no exception may pass through.
  try {
    return self->OpenFile(muxer, file, url, flags, options);
  } catch (const std::bad_alloc&) {
    self->outOfMemory_ = true;
    return AVERROR(ENOMEM);
  }
}

int MuxerFiles::OpenFile(AVFormatContext* muxer, AVIOContext** file, const char* url, int flags,
                         AVDictionary** options) {
  std::string name = url;
  // With the "file:" prefix removed, the name compares with name_, the input and the paths in
  // others_.
  if (name.rfind("file:", 0) == 0) name.erase(0, 5);
  // A segment named like the input would replace it once moved into place.
  if (SameFile(name, input_)) {
    refusal_ =
        "the output " + name_ + " would replace the input " + input_ + " with its file " + name;
    return AVERROR(EEXIST);
  }
  std::string temporary = temporary_;
  if (name != name_) {
    auto known = std::find_if(others_.begin(), others_.end(),
                              [&](const auto& other) { return other->path() == name; });
    if (known == others_.end()) {
      others_.push_back(std::make_unique<PendingOutput>(name));
      known = others_.end() - 1;
    }
    temporary = (*known)->temporary();
  }
  const std::string temporaryUrl = FileUrl(temporary);
  // Otherwise a bad_alloc from push_back would reach the catch with the file open but untracked,
  // and nothing would close it.
  openFiles_.reserve(openFiles_.size() + 1);  // nothing may throw once the file is open
  const int status =
      avio_open2(file, temporaryUrl.c_str(), flags, &muxer->interrupt_callback, options);
  if (status >= 0) {
    openFiles_.push_back(*file);
    return status;
  }
  // Kept, as the muxer may go on without the file.
  if (refusal_.empty())
    refusal_ = "cannot write " + name + ": " + LibavReason(status, LibavSide::kOutput);
  return status;
}

int MuxerFiles::CloseOwnFile(AVFormatContext* muxer, AVIOContext* file) {
  auto& open = static_cast<MuxerFiles*>(muxer->opaque)->openFiles_;
  // Dropped from openFiles_ so the destructor does not close it a second time.
  open.erase(std::remove(open.begin(), open.end(), file), open.end());
  return avio_close(file);
}

std::string MuxerFiles::failure() const {
  if (outOfMemory_) return "cannot write " + name_ + ": out of memory";
  return refusal_;
}

std::string MuxerFiles::TemporaryOf(const std::string& name) const {
  for (const auto& other : others_)
    if (other->path() == name) return other->temporary();
  return "";
}
