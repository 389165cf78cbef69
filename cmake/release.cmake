# Makes the release: every release file, each with its SHA-256 checksum file
# beside it, in dist/ at the top of the source tree:
#
#   square-sum-windows_VERSION_amd64.deb               Debian package
#   square-sum-windows-VERSION-linux-x86_64.tar.gz     portable Linux archives
#   square-sum-windows-VERSION-linux-aarch64.tar.gz
#   square-sum-windows-VERSION-win64.zip               Windows program
#   square-sum-windows-VERSION.tar.gz                  source release
#
# usage: cmake -P cmake/release.cmake       (from a git checkout)
#
# Each package is its workflow preset (CMakePresets.json), built from nothing
# in build-release/PRESET.  The source release holds the files git tracks,
# as they are in the working tree.  Every file is byte-reproducible: its
# times are SOURCE_DATE_EPOCH, by default the release's time in CHANGELOG.md.
cmake_minimum_required(VERSION 3.25)

get_filename_component(src "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(dist ${src}/dist)
include(${src}/cmake/changelog.cmake)
ssw_changelog_release(${src}/CHANGELOG.md)
set(version ${SSW_RELEASE_VERSION})
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${SSW_RELEASE_EPOCH})
endif()

# run(COMMAND...): runs the command in the source tree; stops if it fails.
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${src} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "release: failed (${status}): ${ARGN}")
  endif()
endfunction()

# tool(VAR NAME PACKAGE): VAR gets the path of the program NAME, which the
# Debian package PACKAGE provides; stops if it is missing.
function(tool var name package)
  find_program(${var} ${name})
  if(NOT ${var})
    message(FATAL_ERROR "release: ${name} is needed (Debian package ${package})")
  endif()
endfunction()
tool(GIT git git)
tool(TAR tar tar)
tool(GZIP gzip gzip)
tool(DPKG_SHLIBDEPS dpkg-shlibdeps dpkg-dev)
tool(ZIP zip zip)
tool(MINGW_CXX x86_64-w64-mingw32-g++ g++-mingw-w64-x86-64)
tool(AARCH64_CXX aarch64-linux-gnu-g++ g++-aarch64-linux-gnu)
# The aarch64 build's configure checks run under it; without it, they could
# only link, and the program would come out different.
tool(QEMU_AARCH64 qemu-aarch64 qemu-user)

file(REMOVE_RECURSE ${dist})
file(MAKE_DIRECTORY ${dist})

set(presets deb linux-x86_64 linux-aarch64 win64)
foreach(preset IN LISTS presets)
  message(STATUS "release: ${preset}")
  file(REMOVE_RECURSE ${src}/build-release/${preset})
  run(${CMAKE_COMMAND} --workflow --preset ${preset})
  file(GLOB made ${src}/build-release/${preset}/square-sum-windows*${version}*)
  list(FILTER made INCLUDE REGEX "\\.(deb|tar\\.gz|zip)(\\.sha256)?$")
  list(LENGTH made made_count)
  if(NOT made_count EQUAL 2)
    message(FATAL_ERROR "release: ${preset} made ${made_count} files, not a package and its checksum: ${made}")
  endif()
  file(COPY ${made} DESTINATION ${dist})
endforeach()

# The source release: the tracked files under one folder, sorted by name,
# owned by root, modes 0644 or 0755 as git records them, and no .git.
set(name square-sum-windows-${version})
execute_process(COMMAND ${GIT} -C ${src} ls-files -z
  OUTPUT_FILE ${dist}/${name}.files RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "release: the source release needs a git checkout (git ls-files failed)")
endif()
execute_process(
  COMMAND ${TAR} --create --null --verbatim-files-from --files-from=${dist}/${name}.files
          --sort=name --format=gnu --owner=0 --group=0 --numeric-owner
          --mode=u=rwX,go=rX --mtime=@$ENV{SOURCE_DATE_EPOCH}
          --transform=s,^,${name}/, --file=-
  COMMAND ${GZIP} -9n
  WORKING_DIRECTORY ${src} OUTPUT_FILE ${dist}/${name}.tar.gz RESULTS_VARIABLE status)
file(REMOVE ${dist}/${name}.files)
if(NOT status STREQUAL "0;0")
  file(REMOVE ${dist}/${name}.tar.gz)
  message(FATAL_ERROR "release: failed (${status}): tar | gzip into ${name}.tar.gz")
endif()
file(SHA256 ${dist}/${name}.tar.gz sum)
file(WRITE ${dist}/${name}.tar.gz.sha256 "${sum}  ${name}.tar.gz\n")

file(GLOB released RELATIVE ${dist} ${dist}/*)
list(JOIN released "\n  " released)
message(STATUS "release ${version} in ${dist}:\n  ${released}")
