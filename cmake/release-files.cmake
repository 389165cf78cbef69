# Builds the release files.  The release command (release.cmake) runs it on
# the commit it releases, and the verify command (packaging/verify.sh) on the commit
# of the clone it runs from, so that both build with the same steps:
#
#   source          square-sum-windows-VERSION.tar.gz, the commit's files
#   deb             square-sum-windows_VERSION-1_amd64.deb  } by dpkg-buildpackage,
#   deb-arm64       square-sum-windows_VERSION-1_arm64.deb  } natively and
#   deb-armhf       square-sum-windows_VERSION-1_armhf.deb  } cross (-a ARCH)
#   linux-x86_64    square-sum-windows-VERSION-linux-x86_64.tar.gz  } each the
#   linux-aarch64   square-sum-windows-VERSION-linux-aarch64.tar.gz } preset of
#   linux-armv6     square-sum-windows-VERSION-linux-armv6.tar.gz   } its
#   win64           square-sum-windows-VERSION-win64.zip            } name
#   apt             apt/, the apt repository of the three .debs: pool/,
#                   dists/square-sum-windows/ with its Packages indexes and
#                   Release, and square-sum-windows.sources (packaging/apt/,
#                   its Signed-By naming SIGNER's fingerprint too) with the
#                   apt preferences square-sum-windows.pref; the release
#                   command signs the Release as InRelease and Release.gpg
#   rpm             square-sum-windows-VERSION-1.x86_64.rpm  } by rpmbuild, from the
#                   square-sum-windows-VERSION-1.aarch64.rpm } linux-x86_64 and
#                   linux-aarch64 presets' install trees (packaging/rpm/)
#   rpm-repository  rpm/, the dnf and zypper repository of the two RPMs:
#                   packages/, repodata/ by createrepo_c dated at the release
#                   time, and square-sum-windows.repo (packaging/rpm/, its
#                   address the apt one's with rpm for apt); the release
#                   command signs repodata/repomd.xml as repomd.xml.asc
#   buildinfo       square-sum-windows-VERSION.buildinfo: the commit, the time,
#                   the signer and the Debian packages that built the files;
#                   with BUILDINFO, that file's copy instead
#   sums            SHA256SUMS, the SHA-256 of every file made, and beside
#                   each file at the top its FILE.sha256
# and, where the commit holds signing-key.asc, that file, with the source.
#
# usage: cmake -DGIT=CHECKOUT -DCOMMIT=SHA -DWORK=DIR -DOUT=DIR -DEPOCH=SECONDS
#              [-DPARTS=a,b] [-DSIGNER=FINGERPRINT] [-DBUILDINFO=FILE]
#              -P cmake/release-files.cmake
#   GIT    the git checkout that holds COMMIT
#   WORK   a folder for the build trees, the staged files and the logs
#   OUT    the folder that receives the release files
#   EPOCH  the release time, SOURCE_DATE_EPOCH of every step and the time of
#          every file in the archives
#   PARTS  the files to make, separated by commas (default: all of them, in
#          the order above)
#   SIGNER the fingerprint of the key that signs the release, which apt is
#          told to take alone (optional: an unsigned rehearsal has none)
#   BUILDINFO  the buildinfo of a release being built again, taken as the
#          record it is
# The source release is packed from the commit's files (git archive); every
# other part is built from that source release, unpacked under WORK, as
# OUT/square-sum-windows-VERSION.tar.gz holds it: it must be there already
# when PARTS leaves out "source".  Every step runs in a cleared environment
# (ssw_hermetic), so that nothing of the caller's shell reaches the bytes.
#
# Each step but buildinfo and sums is this script again, given the folder
# of one unpacked tree:
#        cmake -DSRC=DIR -DWORK=DIR -DOUT=DIR -DEPOCH=SECONDS -DPARTS=a,b
#              [-DSIGNER=FINGERPRINT] -P DIR/cmake/release-files.cmake
#
# include()d, it only defines the functions below and ssw_release_parts.
cmake_minimum_required(VERSION 3.25)

