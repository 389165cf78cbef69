# Builds the release files from an unpacked source release.  The release
# command (release.cmake) runs it on the source release it has just made,
# and the verify command (verify.cmake) runs the copy inside a downloaded
# source release, so that both build with the same steps:
#
#   source          square-sum-windows-VERSION.tar.gz, SRC itself packed again
#   deb             square-sum-windows_VERSION-1_amd64.deb  } by dpkg-buildpackage,
#   deb-arm64       square-sum-windows_VERSION-1_arm64.deb  } natively and
#   deb-armhf       square-sum-windows_VERSION-1_armhf.deb  } cross (-a ARCH)
#   linux-x86_64    square-sum-windows-VERSION-linux-x86_64.tar.gz  } each the
#   linux-aarch64   square-sum-windows-VERSION-linux-aarch64.tar.gz } preset of
#   linux-armhf     square-sum-windows-VERSION-linux-armhf.tar.gz   } its
#   win64           square-sum-windows-VERSION-win64.zip            } name
#
# usage: cmake -DSRC=DIR -DWORK=DIR -DOUT=DIR -DEPOCH=SECONDS [-DPARTS=a;b]
#              -P cmake/release-files.cmake
#   SRC    the unpacked source release, square-sum-windows-VERSION/; the
#          .deb is built in it, so dpkg-buildpackage writes beside it
#   WORK   an empty folder for the build trees and the staged files
#   OUT    the folder that receives the release files
#   EPOCH  the release time, SOURCE_DATE_EPOCH of every step and the time of
#          every file in the archives
#   PARTS  the files to make (default: all of them, in the order above;
#          "source" must come first, while SRC is as it was unpacked)
#
# include()d, it only defines ssw_archive(), ssw_run() and ssw_release_parts.
cmake_minimum_required(VERSION 3.25)

# Every release file, in the order it is made.
set(ssw_release_parts source deb deb-arm64 deb-armhf linux-x86_64 linux-aarch64 linux-armhf win64)

# ssw_run(COMMAND...): runs the command; stops if it fails.
function(ssw_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}")
  endif()
endfunction()

# ssw_archive(OUTPUT DIR TOP EPOCH): packs the folder DIR/TOP into OUTPUT, a
# .tar.gz or a .zip by its name, with the same bytes wherever and by whomever
# it is made: entries sorted by name, owned by root, modes u=rwX,go=rX,
# every one timed EPOCH, compressed with no name or time stamp (gzip -9n).
# A zip file stores local times, so zip runs in UTC; -X leaves out the
# extra fields that hold the owner and further times.
function(ssw_archive output dir top epoch)
  file(REMOVE ${output})
  if(output MATCHES "\\.tar\\.gz$")
    execute_process(
      COMMAND tar --create --sort=name --format=gnu --owner=0 --group=0 --numeric-owner
              --mode=u=rwX,go=rX --mtime=@${epoch} --directory=${dir} --file=- -- ${top}
      COMMAND gzip -9n
      OUTPUT_FILE ${output} RESULTS_VARIABLE status)
    set(want "0;0")
  elseif(output MATCHES "\\.zip$")
    ssw_run(chmod -R u=rwX,go=rX ${dir}/${top})
    ssw_run(find ${dir}/${top} -exec touch -h -d @${epoch} {} +)
    execute_process(COMMAND find ${top} COMMAND env LC_ALL=C sort
      WORKING_DIRECTORY ${dir} OUTPUT_FILE ${output}.names)
    execute_process(COMMAND env TZ=UTC0 zip -X -q -9 ${output} -@
      WORKING_DIRECTORY ${dir} INPUT_FILE ${output}.names RESULT_VARIABLE status)
    file(REMOVE ${output}.names)
    set(want 0)
  else()
    message(FATAL_ERROR "ssw_archive: ${output}: neither .tar.gz nor .zip")
  endif()
  if(NOT status STREQUAL want)
    file(REMOVE ${output})
    message(FATAL_ERROR "failed (${status}): packing ${dir}/${top} into ${output}")
  endif()
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  return()
endif()

foreach(var SRC WORK OUT EPOCH)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "release-files.cmake: -D${var}=... is needed")
  endif()
