// The three frei0r plug-ins under test and where the build put them.
#pragma once

#include <ostream>
#include <string>

struct Frei0rCase {
  const char* plugin;  // file name without ".so", the name ffmpeg takes
  const char* module;  // the .vft module of the same colour
  int primary;         // RGBA byte the plug-in measures
  int otherA;          // the two it must rise above
  int otherB;
};

// Test names and messages show the plug-in's name.
inline void PrintTo(const Frei0rCase& c, std::ostream* out) { *out << c.plugin; }

inline const Frei0rCase kFrei0rCases[] = {
    {"sundblue", "SundBlue", 2, 0, 1},
    {"sundred", "SundRed", 0, 1, 2},
    {"sundgreen", "SundGreen", 1, 0, 2},
};

// The folder holding the built plug-ins (what FREI0R_PATH points at).
inline std::string Frei0rPluginDir() { return SUND_FREI0R_DIR; }

inline std::string Frei0rPluginPath(const Frei0rCase& c) {
  return Frei0rPluginDir() + "/" + c.plugin + ".so";
}
