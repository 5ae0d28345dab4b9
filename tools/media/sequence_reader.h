// A picture sequence's files read through libav's image2 demuxer, which
// reads numbers in a row: after a gap (a sequence read with --allow-gaps,
// or a range's files) it starts again at the next number there is, in a
// demuxer of its own.
#pragma once

#include <cstdint>
#include <string>

#include "tools/common/sequence_names.h"
#include "tools/media/libav.h"
#include "tools/media/media_options.h"

class SequenceReader {
 public:
  // The files of `pattern` that `options` select; false with a reason
  // naming the file or the folder.
  bool Select(const std::string& pattern, const ReadOptions& options, std::string* error);
  // Opens the demuxer at the first file selected; libav's status.
  int OpenFirst(AVFormatContext** context) { return OpenAt(0, context); }
  // Reads the next packet from `*reading`, or, after a gap, from a demuxer
  // of its own, which `*reading` then is; libav's status. Not after the
  // last file (finished()).
  int ReadPacket(AVFormatContext** reading, AVPacket* packet, int videoIndex);
  // Whether every file selected has been read.
  bool finished() const { return next_ >= files_.numbers.size(); }
  // How many of the files selected have been read.
  size_t filesRead() const { return next_; }

  // The number at position 0, and the positions from it to the last file's.
  int firstNumber() const { return files_.firstNumber; }
  int64_t frameCount() const { return files_.frameCount; }
  // The files selected.
  int64_t fileCount() const { return int64_t(files_.numbers.size()); }
  // The files missing between the first and the last, when gaps are
  // allowed; a note, or empty.
  const std::string& gapNote() const { return files_.gapNote; }
  // With gaps allowed, the damaged file `index` of those selected (the
  // decoder refused it, `reason`) becomes a gap: the files after it keep
  // their positions. False when it is the only file.
  bool LeaveOutDamaged(size_t index, const std::string& reason);
  int64_t damagedLeftOut() const { return damagedLeftOut_; }
  // The damaged files left out; a note, or empty.
  std::string damageNote() const;
  // The position of the file read `ordinal`th (from 0): its number less the
  // first. A file gives one frame; should one give more, they follow it.
  int64_t Position(int64_t ordinal) const;
  // The name of the file at `position`; of the next file to read; of the
  // file read last.
  std::string FileAt(int64_t position) const;
  std::string NextFile() const { return SequenceFileName(pattern_, files_.numbers[next_]); }
  std::string LastFileRead() const { return SequenceFileName(pattern_, files_.numbers[next_ - 1]); }

 private:
  // Opens the demuxer at file `index` of those selected.
  int OpenAt(size_t index, AVFormatContext** context);

  std::string pattern_;
  int frameRateNum_ = 0, frameRateDen_ = 1;
  SequenceFiles files_;
  size_t next_ = 0;  // the file read next
  // The damaged files left out: how many, the first's name and why.
  int64_t damagedLeftOut_ = 0;
  std::string firstDamaged_, firstDamage_;
  FormatInput segment_;  // the demuxer started after a gap
};
