// Pictures laid out side by side on one sheet, each with a caption, for the
// demo and the preview film.
#pragma once

#include <string>
#include <vector>

#include "tools/picture/picture.h"

struct SheetCell {
  const Picture* picture;  // 24-bit
  std::string caption;
};

// A grid of `columns` cells, row by row, on a dark background, with an
// optional title above.
Picture MakeContactSheet(const std::vector<SheetCell>& cells, int32_t columns,
                         const std::string& title);
