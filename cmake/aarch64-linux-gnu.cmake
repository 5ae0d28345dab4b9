# Cross build for 64-bit ARM Linux with the toolchain Debian ships
# (g++-aarch64-linux-gnu). Test programs run under qemu's user-mode emulator
# (qemu-user-static), with the cross toolchain's folder as the guest's root
# for its loader and libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(SUND_AARCH64_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${SUND_AARCH64_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${SUND_AARCH64_TRIPLET}-g++)

set(SUND_AARCH64_SYSROOT /usr/${SUND_AARCH64_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${SUND_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L ${SUND_AARCH64_SYSROOT})
