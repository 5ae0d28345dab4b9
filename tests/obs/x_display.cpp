/*
 * Wraps XOpenDisplay and XCloseDisplay behind void pointers, keeping Xlib out of tests.
 */
#include "tests/obs/x_display.h"

#include <X11/Xlib.h>

void* OpenXDisplay() { return XOpenDisplay(nullptr); }

void CloseXDisplay(void* display) { XCloseDisplay(static_cast<Display*>(display)); }
