// An HLS output with subtitles: the muxer writes a media playlist for the
// picture and sound and one for the subtitles, and no playlist that names
// both. The playlist the user named becomes the master playlist that does,
// written once the muxer is done, when the segments' sizes are known.
#pragma once

#include <string>

#include "tools/media/libav.h"
#include "tools/media/muxer_files.h"

// The name the muxer writes the media playlist of `name` ("out.m3u8")
// under when a master playlist takes that name: "out_media.m3u8".
std::string HlsMediaPlaylistName(const std::string& name);

// Completes the playlists of the HLS output `name`, written by `muxer`
// through `files`: the subtitle playlist says it is complete (VOD), and the
// master playlist goes to `masterPath` (the temporary name of `name`).
// False with a reason.
bool CompleteHlsPlaylists(const AVFormatContext* muxer, const MuxerFiles& files,
                          const std::string& name, const std::string& masterPath,
                          std::string* error);
