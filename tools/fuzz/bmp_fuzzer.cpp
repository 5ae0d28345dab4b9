// Feeds arbitrary bytes to the BMP reader. Besides the sanitizers' checks it
// insists that whatever the reader accepts is a well-formed picture.
#include <cstdint>
#include <cstdlib>

#include "tools/media/bmp_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Picture picture;
  std::string error;
  if (!DecodeBmp(data, size, &picture, &error)) {
    if (error.empty()) std::abort();  // every refusal says why
    return 0;
  }
  const bool wellFormed = picture.width > 0 && picture.height > 0 && picture.bitsPerPixel == 24 &&
                          picture.bits.size() == picture.stride() * size_t(picture.height) &&
                          picture.bits.size() <= size;
  if (!wellFormed) std::abort();
  return 0;
}