endforeach()
if(NOT EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "release-files.cmake: EPOCH is not a number of seconds: '${EPOCH}'")
endif()
if(NOT DEFINED PARTS)
  set(PARTS ${ssw_release_parts})
endif()
foreach(var SRC WORK OUT)
  get_filename_component(${var} ${${var}} ABSOLUTE)
endforeach()
get_filename_component(name ${SRC} NAME)
get_filename_component(parent ${SRC} DIRECTORY)
if(NOT name MATCHES "^square-sum-windows-([0-9]+\\.[0-9]+\\.[0-9]+)$")
  message(FATAL_ERROR "release-files.cmake: ${SRC} is not a folder square-sum-windows-VERSION")
endif()
set(version ${CMAKE_MATCH_1})
file(MAKE_DIRECTORY ${WORK} ${OUT})
# Every tool that writes a time stamp takes this one.
set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})

foreach(part IN LISTS PARTS)
  message(STATUS "release-files: ${part}")
  if(part STREQUAL "source")
    ssw_archive(${OUT}/${name}.tar.gz ${parent} ${name} ${EPOCH})

  elseif(part MATCHES "^deb(-(arm64|armhf))?$")
    # Debian's tools, as a distribution would use them: our packaging
    # directory becomes the tree's debian/, and dpkg-buildpackage writes the
    # .deb, its -dbgsym package, .buildinfo and .changes beside the tree.
    # Only the .deb is released.  A cross build (-a ARCH) takes the host
    # architecture's libraries through multiarch and, as Debian's cross
    # builds do, skips the tests (nocheck); the release's tests run its
    # program under qemu-user instead.
    set(arch ${CMAKE_MATCH_2})
    set(cross "")
    if(arch)
      set(cross -a ${arch} -Pnocheck)
      set(options DEB_BUILD_OPTIONS=nocheck)
    else()
      execute_process(COMMAND dpkg --print-architecture
        OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)
      set(options "")
    endif()
    file(REMOVE_RECURSE ${SRC}/debian)
    file(COPY ${SRC}/packaging/debian DESTINATION ${SRC})
    execute_process(COMMAND env ${options} dpkg-buildpackage -b -us -uc ${cross}
      WORKING_DIRECTORY ${SRC} OUTPUT_FILE ${WORK}/${part}.log ERROR_FILE ${WORK}/${part}.log
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      file(READ ${WORK}/${part}.log log)
      message(FATAL_ERROR "${log}\nfailed (${status}): dpkg-buildpackage -b ${cross} "
        "(log above, in ${WORK}/${part}.log)")
    endif()
    execute_process(COMMAND dpkg-parsechangelog -l ${SRC}/debian/changelog -S Version
      OUTPUT_VARIABLE deb_version OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(COPY ${parent}/square-sum-windows_${deb_version}_${arch}.deb DESTINATION ${OUT})

  elseif(part MATCHES "^(linux-x86_64|linux-aarch64|linux-armhf|win64)$")
    # The preset's build, installed (stripped) into a folder of the
    # archive's name and packed.
    set(top square-sum-windows-${version}-${part})
    ssw_run(${CMAKE_COMMAND} -E chdir ${SRC} ${CMAKE_COMMAND} --preset ${part}
      -B ${WORK}/${part} --log-level=WARNING)
    ssw_run(${CMAKE_COMMAND} --build ${WORK}/${part})
    file(REMOVE_RECURSE ${WORK}/stage-${part})
    ssw_run(${CMAKE_COMMAND} --install ${WORK}/${part} --strip
      --prefix ${WORK}/stage-${part}/${top})
    if(part STREQUAL "win64")
      ssw_archive(${OUT}/${top}.zip ${WORK}/stage-${part} ${top} ${EPOCH})
    else()
      ssw_archive(${OUT}/${top}.tar.gz ${WORK}/stage-${part} ${top} ${EPOCH})
    endif()

  else()
    list(JOIN ssw_release_parts ", " known)
    message(FATAL_ERROR "release-files.cmake: no release file '${part}' (${known})")
  endif()
endforeach()
