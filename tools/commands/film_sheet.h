// A module's preview film shown: its frames on a contact sheet with their
// positions and parameters, and the same as a table.
#pragma once

#include <cstdint>
#include <string>

#include "tools/picture/picture.h"
#include "tools/session/host_session.h"

// The size of a film's frames, and of its built-in source picture.
constexpr int32_t kFilmWidth = 240, kFilmHeight = 160;

// The film's frames on one picture under `title`, each captioned.
Picture FilmSheet(const HostSession::Film& film, const std::string& title);
// The film's positions, modes and levels, a line each.
std::string FilmTable(const HostSession::Film& film);
