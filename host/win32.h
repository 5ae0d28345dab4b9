// The Windows services the modules use: the real ones on Windows, our
// stand-ins elsewhere. Everything outside platform/ reaches them through here.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include "platform/win32_standin.h"
#endif
