/*
 * Describes a file by its tags, chapter count and timecode, copies that description into a muxer
 * before it writes its header, and words what one description lacks compared with another. Tags
 * written by a muxer itself are left out of a description, so they are never reported as lost.
 * CopyDescription calls DescribeMedia to find the timecode, so the timecode it writes is the one
 * DescribeMedia reports for the source.
 */
#include "tools/media/media_description.h"

#include <algorithm>
#include <cctype>
#include <cstring>

extern "C" {
#include <libavutil/avstring.h>
}

namespace {

// Tags that describe how a file was written rather than what it holds:
// each muxer writes its own.
bool IsTechnicalTag(const char* key) {
  // The keys are compared without regard to case.
  for (const char* technical : {"encoder", "major_brand", "minor_version", "compatible_brands",
                                "duration", "creation_time"})
    if (av_strcasecmp(key, technical) == 0) return true;
  return false;
}

// Gives an empty string when there is no timecode entry; av_dict_get with no flags matches the key
// in any case.
std::string Timecode(const AVDictionary* metadata) {
  const AVDictionaryEntry* entry = av_dict_get(metadata, "timecode", nullptr, 0);
  return entry == nullptr ? "" : entry->value;
}

}  // namespace

// A 'tmcd' data track always counts; a 'text' data track counts only when the file has chapters,
// since only then does libav show it as chapters. A stream of any other type never counts.
bool IsDescriptionTrack(const AVFormatContext* file, int index) {
  const AVCodecParameters* parameters = file->streams[index]->codecpar;
  if (parameters->codec_type != AVMEDIA_TYPE_DATA) return false;
  return parameters->codec_tag == MKTAG('t', 'm', 'c', 'd') ||
         (parameters->codec_tag == MKTAG('t', 'e', 'x', 't') && file->nb_chapters > 0);
}

MediaDescription DescribeMedia(const AVFormatContext* file, int videoIndex) {
  MediaDescription description;
  const AVDictionaryEntry* entry = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry; passing the previous entry
  // resumes the walk after it.
  while ((entry = av_dict_get(file->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr)
    if (!IsTechnicalTag(entry->key) && av_strcasecmp(entry->key, "timecode") != 0)
      description.tags.emplace_back(entry->key, entry->value);
  // Chapters are only counted here; CopyDescription copies their contents.
  description.chapters = int(file->nb_chapters);
  // A MOV keeps its timecode in a track of its own, which libav also shows
  // on the video stream; other containers keep it as a tag of the file or
  // of the video stream.
  if (videoIndex >= 0 && unsigned(videoIndex) < file->nb_streams)
    description.timecode = Timecode(file->streams[videoIndex]->metadata);
  // The video stream is tried first, then the file, then the first stream that has one.
  if (description.timecode.empty()) description.timecode = Timecode(file->metadata);
  for (unsigned i = 0; i < file->nb_streams && description.timecode.empty(); ++i)
    description.timecode = Timecode(file->streams[i]->metadata);
  return description;
}

bool CopyDescription(const AVFormatContext* from, int videoIndex, int64_t shift,
                     AVFormatContext* to, AVStream* video) {
  const AVDictionaryEntry* entry = nullptr;
  // Every file tag except "encoder" is copied, including the other technical ones; av_dict_set
  // replaces an existing key.
  while ((entry = av_dict_get(from->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr)
    if (av_strcasecmp(entry->key, "encoder") != 0 &&
        av_dict_set(&to->metadata, entry->key, entry->value, 0) < 0)
      return false;
  if (videoIndex >= 0 && unsigned(videoIndex) < from->nb_streams) {
    const AVStream* in = from->streams[videoIndex];
    entry = nullptr;
    while ((entry = av_dict_get(in->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr)
      if (av_strcasecmp(entry->key, "encoder") != 0 &&
          av_dict_set(&video->metadata, entry->key, entry->value, 0) < 0)
        return false;
  }
  // Muxers that write a timecode (MOV's track, Matroska's tag, MXF) take
  // it from the video stream.
  const std::string timecode = DescribeMedia(from, videoIndex).timecode;
  // This runs after the stream tags are copied, so it replaces any timecode copied from the video
  // stream.
  if (!timecode.empty() && av_dict_set(&video->metadata, "timecode", timecode.c_str(), 0) < 0)
    return false;
  if (from->nb_chapters == 0) return true;
  auto** chapters =
      static_cast<AVChapter**>(av_realloc_array(nullptr, from->nb_chapters, sizeof(AVChapter*)));
  if (chapters == nullptr) return false;
  // nb_chapters counts only filled slots, so a failure part way leaves `to` holding just the
  // chapters made so far.
  to->chapters = chapters;
  for (unsigned i = 0; i < from->nb_chapters; ++i) {
    const AVChapter* in = from->chapters[i];
    auto* out = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (out == nullptr) return false;
    to->chapters[to->nb_chapters++] = out;
    // For example, a shift of 2 s is 2000000 AV_TIME_BASE units, which is 2000 in a 1/1000 time
    // base; a chapter from 1500 to 5000 becomes 0 to 3000. A chapter that ends before the shift
    // becomes empty at its start.
    const int64_t moved = av_rescale_q(shift, AVRational{1, AV_TIME_BASE}, in->time_base);
    out->id = in->id;
    out->time_base = in->time_base;
    out->start = std::max<int64_t>(0, in->start - moved);
    out->end = std::max<int64_t>(out->start, in->end - moved);
    if (av_dict_copy(&out->metadata, in->metadata, 0) < 0) return false;
  }
  return true;
}

std::string DescriptionLost(const MediaDescription& had, const MediaDescription& has) {
  std::string tags;
  for (const auto& tag : had.tags) {
    // A tag counts as kept when the same key, in any case, is present; its value is not compared.
    const bool kept = std::any_of(has.tags.begin(), has.tags.end(), [&](const auto& other) {
      return av_strcasecmp(other.first.c_str(), tag.first.c_str()) == 0;
    });
    if (!kept) tags += (tags.empty() ? "" : ", ") + tag.first;
  }
  std::vector<std::string> lost;
  if (!tags.empty())
    lost.push_back((tags.find(',') == std::string::npos ? "the tag " : "the tags ") + tags);
  // The count given is `had`'s total: with 3 chapters before and 1 after, the text is "3
  // chapters".
  if (had.chapters > has.chapters)
    lost.push_back(had.chapters == 1 ? "the chapter" : std::to_string(had.chapters) + " chapters");
  if (!had.timecode.empty() && has.timecode.empty()) lost.push_back("the timecode " + had.timecode);
  std::string words;
  for (const std::string& item : lost) words += (words.empty() ? "" : "; ") + item;
  return words;
}

bool ReadDescription(const std::string& path, MediaDescription* description) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, FileUrl(path).c_str(), nullptr, nullptr) < 0) return false;
  // owner closes the context on every return from here on.
  const FormatInput owner(context);
  *description =
      DescribeMedia(context, av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0));
  return true;
}