# Every release file, in the order it is made.
set(ssw_release_parts source deb deb-arm64 deb-armhf linux-x86_64 linux-aarch64 linux-armv6 win64
  apt rpm rpm-repository buildinfo sums)

# ssw_run(COMMAND...): runs the command; stops if it fails.
function(ssw_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}")
  endif()
endfunction()

# ssw_version(CMAKELISTS VAR): sets VAR to the version that CMAKELISTS, a
# CMakeLists.txt of this project, gives in project(); to "" if none.
function(ssw_version file var)
  file(STRINGS ${file} line REGEX "^project\\(square-sum-windows VERSION ")
  set(${var} "" PARENT_SCOPE)
  if(line MATCHES "VERSION ([0-9]+\\.[0-9]+\\.[0-9]+)")
    set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
  endif()
endfunction()

# ssw_apt_address(SOURCES HOST URL): from the URIs line of SOURCES, the
# text of an apt .sources file, sets HOST to its host, and URL to the
# address of the rpm repository, which stands beside the apt one (the
# URIs with its last folder apt made rpm); each to "" where it has none.
function(ssw_apt_address sources host url)
  set(${host} "" PARENT_SCOPE)
  set(${url} "" PARENT_SCOPE)
  if("\n${sources}" MATCHES "\nURIs: *([a-z+]+://([^/:\n ]+)[^\n ]*) *\n")
    set(${host} ${CMAKE_MATCH_2} PARENT_SCOPE)
    if(CMAKE_MATCH_1 MATCHES "^(.+)/apt/?$")
      set(${url} ${CMAKE_MATCH_1}/rpm PARENT_SCOPE)
    endif()
  endif()
endfunction()

# ssw_hermetic(HOME EPOCH COMMAND...): runs COMMAND as ssw_run does, with no
# variable of the caller's environment: a fixed PATH, the C.UTF-8 locale,
# UTC, HOME (an empty folder, so that no user configuration such as
# ~/.config/dpkg/buildflags.conf is read) and SOURCE_DATE_EPOCH=EPOCH.  The
# number of build jobs changes no byte.
function(ssw_hermetic home epoch)
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  file(MAKE_DIRECTORY ${home})
  ssw_run(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 TZ=UTC HOME=${home}
    SOURCE_DATE_EPOCH=${epoch} CMAKE_BUILD_PARALLEL_LEVEL=${cores} ${ARGN})
endfunction()

