# Cross build of the portable 32-bit ARM Linux program, for every ARM CPU
# from ARMv6 on: the Raspberry Pi 1, Zero and Zero W (ARM1176, ARMv6 with
# VFPv2), and every later Pi and ARMv7 or ARMv8 board in 32-bit mode.
#
# Debian's armhf toolchain cannot make it: its start files and libraries are
# ARMv7 Thumb-2 code, which an ARMv6 CPU cannot run.  Debian's armel
# toolchain (package g++-arm-linux-gnueabi) can: its C and C++ libraries are
# ARMv5TE, which every later CPU runs.  The program's own code is built for
# ARMv6 with the VFPv2 unit every Raspberry Pi has, keeping the soft-float
# calling convention of those libraries (softfp), so that its square root is
# one vsqrt.f64 rather than a software routine.  Linked statically, the
# program needs nothing of the system it runs on, armel or armhf.
#
# Run under qemu-arm (package qemu-user); QEMU_CPU names the processor it
# emulates (the armv6 presets: arm1176, the Pi 1's and Zero's, and
# cortex-a7, an ARMv7 one).
set(SSW_TARGET arm-linux-gnueabi)
set(CMAKE_CXX_FLAGS_INIT "-march=armv6 -mfpu=vfp -mfloat-abi=softfp")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
# The tests read the program's build attributes (tests/check-armv6.sh).
set(SSW_ARMV6 ON)
