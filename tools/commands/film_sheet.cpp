/*
 * Turns a preview film into a contact sheet of captioned frames, five a row, and into a three-line
 * table of the same positions, modes and levels. Both read film.frames, film.positions and
 * film.params at the same index.
 */
#include "tools/commands/film_sheet.h"

#include <cstdio>

#include "tools/picture/contact_sheet.h"

namespace {

std::string FilmCaption(const HostSession::Film& film, size_t frame) {
  std::string caption = "POS " + std::to_string(film.positions[frame]) + "  LEVEL " +
                        std::to_string(film.params[frame].level);
  // The mode is shown only when it is nonzero: a frame at 12 with level 3 and mode 0 reads "POS 12
  // LEVEL 3".
  if (film.params[frame].mode != 0) caption += "  MODE " + std::to_string(film.params[frame].mode);
  return caption;
}

}  // namespace

Picture FilmSheet(const HostSession::Film& film, const std::string& title) {
  std::vector<SheetCell> cells;
  for (size_t i = 0; i < film.frames.size(); ++i)
    cells.push_back({&film.frames[i], FilmCaption(film, i)});
  return MakeContactSheet(cells, 5, title);
}

std::string FilmTable(const HostSession::Film& film) {
  auto row = [](const char* label, auto value, const auto& items) {
    std::string line = label;
    char cell[16];
    for (const auto& item : items) {
      // Each value takes a space and a right-aligned field of four; the 16-byte cell holds any
      // int, including the minus sign and NUL.
      std::snprintf(cell, sizeof cell, " %4d", int(value(item)));
      line += cell;
    }
    return line + "\n";
  };
  return row(
             "  position:", [](int32_t p) { return p; }, film.positions) +
         row(
             "  mode:    ", [](const KeyParams& p) { return p.mode; }, film.params) +
         row(
             "  level:   ", [](const KeyParams& p) { return p.level; }, film.params);
}