# ssw_from_commit(): the release files of COMMIT of the checkout GIT, as the
# usage above says, from the variables given with -D.  git reads no system
# or user configuration (an autocrlf there would change the files); the
# checkout itself has been found safe by the caller's git.  After the parts
# built from the tree come the two that only this outer step can make:
# buildinfo (BUILDINFO's copy, or this machine's) and sums.
function(ssw_from_commit)
  set(home ${WORK}/home)
  string(REPLACE "," ";" parts "${PARTS}")
  if(NOT DEFINED PARTS)
    set(parts ${ssw_release_parts})
  endif()
  file(MAKE_DIRECTORY ${WORK} ${OUT})
  file(REMOVE_RECURSE ${WORK}/commit)
  file(MAKE_DIRECTORY ${WORK}/commit)
  ssw_hermetic(${home} ${EPOCH} GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git
    -c safe.directory=${GIT} -C ${GIT} archive --format=tar --prefix=tree/ --output=${WORK}/commit.tar ${COMMIT})
  ssw_hermetic(${home} ${EPOCH} tar -x -f ${WORK}/commit.tar -C ${WORK}/commit)
  ssw_version(${WORK}/commit/tree/CMakeLists.txt version)
  set(name square-sum-windows-${version})
  file(RENAME ${WORK}/commit/tree ${WORK}/commit/${name})
  set(tree ${WORK}/commit/${name})
  set(signer "")
  if(DEFINED SIGNER)
    set(signer -DSIGNER=${SIGNER})
  endif()
  if("source" IN_LIST parts)
    ssw_hermetic(${home} ${EPOCH} ${CMAKE_COMMAND} -DSRC=${tree} -DWORK=${WORK}/build
      -DOUT=${OUT} -DEPOCH=${EPOCH} -DPARTS=source -P ${tree}/cmake/release-files.cmake)
    # The published key, where the commit holds one, beside the files.
    if(EXISTS ${tree}/signing-key.asc)
      file(COPY ${tree}/signing-key.asc DESTINATION ${OUT})
    endif()
  endif()
  set(built ${parts})
  list(REMOVE_ITEM built source buildinfo sums)
  if(built)
    set(unpacked ${WORK}/unpacked/${name})
    file(REMOVE_RECURSE ${WORK}/unpacked)
    file(MAKE_DIRECTORY ${WORK}/unpacked)
    ssw_hermetic(${home} ${EPOCH} tar -x -z -f ${OUT}/${name}.tar.gz -C ${WORK}/unpacked)
    list(JOIN built "," built)
    ssw_hermetic(${home} ${EPOCH} ${CMAKE_COMMAND} -DSRC=${unpacked} -DWORK=${WORK}/build
      -DOUT=${OUT} -DEPOCH=${EPOCH} -DPARTS=${built} ${signer} -P ${unpacked}/cmake/release-files.cmake)
  endif()
  if("buildinfo" IN_LIST parts AND DEFINED BUILDINFO)
    get_filename_component(BUILDINFO ${BUILDINFO} ABSOLUTE)
    if(NOT BUILDINFO STREQUAL "${OUT}/${name}.buildinfo")
      file(COPY_FILE ${BUILDINFO} ${OUT}/${name}.buildinfo)
    endif()
  elseif("buildinfo" IN_LIST parts)
    ssw_buildinfo(${OUT}/${name}.buildinfo ${version})
  endif()
  if("sums" IN_LIST parts)
    ssw_sums(${OUT})
  endif()
endfunction()

