/*
 * Encodes and writes test pictures through the tools' picture encoder and output batch, and
 * converts packed rows from other tools into a Picture.
 */
#include "tests/support/picture_files.h"

#include <cstring>

#include "tools/common/atomic_file.h"
#include "tools/media/image_io.h"

std::vector<uint8_t> EncodeBmp(const Picture& picture) {
  std::vector<uint8_t> file = BmpHeaders(picture);
  file.insert(file.end(), picture.bits.begin(), picture.bits.end());
  return file;
}

bool EncodePng(const Picture& picture, std::vector<uint8_t>* out, std::string* error) {
  return EncodePicture(picture, PictureFormat::kPng, out, error);
}

bool WritePicture(const Picture& picture, const std::string& path, std::string* error) {
  OutputBatch batch;
  return AddPicture(&batch, picture, path, error) && batch.Commit(error);
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string* error) {
  OutputBatch batch;
  return batch.Add(path, bytes, error) && batch.Commit(error);
}

void UnpackTopDown(const uint8_t* packed, PackedOrder order, Picture* picture) {
  // The packed input is always three bytes per pixel, so a 1280-wide row is 3840 bytes; only the
  // output pixel size varies.
  const size_t bytesPerPixel = size_t(picture->bitsPerPixel / 8);
  const size_t rowBytes = size_t(picture->width) * 3;
  for (int32_t y = 0; y < picture->height; ++y) {
    const uint8_t* in = packed + rowBytes * size_t(y);
    uint8_t* out = picture->row(y);
    // Packed BGR into a 24-bit picture already matches, so the whole row is copied at once.
    if (order == PackedOrder::kBgr && bytesPerPixel == 3) {
      std::memcpy(out, in, rowBytes);
      continue;
    }
    // Otherwise pixels go one by one: RGB input {R,G,B} lands as B,G,R, and 32-bit output leaves
    // its fourth byte untouched.
    for (int32_t x = 0; x < picture->width; ++x, in += 3, out += bytesPerPixel) {
      out[0] = order == PackedOrder::kBgr ? in[0] : in[2];
      out[1] = in[1];
      out[2] = order == PackedOrder::kBgr ? in[2] : in[0];
    }
  }
}
