// The X display libobs starts OpenGL on, kept apart from the tests: Xlib's
// macros (None, Bool, ...) clash with GoogleTest's names.
#pragma once

// The display DISPLAY names, or null when there is none to open.
void* OpenXDisplay();
void CloseXDisplay(void* display);