# ssw_buildinfo(FILE VERSION): writes the buildinfo of release VERSION to
# FILE: the commit, the time, the signer, and the version of every Debian
# package whose files decide the bytes, found as the owners of the
# compilers, assemblers, linkers and libraries the builds use.  qemu-user
# runs the ARM builds' configure checks; git packs the commit; rpmbuild and
# createrepo_c make the RPMs and their repository.  A tool that
# is not here is left out, so that a machine without it still lists the
# rest.
function(ssw_buildinfo file version)
  set(paths cmake git dpkg-buildpackage dh dpkg-deb tar gzip zip x86_64-w64-mingw32-windres
    qemu-aarch64 qemu-arm apt-ftparchive rpmbuild createrepo_c)
  foreach(compiler g++ aarch64-linux-gnu-g++ arm-linux-gnueabihf-g++ arm-linux-gnueabi-g++
      x86_64-w64-mingw32-g++)
    find_program(found_${compiler} ${compiler} NO_CACHE)
    if(NOT found_${compiler})
      continue()
    endif()
    list(APPEND paths ${compiler})
    foreach(program cc1plus collect2 as ld)
      execute_process(COMMAND ${compiler} -print-prog-name=${program}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
      list(APPEND paths ${path})
    endforeach()
    set(libraries libstdc++.a libgcc.a libc.a libstdc++.so libc.so)
    if(compiler MATCHES "mingw")
      set(libraries libstdc++.a libgcc.a libmsvcrt.a libkernel32.a)
    endif()
    foreach(library IN LISTS libraries)
      execute_process(COMMAND ${compiler} -print-file-name=${library}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(IS_ABSOLUTE "${path}")
        list(APPEND paths ${path})
      endif()
    endforeach()
  endforeach()
  # The libraries rpmbuild and createrepo_c write with (rpm's headers, the
  # zstd payload, the gzip and XML metadata) and libmagic's database, whose
  # file descriptions each RPM header holds.
  foreach(program rpmbuild createrepo_c)
    find_program(found_${program} ${program} NO_CACHE)
    if(found_${program})
      execute_process(COMMAND ldd ${found_${program}} OUTPUT_VARIABLE linked ERROR_QUIET)
      string(REGEX MATCHALL "=> /[^ ]+" linked "${linked}")
      string(REPLACE "=> " "" linked "${linked}")
      list(APPEND paths ${linked})
    endif()
  endforeach()
  list(APPEND paths /usr/lib/file/magic.mgc)
  # The .debs' C and C++ runtime libraries, whose symbol files decide their
  # Depends: our architecture's and, through multiarch, the ARM ones.
  foreach(arch amd64 arm64 armhf)
    execute_process(COMMAND dpkg-architecture -a${arch} -qDEB_HOST_MULTIARCH
      OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    foreach(library libc.so.6 libstdc++.so.6 libgcc_s.so.1)
      list(APPEND paths /usr/lib/${multiarch}/${library})
    endforeach()
  endforeach()
  # One dpkg-query for all paths, then one for the /usr paths it did not
  # find, which merged-/usr systems may record without /usr.
  set(real "")
  foreach(path IN LISTS paths)
    if(NOT IS_ABSOLUTE "${path}")
      find_program(path_of_${path} ${path} NO_CACHE)
      set(path ${path_of_${path}})
    endif()
    if(EXISTS "${path}")
      file(REAL_PATH "${path}" path)
      list(APPEND real ${path})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES real)
  execute_process(COMMAND dpkg-query --search ${real} OUTPUT_VARIABLE owners ERROR_QUIET)
  set(missing "")
  foreach(path IN LISTS real)
    string(REGEX REPLACE "([+.*?^$|()])" "\\\\\\1" quoted "${path}")
    if(NOT "\n${owners}" MATCHES "\n[^\n]*: ${quoted}\n" AND path MATCHES "^/usr(/.*)$")
      list(APPEND missing ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(missing)
    execute_process(COMMAND dpkg-query --search ${missing} OUTPUT_VARIABLE more ERROR_QUIET)
    string(APPEND owners "${more}")
  endif()
  set(packages "")
  foreach(path IN LISTS real)
    string(REGEX REPLACE "([+.*?^$|()])" "\\\\\\1" quoted "${path}")
    string(REGEX REPLACE "^/usr/" "/" short "${quoted}")
    if(NOT "\n${owners}" MATCHES "\n([^ :,\n]+(:[a-z0-9]+)?)(, [^\n]*)?: (${quoted}|${short})\n")
      message(FATAL_ERROR "buildinfo: no Debian package owns ${path}")
    endif()
    list(APPEND packages ${CMAKE_MATCH_1})
  endforeach()
  list(REMOVE_DUPLICATES packages)
  list(SORT packages)
  execute_process(COMMAND dpkg-query --show --showformat=\${binary:Package}=\${Version}\\n ${packages}
    OUTPUT_VARIABLE versions)
  set(depends "")
  foreach(package IN LISTS packages)
    string(REGEX REPLACE "([+.])" "\\\\\\1" pattern "${package}")
    if(NOT "\n${versions}" MATCHES "\n${pattern}(:[a-z0-9]+)?=([^\n]*)\n")
      message(FATAL_ERROR "buildinfo: dpkg-query gives no version of ${package}")
    endif()
    string(APPEND depends "\n ${package} (= ${CMAKE_MATCH_2}),")
  endforeach()
  string(REGEX REPLACE ",$" "" depends "${depends}")
  set(signed "no (a rehearsal, SSW_UNSIGNED=1)")
  if(DEFINED SIGNER)
    set(signed "yes, by ${SIGNER}")
  endif()
  file(WRITE ${file} "Format: square-sum-windows-buildinfo 2
Version: ${version}
Commit: ${COMMIT}
Source-Date-Epoch: ${EPOCH}
Signed: ${signed}
Build-Command: cmake -P cmake/release.cmake
Installed-Build-Depends:${depends}
")
endfunction()

# ssw_sums(DIR): FILE.sha256 beside each file at the top of DIR, and
# DIR/SHA256SUMS with the SHA-256 of every file in DIR and below, by name:
# all that the release's signatures are not.
function(ssw_sums dir)
  file(GLOB top LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/*)
  file(GLOB_RECURSE all RELATIVE ${dir} ${dir}/*)
  list(SORT all)
  set(sums "")
  foreach(file IN LISTS all)
    file(SHA256 ${dir}/${file} sum)
    if(file IN_LIST top)
      file(WRITE ${dir}/${file}.sha256 "${sum}  ${file}\n")
    endif()
    string(APPEND sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE ${dir}/SHA256SUMS "${sums}")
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

# ssw_stage(PRESET TOP): the build of the preset PRESET of the tree SRC, in
# WORK/PRESET, installed (stripped) into WORK/stage-PRESET/TOP.  A build tree
# already there is only brought up to date, so that the RPMs take the very
# program of the portable archives.
function(ssw_stage preset top)
  ssw_run(${CMAKE_COMMAND} -E chdir ${SRC} ${CMAKE_COMMAND} --preset ${preset}
    -B ${WORK}/${preset} --log-level=WARNING)
  ssw_run(${CMAKE_COMMAND} --build ${WORK}/${preset})
  file(REMOVE_RECURSE ${WORK}/stage-${preset})
  ssw_run(${CMAKE_COMMAND} --install ${WORK}/${preset} --strip
    --prefix ${WORK}/stage-${preset}/${top})
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  return()
endif()

if(DEFINED GIT)
  set(needed GIT COMMIT WORK OUT EPOCH)
else()
  set(needed SRC WORK OUT EPOCH)
endif()
foreach(var IN LISTS needed)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "release-files.cmake: -D${var}=... is needed")
  endif()
endforeach()
if(NOT EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "release-files.cmake: EPOCH is not a number of seconds: '${EPOCH}'")
endif()
string(REPEAT "[0-9A-F]" 40 hex40)
if(DEFINED SIGNER AND NOT SIGNER MATCHES "^${hex40}$")
  message(FATAL_ERROR "release-files.cmake: SIGNER is not a key's fingerprint: '${SIGNER}'")
endif()
string(REPLACE "," ";" PARTS "${PARTS}")
if(PARTS STREQUAL "")
  set(PARTS ${ssw_release_parts})
endif()
foreach(var GIT SRC WORK OUT)
  if(DEFINED ${var})
    get_filename_component(${var} ${${var}} ABSOLUTE)
  endif()
endforeach()
file(MAKE_DIRECTORY ${WORK} ${OUT})
if(DEFINED GIT)
  ssw_from_commit()
  return()
endif()
get_filename_component(name ${SRC} NAME)
get_filename_component(parent ${SRC} DIRECTORY)
if(NOT name MATCHES "^square-sum-windows-([0-9]+\\.[0-9]+\\.[0-9]+)$")
  message(FATAL_ERROR "release-files.cmake: ${SRC} is not a folder square-sum-windows-VERSION")
endif()
set(version ${CMAKE_MATCH_1})
# Every tool that writes a time stamp takes this one (ssw_hermetic set it too).
set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})

# The repositories' address, set once in the apt .sources: the host the
# apt preferences pin, and the rpm repository's beside it.
file(READ ${SRC}/packaging/apt/square-sum-windows.sources sources)
ssw_apt_address("${sources}" SSW_APT_HOST SSW_RPM_URL)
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

  elseif(part MATCHES "^(linux-x86_64|linux-aarch64|linux-armv6|win64)$")
    # The preset's build, installed (stripped) into a folder of the
    # archive's name and packed.
    set(top square-sum-windows-${version}-${part})
    ssw_stage(${part} ${top})
    if(part STREQUAL "win64")
      ssw_archive(${OUT}/${top}.zip ${WORK}/stage-${part} ${top} ${EPOCH})
    else()
      ssw_archive(${OUT}/${top}.tar.gz ${WORK}/stage-${part} ${top} ${EPOCH})
    endif()

  elseif(part STREQUAL "rpm")
    # rpmbuild, on packaging/rpm/square-sum-windows.rpmbuild, packs the install
    # tree of the portable archives' build (the same preset's build tree,
    # brought up to date) for each architecture; nothing is compiled.  The
    # build time is the release time, and so is every file's time; the
    # build host is a fixed name; the payload is compressed by one thread
    # at a fixed level.  rpm reads its own macro and rpmrc files only: none
    # from /etc/rpm, /etc/rpmrc or the home folder, which could change the
    # headers (an rpmrc's optflags are recorded in them).
    execute_process(COMMAND rpm --showrc OUTPUT_VARIABLE showrc RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT showrc MATCHES "\nMacro path: ([^\n]+)\n")
      message(FATAL_ERROR "rpm --showrc names no macro path (Debian package rpm)")
    endif()
    string(REPLACE ":" ";" macro_path "${CMAKE_MATCH_1}")
    list(FILTER macro_path EXCLUDE REGEX "^(/etc/|~)")
    list(JOIN macro_path ":" macro_path)
    execute_process(COMMAND date -u -d @${EPOCH} "+%a %b %d %Y"
      OUTPUT_VARIABLE changelog_date OUTPUT_STRIP_TRAILING_WHITESPACE)
    foreach(pair x86_64:linux-x86_64 aarch64:linux-aarch64)
      string(REGEX REPLACE ":.*" "" arch ${pair})
      string(REGEX REPLACE ".*:" "" preset ${pair})
      set(top square-sum-windows-${version}-${preset})
      ssw_stage(${preset} ${top})
      set(topdir ${WORK}/rpm-${arch})
      file(REMOVE_RECURSE ${topdir})
      file(MAKE_DIRECTORY ${topdir}/tmp)
      execute_process(COMMAND rpmbuild -bb --target ${arch} --rcfile /usr/lib/rpm/rpmrc --macros=${macro_path}
        --define "_topdir ${topdir}" --define "_tmppath ${topdir}/tmp"
        --define "_buildhost square-sum-windows.release"
        --define "use_source_date_epoch_as_buildtime 1"
        --define "clamp_mtime_to_source_date_epoch 1"
        --define "source_date_epoch_from_changelog 0"
        --define "_binary_payload w19.zstdio"
        --define "ssw_version ${version}" --define "ssw_changelog_date ${changelog_date}"
        --define "ssw_stage ${WORK}/stage-${preset}/${top}"
        ${SRC}/packaging/rpm/square-sum-windows.rpmbuild
        OUTPUT_FILE ${WORK}/rpm-${arch}.log ERROR_FILE ${WORK}/rpm-${arch}.log RESULT_VARIABLE status)
      set(rpm ${topdir}/RPMS/${arch}/square-sum-windows-${version}-1.${arch}.rpm)
      if(NOT status EQUAL 0 OR NOT EXISTS ${rpm})
        file(READ ${WORK}/rpm-${arch}.log log)
        message(FATAL_ERROR "${log}\nfailed (${status}): rpmbuild --target ${arch} "
          "(log above, in ${WORK}/rpm-${arch}.log)")
      endif()
      file(COPY ${rpm} DESTINATION ${OUT})
    endforeach()

  elseif(part STREQUAL "rpm-repository")
    # createrepo_c, on the two RPMs made above, in rpm/packages/.  Every
    # time it writes is the release time: the RPMs' file times, which it
    # records, and with --set-timestamp-to-revision those of repomd.xml and
    # its files.  No sqlite databases (dnf and zypper read the XML), no
    # zchunk, gzip throughout, one worker.  The .repo names the address
    # beside the apt repository's.
    set(repo ${OUT}/rpm)
    file(REMOVE_RECURSE ${repo})
    file(GLOB rpms ${OUT}/square-sum-windows-${version}-1.*.rpm)
    list(LENGTH rpms count)
    if(NOT count EQUAL 2)
      message(FATAL_ERROR "rpm-repository: ${count} RPMs of ${version} in ${OUT}, not 2 (part rpm)")
    endif()
    file(COPY ${rpms} DESTINATION ${repo}/packages)
    file(GLOB copied ${repo}/packages/*.rpm)
    ssw_run(touch -d @${EPOCH} ${copied})
    ssw_run(createrepo_c --quiet --revision ${EPOCH} --set-timestamp-to-revision --no-database
      --general-compress-type gz --checksum sha256 --repomd-checksum sha256 --workers 1 ${repo})
    if(SSW_RPM_URL STREQUAL "")
      message(FATAL_ERROR "packaging/apt/square-sum-windows.sources: no URIs line that ends in /apt")
    endif()
    configure_file(${SRC}/packaging/rpm/square-sum-windows.repo.in
      ${repo}/square-sum-windows.repo @ONLY NEWLINE_STYLE UNIX)

  elseif(part STREQUAL "apt")
    # Debian's tool for it, apt-ftparchive, with the settings of
    # packaging/apt/ftparchive.conf alone, on the .debs made above: its
    # APT_CONFIG points the machine's apt configuration (/etc/apt/apt.conf
    # and apt.conf.d/, which could set the Release's fields) at nothing.
    # The Release is dated at the release time, so that it rises with every
    # release.  The .sources names the signing key's fingerprint beside the
    # key file, so that apt takes no other key that file may come to hold.
    set(repo ${OUT}/apt)
    file(REMOVE_RECURSE ${repo})
    file(GLOB debs ${OUT}/square-sum-windows_*.deb)
    file(COPY ${debs} DESTINATION ${repo}/pool/main/s/square-sum-windows)
    if(DEFINED SIGNER)
      string(REGEX REPLACE "(\nSigned-By: [^\n]*)" "\\1,${SIGNER}" sources "${sources}")
    endif()
    file(WRITE ${repo}/square-sum-windows.sources "${sources}")
    # The apt preferences that let the repository give the program alone,
    # pinned to the host of its address.
    if(SSW_APT_HOST STREQUAL "")
      message(FATAL_ERROR "packaging/apt/square-sum-windows.sources: no URIs line with a host")
    endif()
    configure_file(${SRC}/packaging/apt/square-sum-windows.pref.in
      ${repo}/square-sum-windows.pref @ONLY NEWLINE_STYLE UNIX)
    set(conf ${SRC}/packaging/apt/ftparchive.conf)
    file(MAKE_DIRECTORY ${WORK}/apt-none.conf.d)
    file(WRITE ${WORK}/apt-none.conf
      "Dir::Etc::Main \"/dev/null\";\nDir::Etc::Parts \"${WORK}/apt-none.conf.d\";\n")
    set(apt_ftparchive env APT_CONFIG=${WORK}/apt-none.conf apt-ftparchive -c ${conf})
    foreach(arch amd64 arm64 armhf)
      set(index ${repo}/dists/square-sum-windows/main/binary-${arch}/Packages)
      file(MAKE_DIRECTORY ${repo}/dists/square-sum-windows/main/binary-${arch})
      execute_process(COMMAND ${apt_ftparchive} --arch ${arch} packages pool
        WORKING_DIRECTORY ${repo} OUTPUT_FILE ${index} RESULT_VARIABLE status)
      execute_process(COMMAND gzip -9n INPUT_FILE ${index} OUTPUT_FILE ${index}.gz RESULT_VARIABLE gzip)
      if(NOT status EQUAL 0 OR NOT gzip EQUAL 0)
        message(FATAL_ERROR "failed (${status}, ${gzip}): apt-ftparchive packages, for ${arch}")
      endif()
    endforeach()
    execute_process(COMMAND date -u -d @${EPOCH} "+%a, %d %b %Y %H:%M:%S UTC"
      OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${apt_ftparchive} -o "APT::FTPArchive::Release::Date=${date}"
      release dists/square-sum-windows WORKING_DIRECTORY ${repo} OUTPUT_FILE ${WORK}/Release RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "failed (${status}): apt-ftparchive release")
    endif()
    file(RENAME ${WORK}/Release ${repo}/dists/square-sum-windows/Release)

  else()
    list(JOIN ssw_release_parts ", " known)
    message(FATAL_ERROR "release-files.cmake: no release file '${part}' (${known})")
  endif()
endforeach()
