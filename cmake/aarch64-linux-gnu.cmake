# Cross build of the 64-bit ARM Linux program with Debian's GNU toolchain
# (package g++-aarch64-linux-gnu), run under qemu-aarch64 (package qemu-user).
set(SSW_TARGET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
