# Cross build for another Linux architecture with Debian's GNU cross
# toolchain: SSW_TARGET is its GNU triplet, as in the package name
# g++-TRIPLET (arm-linux-gnueabihf, i686-linux-gnu, s390x-linux-gnu, ...).
# CTest and the configure checks run the built programs under the matching
# qemu-user emulator (package qemu-user); -L names the cross C library,
# where a dynamically linked program finds its loader and libraries.
#
# usage: -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake -DSSW_TARGET=TRIPLET,
# or a toolchain file that sets SSW_TARGET and includes this one.
if(NOT SSW_TARGET MATCHES "^([a-z0-9_]+)-linux-gnu[a-z0-9]*$")
  message(FATAL_ERROR "linux-cross.cmake: set SSW_TARGET to a GNU triplet such as "
    "arm-linux-gnueabihf (got '${SSW_TARGET}')")
endif()
# The configure checks build their own projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SSW_TARGET)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CMAKE_MATCH_1})

set(CMAKE_CXX_COMPILER ${SSW_TARGET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${SSW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu names a few processors its own way.
set(qemu ${CMAKE_SYSTEM_PROCESSOR})
if(qemu MATCHES "^i[3-6]86$")
  set(qemu i386)
elseif(qemu STREQUAL "powerpc64le")
  set(qemu ppc64le)
endif()
find_program(QEMU_${qemu}_PROGRAM qemu-${qemu})
if(QEMU_${qemu}_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_${qemu}_PROGRAM} -L /usr/${SSW_TARGET})
endif()
