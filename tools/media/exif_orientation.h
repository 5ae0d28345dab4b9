// Pictures stand as viewers show them: cameras store them as taken and say,
// in EXIF, how to turn them.
#pragma once

#include "tools/media/libav.h"
#include "tools/picture/picture.h"

// The EXIF orientation (1 to 8) the decoder found in a picture: how its
// stored pixels are to be turned and mirrored to stand upright.
int ExifOrientation(const AVFrame* frame);

// The picture stored as `stored`, as viewers show it under `orientation`.
Picture Oriented(const Picture& stored, int orientation);
