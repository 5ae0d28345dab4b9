# Cross build of the real deliverables: 32-bit x86 Windows DLLs, with the
# MinGW-w64 toolchain Debian ships (g++-mingw-w64-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(SUND_MINGW_TRIPLET i686-w64-mingw32)
# The posix thread model gives the C++ runtime std::mutex; linked statically
# (below), it adds no DLL to anything we ship.
set(CMAKE_C_COMPILER ${SUND_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SUND_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${SUND_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${SUND_MINGW_TRIPLET}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${SUND_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Doubles stay 64-bit doubles: SSE2 arithmetic instead of the x87 stack and
# its 80-bit intermediates, so interpolation rounds exactly as on x86-64.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

# The C and C++ runtimes (and winpthread) go into each binary, so a module
# needs nothing beyond the system DLLs and Vft32.dll.
set(SUND_MINGW_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT ${SUND_MINGW_STATIC_RUNTIME})
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${SUND_MINGW_STATIC_RUNTIME})
set(CMAKE_MODULE_LINKER_FLAGS_INIT ${SUND_MINGW_STATIC_RUNTIME})
