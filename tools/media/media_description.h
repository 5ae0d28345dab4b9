// What a file says about itself besides its streams: its tags (title,
// artist, ...), its chapters and the timecode of its first frame. A render
// carries them over to the output; where the output's container cannot
// hold them, the user is told what was lost.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/media/libav.h"

struct MediaDescription {
  std::vector<std::pair<std::string, std::string>> tags;
  int chapters = 0;
  std::string timecode;  // "01:00:00:00", or empty
};

// Whether stream `index` of `file` is a MOV track that holds nothing but
// what libav shows as the file's description: the timecode track (shown on
// the video stream) or the chapter track (shown as chapters).
bool IsDescriptionTrack(const AVFormatContext* file, int index);

// The description of an open file whose video is stream `videoIndex`.
MediaDescription DescribeMedia(const AVFormatContext* file, int videoIndex);

// Copies the description of `from` into `to`, a muxer that has not written
// its header, with the timecode on its stream `video`; chapter times are
// moved back by `shift` (AV_TIME_BASE units), as the frames are. False
// when memory runs out.
bool CopyDescription(const AVFormatContext* from, int videoIndex, int64_t shift,
                     AVFormatContext* to, AVStream* video);

// What of `had` is missing from `has`, in words: "the tags title, artist;
// 3 chapters; the timecode 01:00:00:00"; empty when nothing is.
std::string DescriptionLost(const MediaDescription& had, const MediaDescription& has);

// The description of the file at `path` as libav reads it; false when it
// cannot be opened.
bool ReadDescription(const std::string& path, MediaDescription* description);
