// The files a muxer opens itself (HLS: the playlist and its segments),
// each under a temporary name: the clip's writer moves them all into place
// together, or they go.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/common/atomic_file.h"
#include "tools/media/libav.h"

class MuxerFiles {
 public:
  // For the clip `name`, written under `temporary`; no file the muxer opens
  // may replace the input `input`.
  MuxerFiles(std::string name, std::string temporary, std::string input);
  // Closes what the muxer left open (a muxer freed half way, on a failed
  // render, leaves its open segment to us); the files not taken go.
  ~MuxerFiles();
  MuxerFiles(const MuxerFiles&) = delete;
  MuxerFiles& operator=(const MuxerFiles&) = delete;

  // Every file `muxer` opens from now on goes through us.
  void Attach(AVFormatContext* muxer);
  // Whether a file the muxer wanted was refused or could not be opened (the
  // muxer may go on without it), and why.
  bool failed() const { return outOfMemory_ || !refusal_.empty(); }
  std::string failure() const;
  // The temporary name of the file the muxer opened as `name`; empty when
  // it opened none.
  std::string TemporaryOf(const std::string& name) const;
  // The files written besides the clip itself, under their temporary names.
  std::vector<std::unique_ptr<PendingOutput>> TakeOthers() { return std::move(others_); }

 private:
  // The muxer's io_open and io_close2.
  static int OpenUnderTemporaryName(AVFormatContext* muxer, AVIOContext** file, const char* url,
                                    int flags, AVDictionary** options);
  static int CloseOwnFile(AVFormatContext* muxer, AVIOContext* file);
  int OpenFile(AVFormatContext* muxer, AVIOContext** file, const char* url, int flags,
               AVDictionary** options);

  std::string name_;
  std::string temporary_;  // the clip's own temporary name
  std::string input_;
  std::string refusal_;       // why a file the muxer opened was refused or failed
  bool outOfMemory_ = false;  // while opening a file for the muxer
  std::vector<std::unique_ptr<PendingOutput>> others_;
  std::vector<AVIOContext*> openFiles_;  // opened for the muxer and not closed
};
