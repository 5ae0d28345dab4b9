// JPEG files for the tests, from stb's writer. Its encoder shifts negative
// values left, which the sanitizer build reports; CMakeLists.txt turns that
// one check off for this file only.
#include "tests/vfhost/test_support.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

void AppendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

}  // namespace

std::vector<uint8_t> EncodeJpeg(const Picture& picture) {
  std::vector<uint8_t> packed(size_t(picture.width) * 3 * size_t(picture.height));
  PackTopDown(picture, PackedOrder::kRgb, packed.data());
  std::vector<uint8_t> jpeg;
  stbi_write_jpg_to_func(AppendBytes, &jpeg, picture.width, picture.height, 3, packed.data(), 100);
  return jpeg;
}
