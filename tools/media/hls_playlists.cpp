/*
 * Completes an HLS output with subtitles once the muxer has finished. It marks the subtitle
 * playlist as VOD, measures the media playlist's peak segment bit rate from the segment files'
 * sizes, and writes a master playlist that names both. Every playlist and segment is read under
 * its temporary name from MuxerFiles::TemporaryOf. Segment URIs are resolved against the folder of
 * the user's name. The subtitle playlist is marked and the bandwidth measured before the master is
 * written, and the first failing step ends the chain with one error.
 */
#include "tools/media/hls_playlists.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The folder keeps its trailing slash, so "a/b/out.m3u8" gives "a/b/" and a bare name gives "",
// ready to be prefixed as it is.
std::string FolderPart(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

std::string BaseName(const std::string& name) { return name.substr(FolderPart(name).size()); }

bool ReadText(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream read;
  read << in.rdbuf();
  *text = read.str();
  // The result reflects the input stream's state, so a file that cannot be opened reports false.
  return bool(in);
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  // Closing first flushes the buffer, so an error while flushing shows in the returned state.
  return bool(out);
}

// The subtitle playlist as the muxer writes it lacks the playlist type the
// media playlist has: it goes before the first segment.
bool MarkComplete(const std::string& path) {
  std::string text;
  if (!ReadText(path, &text)) return false;
  // A playlist that already has a type is left untouched, so a second call adds no second tag.
  if (text.find("#EXT-X-PLAYLIST-TYPE:") != std::string::npos) return true;
  const size_t at = text.find("#EXTINF:");
  // With no segment at all, the tag goes at the end of the text.
  text.insert(at == std::string::npos ? text.size() : at, "#EXT-X-PLAYLIST-TYPE:VOD\n");
  return WriteText(path, text);
}

// The peak bit rate of a playlist's segments, as HLS defines a variant's
// BANDWIDTH: each segment's size over its duration.
bool PeakBitRate(const std::string& playlist, const MuxerFiles& files, const std::string& folder,
                 int64_t* peak) {
  std::string text;
  if (!ReadText(playlist, &text)) return false;
  std::istringstream lines(text);
  double duration = 0;
  *peak = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("#EXTINF:", 0) == 0) {
      // The duration follows the 8 characters of "#EXTINF:" and applies to the next URI line;
      // strtod stops at the comma before the title.
      duration = std::strtod(line.c_str() + 8, nullptr);
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    std::error_code code;
    // Segment URIs are relative to the playlist's folder, so the folder of the user's name is
    // prefixed before looking up the temporary file.
    const std::string segment = files.TemporaryOf(folder + line);
    const auto bytes = segment.empty() ? 0 : fs::file_size(segment, code);
    // A segment with no temporary file counts 0 bytes, and one whose size cannot be read or that
    // follows no positive duration is skipped. For example, a 1,000,000-byte segment of 4 seconds
    // gives 8,000,000 / 4 = 2,000,000 bits per second, rounded to the nearest.
    if (code || duration <= 0) continue;
    *peak = std::max(*peak, int64_t(double(bytes) * 8 / duration + 0.5));
  }
  return true;
}

const AVStream* FirstOfType(const AVFormatContext* muxer, AVMediaType type) {
  for (unsigned i = 0; i < muxer->nb_streams; ++i)
    if (muxer->streams[i]->codecpar->codec_type == type) return muxer->streams[i];
  return nullptr;
}

// The master playlist: the subtitles as a group, and the one variant that
// plays the picture and sound with them.
std::string MasterPlaylist(const AVFormatContext* muxer, const std::string& mediaName,
                           const std::string& subtitleName, int64_t bandwidth) {
  const AVStream* subtitles = FirstOfType(muxer, AVMEDIA_TYPE_SUBTITLE);
  const AVDictionaryEntry* language =
      subtitles != nullptr ? av_dict_get(subtitles->metadata, "language", nullptr, 0) : nullptr;
  // Without a language tag the rendition is named "subtitles" and no LANGUAGE attribute is
  // written.
  const std::string named = language != nullptr ? language->value : "subtitles";
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n";
  text += "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subtitles\",NAME=\"" + named +
          "\",DEFAULT=YES,AUTOSELECT=YES";
  if (language != nullptr) text += ",LANGUAGE=\"" + named + "\"";
  text += ",URI=\"" + subtitleName + "\"\n";
  // A bandwidth of 0, when no segment could be measured, is raised to 1.
  text += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(std::max<int64_t>(bandwidth, 1));
  // RESOLUTION is written only when the output has a video stream, from the first one's size.
  if (const AVStream* video = FirstOfType(muxer, AVMEDIA_TYPE_VIDEO))
    text += ",RESOLUTION=" + std::to_string(video->codecpar->width) + "x" +
            std::to_string(video->codecpar->height);
  // The variant names the media playlist by its base name, since both are named after `name` in
  // the same folder.
  text += ",SUBTITLES=\"subtitles\"\n" + mediaName + "\n";
  return text;
}

}  // namespace

// Only a ".m3u8" ending on a longer name is stripped, and case-sensitively: "out.m3u8" and "out"
// both give "out_media.m3u8", while "x.M3U8" gives "x.M3U8_media.m3u8".
std::string HlsMediaPlaylistName(const std::string& name) {
  const std::string stem = name.size() > 5 && name.compare(name.size() - 5, 5, ".m3u8") == 0
                               ? name.substr(0, name.size() - 5)
                               : name;
  return stem + "_media.m3u8";
}

bool CompleteHlsPlaylists(const AVFormatContext* muxer, const MuxerFiles& files,
                          const std::string& name, const std::string& masterPath,
                          std::string* error) {
  const std::string media = HlsMediaPlaylistName(name);
  // The media name without ".m3u8", plus "_vtt.m3u8": "out_media_vtt.m3u8".
  const std::string subtitles = media.substr(0, media.size() - 5) + "_vtt.m3u8";
  const std::string mediaFile = files.TemporaryOf(media);
  const std::string subtitleFile = files.TemporaryOf(subtitles);
  int64_t bandwidth = 0;
  // The steps run in order and stop at the first failure: a missing temporary file, a subtitle
  // playlist that cannot be marked, an unreadable media playlist or an unwritable master. Each
  // gives the same message.
  if (mediaFile.empty() || subtitleFile.empty() || !MarkComplete(subtitleFile) ||
      !PeakBitRate(mediaFile, files, FolderPart(name), &bandwidth) ||
      !WriteText(masterPath,
                 MasterPlaylist(muxer, BaseName(media), BaseName(subtitles), bandwidth))) {
    *error = "cannot write " + name + ": its playlists could not be completed";
    return false;
  }
  return true;
}
