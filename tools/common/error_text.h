// Error text for messages.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

// The text of the last failing C library or system call.
inline std::string LastSystemError() { return std::strerror(errno); }
