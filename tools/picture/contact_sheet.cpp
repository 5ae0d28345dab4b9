/*
 * Lays pictures out on one sheet as a grid, filled row by row, each picture under its caption, on
 * a dark background with an optional large title. Every slot is as big as the largest picture, so
 * smaller pictures sit in the top left of their slot.
 */
#include "tools/picture/contact_sheet.h"

#include <algorithm>

#include "tools/picture/label_font.h"

namespace {

constexpr int32_t kMargin = 16;
constexpr int32_t kGap = 12;
// Stored as B, G, R, the order FillRect and DrawText take.
const uint8_t kBackground[3] = {34, 30, 28};
const uint8_t kCaption[3] = {235, 235, 235};
const uint8_t kTitle[3] = {120, 200, 255};

}  // namespace

Picture MakeContactSheet(const std::vector<SheetCell>& cells, int32_t columns,
                         const std::string& title) {
  int32_t cellWidth = 1, cellHeight = 1;
  for (const SheetCell& cell : cells) {
    cellWidth = std::max(cellWidth, cell.picture->width);
    cellHeight = std::max(cellHeight, cell.picture->height);
  }
  // The column count is kept between 1 and the number of cells: 5 cells with 3 columns give (5 +
  // 2) / 3 = 2 rows.
  columns = std::max(1, std::min(columns, int32_t(cells.size())));
  const int32_t rows = (int32_t(cells.size()) + columns - 1) / columns;
  // Cells 240 or more pixels wide get captions at double size; the caption band is 7 * scale + 8
  // pixels high.
  const int32_t scale = cellWidth >= 240 ? 2 : 1;
  const int32_t captionHeight = kGlyphHeight * scale + 8;
  const int32_t titleHeight = title.empty() ? 0 : kGlyphHeight * 3 + 14;

  const int32_t width = 2 * kMargin + columns * cellWidth + (columns - 1) * kGap;
  const int32_t height =
      2 * kMargin + titleHeight + rows * (captionHeight + cellHeight) + (rows - 1) * kGap;
  Picture sheet = Picture::Blank(width, height);
  FillRect(&sheet, 0, 0, width, height, kBackground);
  if (!title.empty()) DrawText(&sheet, kMargin, kMargin, title, 3, kTitle);

  for (size_t i = 0; i < cells.size(); ++i) {
    const int32_t column = int32_t(i) % columns, row = int32_t(i) / columns;
    const int32_t x = kMargin + column * (cellWidth + kGap);
    const int32_t y = kMargin + titleHeight + row * (captionHeight + cellHeight + kGap);
    DrawText(&sheet, x, y, cells[i].caption, scale, kCaption);
    // The picture starts just below its caption band.
    Blit(*cells[i].picture, x, y + captionHeight, &sheet);
  }
  return sheet;
}
