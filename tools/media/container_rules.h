// What vfhost asks of a container: which it writes at all, what it
// carries of a copied stream, how it keeps time and rotation.
#pragma once

#include <string>

#include "tools/media/libav.h"

// Empty when vfhost writes the container `name`'s extension picks; else why
// it refuses it. HLS writes its segments next to the playlist: vfhost hands
// it every file under a temporary name and moves them all into place at the
// end. Other muxers that open files of their own (DASH renames its files
// itself, a picture format without a frame number writes a file per frame)
// would write outside the temporary names: a failure would leave their
// files behind.
std::string MultiFileContainerRefusal(const std::string& name);

// Containers that keep no time stamps, only frames one after the other at
// the rate in their header (YUV4MPEG, MXF) or none at all (raw H.264).
bool CountsFrames(const AVOutputFormat* container);

// The time base an encoder of `codec` counts in for `container`, for frames
// of an input's time base `input` and frame rate `rate`.
AVRational EncoderTimeBase(const AVOutputFormat* container, const AVCodec* codec, AVRational input,
                           AVRational rate);

// The frame rate an encoder of `codec` writes for frames at `rate`: the
// nearest of the rates it holds where it holds only some (MPEG-1, MPEG-2),
// a ratio of 16-bit numbers for MPEG-4 part 2, as ffmpeg chooses them;
// else `rate`.
AVRational RateTheEncoderHolds(const AVCodec* codec, AVRational rate);

// Whether `container` tells players how to turn the frames (the MP4
// family's track header holds the rotation this libav writes).
bool KeepsRotation(const AVOutputFormat* container);

// Why `muxer` cannot carry a copied stream of `parameters` as what it is,
// in words that follow "left out: ", into `problem`; empty when it can.
// `subtitlesCopied`: the subtitle streams it carries already. False when
// memory runs out finding out.
bool FindCarriageProblem(const AVFormatContext* muxer, const AVCodecParameters* parameters,
                         int subtitlesCopied, std::string* problem);

// "choose another container, such as .mkv": one that holds a stream of
// `parameters`, never `container` itself.
std::string OtherContainerAdvice(const AVOutputFormat* container,
                                 const AVCodecParameters* parameters);
