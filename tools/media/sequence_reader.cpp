/*
 * Select fixes the pattern, the frame rate and the list of numbers. OpenAt opens an image2 demuxer
 * at one number, and ReadPacket moves next_ on by one for each video packet. When a read fails or
 * ends where the numbers skip, ReadPacket reopens at next_. LeaveOutDamaged removes a number and
 * keeps next_ on the same following file. Position and FileAt turn read order into positions
 * counted from firstNumber.
 */
#include "tools/media/sequence_reader.h"

#include <cstddef>
#include <utility>

bool SequenceReader::Select(const std::string& pattern, const ReadOptions& options,
                            std::string* error) {
  pattern_ = pattern;
  frameRateNum_ = options.frameRateNum;
  frameRateDen_ = options.frameRateDen;
  return SelectListedSequenceFiles(pattern, ListSequence(pattern), options.frames, &files_, error);
}

int SequenceReader::OpenAt(size_t index, AVFormatContext** context) {
  AVDictionary* options = nullptr;
  int status = av_dict_set_int(&options, "start_number", files_.numbers[index], 0);
  // With a range of 1 the demuxer looks for its first file only at that exact number.
  if (status >= 0) status = av_dict_set_int(&options, "start_number_range", 1, 0);
  if (status >= 0 && frameRateNum_ > 0) {
    const std::string rate = std::to_string(frameRateNum_) + "/" + std::to_string(frameRateDen_);
    status = av_dict_set(&options, "framerate", rate.c_str(), 0);
  }
  if (status >= 0)
    status =
        avformat_open_input(context, pattern_.c_str(), av_find_input_format("image2"), &options);
  av_dict_free(&options);
  // The new demuxer reads file `index` first.
  next_ = index;
  return status;
}

int SequenceReader::ReadPacket(AVFormatContext** reading, AVPacket* packet, int videoIndex) {
  const std::vector<int>& numbers = files_.numbers;
  int status = av_read_frame(*reading, packet);
  // The demuxer fails at a gap, or ends there; it starts again at the next
  // number there is.
  if (status < 0 && status != AVERROR(ENOMEM) && next_ > 0 &&
      numbers[next_] != numbers[next_ - 1] + 1) {
    ClearLibavLog(LibavSide::kInput);
    AVFormatContext* context = nullptr;
    status = OpenAt(next_, &context);
    if (status < 0) return status;
    // segment_ holds the new demuxer in place of any earlier one started after a gap.
    segment_.reset(context);
    *reading = context;
    status = av_read_frame(*reading, packet);
  }
  // Only video packets count as files read; packets of other streams leave next_ as it is.
  if (status >= 0 && packet->stream_index == videoIndex) ++next_;
  return status;
}

bool SequenceReader::LeaveOutDamaged(size_t index, const std::string& reason) {
  std::vector<int>& numbers = files_.numbers;
  if (numbers.size() <= 1 || index >= numbers.size()) return false;
  if (damagedLeftOut_++ == 0) {
    firstDamaged_ = SequenceFileName(pattern_, numbers[index]);
    firstDamage_ = reason;
  }
  numbers.erase(numbers.begin() + std::ptrdiff_t(index));
  // Erasing a number before next_ shifts the rest down by one, so next_ follows to stay on the
  // same file.
  if (index < next_) --next_;
  return true;
}

std::string SequenceReader::damageNote() const {
  if (damagedLeftOut_ == 0) return "";
  const std::string which = damagedLeftOut_ == 1
                                ? firstDamaged_ + " is damaged (" + firstDamage_ + ") and left out"
                                : std::to_string(damagedLeftOut_) +
                                      " damaged files are left out, the first " + firstDamaged_ +
                                      " (" + firstDamage_ + ")";
  return pattern_ + ": " + which + "; the frames keep the positions of their numbers";
}

int64_t SequenceReader::Position(int64_t ordinal) const {
  const std::vector<int>& numbers = files_.numbers;
  const size_t last = numbers.size() - 1;
  // Example: numbers 10, 11, 14 with firstNumber 10: ordinal 2 gives 4, and ordinal 4 past the
  // last gives 4 + (4 - 2) = 6.
  return ordinal <= int64_t(last)
             ? int64_t(numbers[size_t(ordinal)]) - files_.firstNumber
             : int64_t(numbers[last]) - files_.firstNumber + ordinal - int64_t(last);
}

std::string SequenceReader::FileAt(int64_t position) const {
  return SequenceFileName(pattern_, int(files_.firstNumber + position));
}
