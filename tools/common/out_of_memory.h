// The one line vfhost ends with when memory runs out, wherever it ran out.
#pragma once

constexpr char kOutOfMemory[] =
    "out of memory: the run needs more memory than this machine or its limits (ulimit -v) "
    "allow";
