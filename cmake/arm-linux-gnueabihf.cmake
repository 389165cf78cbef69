# Cross build of the 32-bit ARM Linux program (ARMv7, hard float, as Debian's
# armhf has it, and the armhf .deb's program) with Debian's GNU toolchain
# (package g++-arm-linux-gnueabihf), run under qemu-arm (package qemu-user).
set(SSW_TARGET arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
