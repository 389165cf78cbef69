# Run by cpack after it makes a package and before it writes the package's
# checksum: rewrites the package so that its bytes depend on its files alone.
#
# CPack 3.25 stores the entries of a .tar.gz or .zip in the order the file
# system happens to list them, owned by the user who runs cpack, and counts
# a directory's size on disk into the .deb's Installed-Size, so the same
# files gave different packages on ext4 and tmpfs, or run as another user.
# Each package is unpacked and packed again with its entries sorted by name,
# owned by root, with the modes u=rwX,go=rX and the time SOURCE_DATE_EPOCH
# (cmake/cpack-options.cmake sets it), compressed without a time stamp; the
# .deb's Installed-Size is counted as dpkg-gencontrol counts it.  The tools
# are Debian's: coreutils, find, GNU tar, gzip, dpkg-deb, and Info-ZIP's zip
# for the .zip.

# fail(MESSAGE...): removes the package, which cpack would otherwise still
# copy out as it was, and fails.
function(fail)
  file(REMOVE ${CPACK_PACKAGE_FILES})
  message(FATAL_ERROR ${ARGN})
endfunction()

set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch MATCHES "^[0-9]+$")
  fail("SOURCE_DATE_EPOCH is not a number of seconds: '${epoch}'")
endif()

# tool(VAR NAME PACKAGE): VAR gets the path of the program NAME, which the
# Debian package PACKAGE provides.
function(tool var name package)
  find_program(${var} ${name})
  if(NOT ${var})
    fail("${name} (Debian package ${package}) is needed to make "
      "the ${CPACK_GENERATOR} package reproducible")
  endif()
endfunction()

# run(COMMAND...): runs the command, and fails the package if it fails.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("failed (${status}): ${ARGN}")
  endif()
endfunction()

# normalise(DIR): sets the modes and times of everything under DIR.
function(normalise dir)
  run(chmod -R u=rwX,go=rX ${dir})
  run(find ${dir} -exec touch -h -d @${epoch} {} +)
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(work ${package}.contents)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})

  if(CPACK_GENERATOR STREQUAL "DEB")
    tool(DPKG_DEB dpkg-deb dpkg)
    run(${DPKG_DEB} --raw-extract ${package} ${work})
    # dpkg-gencontrol's count: each file's size in KiB, rounded up, and
    # 1 KiB for each directory or other object.
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${work} ${work}/*)
    set(kib 0)
    foreach(entry IN LISTS entries)
      if(entry MATCHES "^DEBIAN(/|$)")
        continue()
      elseif(IS_SYMLINK ${work}/${entry} OR IS_DIRECTORY ${work}/${entry})
        math(EXPR kib "${kib} + 1")
      else()
        file(SIZE ${work}/${entry} size)
        math(EXPR kib "${kib} + (${size} + 1023) / 1024")
      endif()
    endforeach()
    file(READ ${work}/DEBIAN/control control)
    string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
    file(WRITE ${work}/DEBIAN/control "${control}")
    normalise(${work})
    file(REMOVE ${package})
    # gzip rather than dpkg-deb's default xz, whose output varies with the
    # number of threads it compresses with.
    run(${DPKG_DEB} --root-owner-group -Zgzip -z9 --build ${work} ${package})

  elseif(CPACK_GENERATOR STREQUAL "TGZ")
    tool(TAR tar tar)
    tool(GZIP gzip gzip)
    run(${TAR} -xf ${package} -C ${work})
    normalise(${work})
    file(GLOB top RELATIVE ${work} ${work}/*)
    execute_process(
      COMMAND ${TAR} --sort=name --owner=0 --group=0 --numeric-owner --format=gnu
              -C ${work} -cf - ${top}
      COMMAND ${GZIP} -9n
      OUTPUT_FILE ${package} RESULTS_VARIABLE status)
    if(NOT status STREQUAL "0;0")
      fail("failed (${status}): tar | gzip into ${package}")
    endif()

  elseif(CPACK_GENERATOR STREQUAL "ZIP")
    tool(ZIP zip zip)
    file(ARCHIVE_EXTRACT INPUT ${package} DESTINATION ${work})
    normalise(${work})
    # Sorted by name, directories as entries of their own.  A zip file stores
    # local times, so zip runs in UTC; -X leaves out the extra fields that
    # hold the owner and further times.
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${work} ${work}/*)
    list(JOIN entries "\n" names)
    file(WRITE ${package}.names "${names}\n")
    file(REMOVE ${package})
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 ${ZIP} -X -q -9 ${package} -@
      WORKING_DIRECTORY ${work} INPUT_FILE ${package}.names RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      fail("failed (${status}): zip ${package}")
    endif()
    file(REMOVE ${package}.names)

  else()
    fail("cpack-reproducible.cmake: no rule for ${CPACK_GENERATOR} packages")
  endif()
  file(REMOVE_RECURSE ${work})
endforeach()
