// Pictures through libav: the native build.
#include <memory>

#include "tools/common/file_reading.h"
#include "tools/common/sequence_names.h"
#include "tools/media/image_io.h"
#include "tools/media/media_input.h"
#include "tools/media/picture_encoder.h"

namespace {

// An input that ends before any frame gets its own reason. On kFailed nothing is added, leaving
// error as NextFrame set it.
bool FirstFrame(MediaInput* input, const std::string& name, Picture* out, std::string* error) {
  Picture picture;
  int64_t pts = 0;
  switch (input->NextFrame(&picture, &pts, error)) {
    case MediaInput::Read::kFrame:
      *out = std::move(picture);
      return true;
    case MediaInput::Read::kEnd:
      *error = name + ": no picture in it";
      return false;
    case MediaInput::Read::kFailed:
      break;
  }
  return false;
}

// BMP maps to AV_CODEC_ID_NONE like unknown formats, since it is written without libav.
AVCodecID EncoderOf(PictureFormat format) {
  switch (format) {
    case PictureFormat::kPng:
      return AV_CODEC_ID_PNG;
    case PictureFormat::kJpeg:
      return AV_CODEC_ID_MJPEG;
    case PictureFormat::kTiff:
      return AV_CODEC_ID_TIFF;
    case PictureFormat::kWebp:
      return AV_CODEC_ID_WEBP;
    case PictureFormat::kPpm:
      return AV_CODEC_ID_PPM;
    case PictureFormat::kTga:
      return AV_CODEC_ID_TARGA;
    default:
      return AV_CODEC_ID_NONE;
  }
}

}  // namespace

bool CanWritePicture(PictureFormat format) {
  if (format == PictureFormat::kBmp) return true;
  const AVCodecID id = EncoderOf(format);
  // Other formats are writable only when this libav has an encoder for their id.
  return id != AV_CODEC_ID_NONE && avcodec_find_encoder(id) != nullptr;
}

bool IsStillPicture(const std::string& path, bool* still, std::string* error) {
  *still = false;
  // A sequence pattern is reported as not a still picture, without opening anything.
  if (IsSequencePattern(path)) return true;
  // Opening decodes nothing of a picture, whatever its size.
  const auto input = MediaInput::Open(path, MediaLimits{}, error);
  if (input == nullptr) return false;
  *still = input->isPicture();
  return true;
}

bool DecodePicture(const uint8_t* data, size_t size, Picture* out, std::string* error,
                   const MediaLimits& limits, const std::string& name) {
  // An empty buffer is refused before libav sees it.
  if (size == 0) {
    *error = name + ": empty file";
    return false;
  }
  auto input = MediaInput::OpenMemory(data, size, name, limits, error);
  // Only the first frame is decoded; any later frames stay unread.
  return input != nullptr && FirstFrame(input.get(), name, out, error);
}

bool ReadPicture(const std::string& path, Picture* out, std::string* error,
                 const MediaLimits& limits) {
  // The path is checked before libav opens it, so an unreadable file gets that check's reason.
  if (!CheckReadableFile(path, error)) return false;
  auto input = MediaInput::Open(path, limits, error);
  return input != nullptr && FirstFrame(input.get(), path, out, error);
}

bool EncodePictureFile(const Picture& picture, PictureFormat format, EncodedPicture* file,
                       std::string* error) {
  // BMP through our own writer, byte for byte what the Windows build writes.
  if (format == PictureFormat::kBmp) {
    BmpFile(picture, file);
    return true;
  }
  // The file is the encoder's packet, written from where the encoder put
  // it: uncompressed formats make packets the size of the frame.
  auto encoder = std::make_shared<PictureEncoder>();
  if (!encoder->Open(EncoderOf(format), picture.width, picture.height, error) ||
      !encoder->Encode(picture, error))
    return false;
  // No headers: the packet alone is the whole file.
  file->headers.clear();
  file->parts = {encoder->bytes()};
  file->owner = std::move(encoder);
  return true;
}
