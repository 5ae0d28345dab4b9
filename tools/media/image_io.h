// Pictures in and out of files. The native build reads whatever libavcodec
// decodes to RGB (PNG, JPEG, BMP, TIFF, WebP, DPX, EXR, TGA, PNM, ...) and
// writes BMP (our own writer), PNG, TIFF, JPEG, WebP, PPM and TGA; the
// Windows build, which has no libav, reads and writes BMP through our own
// reader and writer. Every picture read comes out as a 24-bit bottom-up
// frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/atomic_file.h"
#include "tools/media/media_limits.h"
#include "tools/picture/picture.h"

enum class PictureFormat { kUnknown, kBmp, kPng, kJpeg, kTiff, kWebp, kPpm, kTga };

// The format a file's first bytes announce (BMP, PNG, JPEG; else unknown).
PictureFormat SniffPictureFormat(const uint8_t* data, size_t size);
// The format a file name's extension names (case-insensitive).
PictureFormat FormatFromExtension(const std::string& path);
// Whether this build writes `format`, and the extensions it writes, for
// messages (".bmp, .png, ...").
bool CanWritePicture(PictureFormat format);
std::string WritablePictureExtensions();

// How many frames of a picture's size rendering it into `format` holds at
// its peak, as measured: two while reading (the decoder's and ours) and
// while rendering (source and result); while writing, the result and what
// the encoder takes (nothing more for BMP, which is written from the frame;
// a converted frame and the encoder's own buffers for the others).
double FramesHeldRendering(PictureFormat format);

// Whether `path` holds a single still picture rather than a video or a
// sequence; false with a reason when it cannot be read at all.
bool IsStillPicture(const std::string& path, bool* still, std::string* error);

// Decodes a picture held in memory; false with a one-line reason. `name`
// stands for the file in messages and picks formats without a signature.
bool DecodePicture(const uint8_t* data, size_t size, Picture* out, std::string* error,
                   const MediaLimits& limits = {}, const std::string& name = "picture");
// Reads and decodes `path`; the reason names the file.
bool ReadPicture(const std::string& path, Picture* out, std::string* error,
                 const MediaLimits& limits = {});

// A picture file as parts written one after the other, without copying
// what is already in memory: a BMP's frame bytes, an encoder's output. The
// parts point into `headers`, so the object stays where it was filled.
struct EncodedPicture {
  EncodedPicture() = default;
  EncodedPicture(const EncodedPicture&) = delete;
  EncodedPicture& operator=(const EncodedPicture&) = delete;
  std::vector<uint8_t> headers;
  std::shared_ptr<const void> owner;  // keeps the parts outside `headers` alive
  std::vector<ByteSpan> parts;
};
// The BMP file of `picture` (our own writer): headers, then its bytes.
void BmpFile(const Picture& picture, EncodedPicture* file);
// The file of `picture` in `format`; its parts may point into `picture`.
bool EncodePictureFile(const Picture& picture, PictureFormat format, EncodedPicture* file,
                       std::string* error);

// The bytes of a file of `picture` in `format`.
bool EncodePicture(const Picture& picture, PictureFormat format, std::vector<uint8_t>* out,
                   std::string* error);
// Writes `picture` in the format its extension names into a batch of files
// that appear together.
bool AddPicture(OutputBatch* batch, const Picture& picture, const std::string& path,
                std::string* error);
