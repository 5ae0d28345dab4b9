// Input files read whole, regular files only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// False with a reason ("cannot read PATH: ...") unless `path` is a file that
// opens for reading.
bool CheckReadableFile(const std::string& path, std::string* error);

// The whole content of `path`, or false with a reason ("cannot read PATH: ...").
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);
