#include "tools/media/exif_orientation.h"

#include <cstdlib>
#include <cstring>

namespace {

// Where the stored pixel (x, y) of a width x height picture shows under
// `orientation`, with y = 0 the top row.
void ShownAt(int orientation, int32_t width, int32_t height, int32_t x, int32_t y, int32_t* shownX,
             int32_t* shownY) {
  switch (orientation) {
    case 2:  // mirrored left to right
      *shownX = width - 1 - x, *shownY = y;
      break;
    case 3:  // turned half round
      *shownX = width - 1 - x, *shownY = height - 1 - y;
      break;
    case 4:  // mirrored top to bottom
      *shownX = x, *shownY = height - 1 - y;
      break;
    case 5:  // mirrored along the diagonal from the top left
      *shownX = y, *shownY = x;
      break;
    case 6:  // turned a quarter clockwise
      *shownX = height - 1 - y, *shownY = x;
      break;
    case 7:  // mirrored along the diagonal from the top right
      *shownX = height - 1 - y, *shownY = width - 1 - x;
      break;
    case 8:  // turned a quarter anticlockwise
      *shownX = y, *shownY = width - 1 - x;
      break;
    default:
      *shownX = x, *shownY = y;
  }
}

}  // namespace

int ExifOrientation(const AVFrame* frame) {
  const AVDictionaryEntry* entry = av_dict_get(frame->metadata, "Orientation", nullptr, 0);
  if (entry == nullptr) return 1;
  const long value = std::strtol(entry->value, nullptr, 10);
  return value >= 1 && value <= 8 ? int(value) : 1;
}

Picture Oriented(const Picture& stored, int orientation) {
  const bool across = orientation >= 5;  // width and height trade places
  Picture shown =
      Picture::Blank(across ? stored.height : stored.width, across ? stored.width : stored.height);
  for (int32_t y = 0; y < stored.height; ++y)
    for (int32_t x = 0; x < stored.width; ++x) {
      int32_t shownX = 0, shownY = 0;
      ShownAt(orientation, stored.width, stored.height, x, y, &shownX, &shownY);
      std::memcpy(shown.pixel(shownX, shownY), stored.pixel(x, y), 3);
    }
  return shown;
}
