// Feeds arbitrary bytes to the picture path: libav's demuxers and decoders
// into a plug-in frame, under a small pixel budget. Besides the sanitizers'
// checks it insists that every refusal says why and that whatever is
// accepted is a well-formed frame within the budget.
#include <cstdint>
#include <cstdlib>

#include "tools/media/image_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MediaLimits limits;
  limits.maxPixels = 1 << 20;
  Picture picture;
  std::string error;
  if (!DecodePicture(data, size, &picture, &error, limits, "fuzz")) {
    if (error.empty()) std::abort();
    return 0;
  }
  const bool wellFormed = picture.width > 0 && picture.height > 0 && picture.bitsPerPixel == 24 &&
                          int64_t(picture.width) * picture.height <= limits.maxPixels &&
                          picture.bits.size() == picture.stride() * size_t(picture.height);
  if (!wellFormed) std::abort();
  return 0;
}
