// vfhost's exit statuses besides 0.
#pragma once

// Trouble with inputs, modules, files, libav or memory.
constexpr int kFailed = 1;
// Trouble with the command line itself.
constexpr int kUsage = 2;
