# Makes the release of the commit checked out, in dist/ at the top of the
# source tree: the files cmake/release-files.cmake lists, the apt repository
# among them (dist/apt/), and square-sum-windows-VERSION.buildinfo, what
# built them.  Each file at the top has its SHA-256 in FILE.sha256;
# SHA256SUMS lists every file, the repository's included.  Signed are
# SHA256SUMS and the source release (detached, FILE.asc) and the
# repository's Release (InRelease, clear-signed, and Release.gpg).
#
# usage: SSW_SIGNING_KEY=KEY cmake -P cmake/release.cmake
#        SSW_UNSIGNED=1      cmake -P cmake/release.cmake    (a rehearsal)
#        add -DCHECK_ONLY=ON to run the checks below and stop before building
#
# It refuses a working tree with uncommitted changes or untracked files, a
# changelog that does not name this release, a signing key that is not the
# one key of signing-key.asc where the repository holds one, and a signed
# release whose apt address is still the placeholder under .invalid.  The files are built
# by cmake/release-files.cmake, in build-release/, from the commit alone and
# in a cleared environment.  Every file is timed at the release time, that
# of the newest entry of packaging/debian/changelog.
cmake_minimum_required(VERSION 3.25)

get_filename_component(src "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
include(${src}/cmake/release-files.cmake)
set(dist ${src}/dist)
set(build ${src}/build-release)

# refuse(MESSAGE...): stops the release, saying why.
function(refuse)
  string(CONCAT text ${ARGN})
  message(NOTICE "release refused: ${text}")
  message(FATAL_ERROR "release refused")
endfunction()

# tool(NAME PACKAGE): stops if the program NAME, which the Debian package
# PACKAGE provides, is missing.
function(tool name package)
  find_program(found_${name} ${name})
  if(NOT found_${name})
    refuse("${name} is needed (Debian package ${package})")
  endif()
endfunction()
tool(git git)
tool(tar tar)
tool(gzip gzip)
tool(zip zip)
tool(apt-ftparchive apt-utils)
tool(dpkg-buildpackage dpkg-dev)
tool(dh debhelper)
tool(x86_64-w64-mingw32-g++ g++-mingw-w64-x86-64)
tool(aarch64-linux-gnu-g++ g++-aarch64-linux-gnu)
tool(arm-linux-gnueabihf-g++ g++-arm-linux-gnueabihf)
tool(arm-linux-gnueabi-g++ g++-arm-linux-gnueabi)
# The ARM builds' configure checks run under them; without them, they could
# only link, and the programs would come out different.
tool(qemu-aarch64 qemu-user)
tool(qemu-arm qemu-user)
# The ARM .debs are cross-built against the host architecture's C and C++
# libraries, installed beside ours through multiarch.
foreach(arch arm64 armhf)
  execute_process(COMMAND dpkg-query --show --showformat=\${db:Status-Abbrev}
    -- crossbuild-essential-${arch} libc6:${arch} libstdc++6:${arch}
    OUTPUT_VARIABLE states ERROR_QUIET)
  if(NOT states STREQUAL "ii ii ii ")
    refuse("the ${arch} .deb needs crossbuild-essential-${arch} and the ${arch} C and C++ "
      "libraries: dpkg --add-architecture ${arch} && apt-get update && apt-get install "
      "crossbuild-essential-${arch} libc6:${arch} libstdc++6:${arch}")
  endif()
endforeach()

# 1. A clean tree: what is released is a commit, and only that.
execute_process(COMMAND git -C ${src} status --porcelain --untracked-files=all
  OUTPUT_VARIABLE dirty ERROR_VARIABLE git_error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  refuse("git cannot read ${src}:\n${git_error}"
    "The release is made from a git checkout. Where git calls it of dubious "
    "ownership, run the release as the checkout's owner, or trust it: "
    "git config --global --add safe.directory ${src}")
endif()
if(NOT dirty STREQUAL "")
  refuse("the working tree has changes that are not committed:\n${dirty}"
    "Commit them (or remove them, or ignore them in .gitignore), then release.")
endif()
execute_process(COMMAND git -C ${src} rev-parse --verify HEAD^{commit}
  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE)

# 2. The version, and the changelogs that name it.
ssw_version(${src}/CMakeLists.txt version)
if(version STREQUAL "")
  refuse("CMakeLists.txt: no \"project(square-sum-windows VERSION X.Y.Z\" line")
endif()
set(name square-sum-windows-${version})

# The newest released section of CHANGELOG.md: the first "## " heading
# after "## [Unreleased]".  Only that heading is read; the rest of the file
# may hold paragraphs, deeper headings and yanked releases.
execute_process(COMMAND grep -n "^## " ${src}/CHANGELOG.md OUTPUT_VARIABLE headings)
string(REGEX REPLACE "(^|\n)[0-9]+:## \\[?Unreleased\\]?[ \t]*" "" headings "${headings}")
if(NOT headings MATCHES "^\n?([0-9]+):(## [^\n]*)")
  refuse("CHANGELOG.md: no released section. Head one \"## [${version}] - YYYY-MM-DD\"")
endif()
set(where "CHANGELOG.md:${CMAKE_MATCH_1}")
set(heading "${CMAKE_MATCH_2}")
if(NOT heading MATCHES "^## \\[?([^] ]+)\\]? - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])( \\[YANKED\\])?[ \t]*$")
  refuse("${where}: \"${heading}\" is not a heading \"## [VERSION] - YYYY-MM-DD\"")
endif()
set(changelog_version ${CMAKE_MATCH_1})
set(changelog_day ${CMAKE_MATCH_2})
if(NOT changelog_version STREQUAL version)
  refuse("${where}: the newest section is ${changelog_version}, the project "
    "${version} (CMakeLists.txt). Head a section \"## [${version}] - YYYY-MM-DD\"")
endif()

# The newest entry of the Debian changelog is this version's first
# packaging, dated the same day; its time is the release's.
set(debian_changelog ${src}/packaging/debian/changelog)
foreach(field Version Date Timestamp)
  execute_process(COMMAND dpkg-parsechangelog -l ${debian_changelog} -S ${field}
    OUTPUT_VARIABLE debian_${field} OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    refuse("packaging/debian/changelog: dpkg-parsechangelog cannot read its ${field}")
  endif()
endforeach()
execute_process(COMMAND grep -n -m1 "^[^ ]" ${debian_changelog} OUTPUT_VARIABLE entry_line)
string(REGEX REPLACE ":.*" "" entry_line "${entry_line}")
set(where "packaging/debian/changelog:${entry_line}")
if(NOT debian_Version STREQUAL "${version}-1")
  refuse("${where}: the newest entry is ${debian_Version}, not ${version}-1. Write it with: "
    "dch --newversion ${version}-1 --distribution unstable")
endif()
# Date: "Tue, 15 Dec 2026 17:00:00 +0000": the day as its writer wrote it,
# in their own time zone.  Each month's name stands at three times its
# number less one in the string below.
string(REGEX MATCH "([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+)" day "${debian_Date}")
string(FIND "JanFebMarAprMayJunJulAugSepOctNovDec" "${CMAKE_MATCH_2}" month)
math(EXPR month "${month} / 3 + 101")
math(EXPR day_of_month "${CMAKE_MATCH_1} + 100")
string(SUBSTRING ${month} 1 2 month)
string(SUBSTRING ${day_of_month} 1 2 day_of_month)
set(debian_day "${CMAKE_MATCH_3}-${month}-${day_of_month}")
if(NOT debian_day STREQUAL changelog_day)
  refuse("${where}: the entry is dated ${debian_day} (${debian_Date}), "
    "CHANGELOG.md's section ${changelog_day}. The two must agree on the day")
endif()
set(epoch ${debian_Timestamp})
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL epoch)
  message(STATUS "release: SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH} in the environment is "
    "not used, nor any other variable of it; the release time is "
    "packaging/debian/changelog's, ${epoch}")
endif()

# 3. The key, or a rehearsal said out loud.
set(key "$ENV{SSW_SIGNING_KEY}")
if(key STREQUAL "")
  if(NOT "$ENV{SSW_UNSIGNED}" STREQUAL "1")
    refuse("no signing key. Either sign: SSW_SIGNING_KEY=KEY-ID-OR-FINGERPRINT, a "
      "secret key in your keyring (GNUPGHOME is honoured). Or rehearse unsigned: "
      "SSW_UNSIGNED=1, which writes no .asc and says so in the buildinfo.")
  endif()
  set(signed "no (a rehearsal, SSW_UNSIGNED=1)")
  message(STATUS "release: unsigned, a rehearsal (SSW_UNSIGNED=1)")
else()
  tool(gpg gnupg)
  execute_process(COMMAND gpg --batch --with-colons --list-secret-keys -- ${key}
    OUTPUT_VARIABLE listing ERROR_VARIABLE gpg_error RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT listing MATCHES "(^|\n)sec:[^\n]*\nfpr:::::::::([0-9A-F]+):")
    refuse("SSW_SIGNING_KEY=${key}: no such secret key in the keyring\n${gpg_error}")
  endif()
  set(fingerprint ${CMAKE_MATCH_2})
  # signing-key.asc, where the repository holds one, is the one key users
  # trust (a rotation replaces it: CONTRIBUTING.md, "The signing key").
  if(EXISTS ${src}/signing-key.asc)
    execute_process(COMMAND gpg --batch --with-colons --import-options show-only
      --import ${src}/signing-key.asc OUTPUT_VARIABLE published RESULT_VARIABLE status)
    string(REGEX MATCHALL "(^|\n)pub:" primaries "${published}")
    list(LENGTH primaries count)
    if(NOT count EQUAL 1)
      refuse("signing-key.asc holds ${count} primary keys, and users trust one: keep the "
        "project's key alone in it")
    elseif(NOT published MATCHES "(^|\n)pub:[^\n]*\nfpr:::::::::${fingerprint}:")
      refuse("SSW_SIGNING_KEY=${key} (${fingerprint}) is not the key of signing-key.asc, "
        "the project's published key. Sign with that key, or publish the new one there first")
    endif()
  endif()
  # A signed release is published: its apt address must be the real one.
  file(READ ${src}/packaging/apt/square-sum-windows.sources sources)
  ssw_apt_host("${sources}" host)
  string(REGEX MATCH "URIs:[^\n]*" uris "${sources}")
  if(host MATCHES "\\.invalid$")
    refuse("packaging/apt/square-sum-windows.sources: \"${uris}\" is a placeholder. Write "
      "the repository's address there and commit it before a signed release (an unsigned "
      "rehearsal, SSW_UNSIGNED=1, may keep it)")
  endif()
  set(signed "yes, by ${fingerprint}")
endif()

message(STATUS "release: ${name} of commit ${commit}, time ${epoch} (${debian_Date}), signed: ${signed}")
if(CHECK_ONLY)
  message(STATUS "release: the checks pass (CHECK_ONLY: nothing built)")
  return()
endif()

# 4. The source release from the commit, then the rest from it, each step
# in a cleared environment (cmake/release-files.cmake).
file(REMOVE_RECURSE ${dist} ${build})
set(signer "")
if(NOT key STREQUAL "")
  set(signer -DSIGNER=${fingerprint})
endif()
ssw_run(${CMAKE_COMMAND} -DGIT=${src} -DCOMMIT=${commit} -DWORK=${build} -DOUT=${dist}
  -DEPOCH=${epoch} ${signer} -P ${src}/cmake/release-files.cmake)

# 5. The buildinfo: the commit, the source, the time, and the version of
# every Debian package whose files decide the bytes, found as the owners of
# the compilers, assemblers, linkers and libraries the builds used.
# qemu-user runs the ARM builds' configure checks; git packs the commit.
set(paths cmake git dpkg-buildpackage dh dpkg-deb tar gzip zip x86_64-w64-mingw32-windres
  qemu-aarch64 qemu-arm apt-ftparchive)
foreach(compiler g++ aarch64-linux-gnu-g++ arm-linux-gnueabihf-g++ arm-linux-gnueabi-g++
    x86_64-w64-mingw32-g++)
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
# The .debs' C and C++ runtime libraries, whose symbol files decide their
# Depends: our architecture's and, through multiarch, the ARM ones.
foreach(arch amd64 arm64 armhf)
  execute_process(COMMAND dpkg-architecture -a${arch} -qDEB_HOST_MULTIARCH
    OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  foreach(library libc.so.6 libstdc++.so.6 libgcc_s.so.1)
    list(APPEND paths /usr/lib/${multiarch}/${library})
  endforeach()
endforeach()
set(packages "")
foreach(path IN LISTS paths)
  if(NOT IS_ABSOLUTE "${path}")
    find_program(path_of_${path} ${path})
    set(path ${path_of_${path}})
  endif()
  file(REAL_PATH "${path}" path)
  execute_process(COMMAND dpkg-query --search ${path}
    OUTPUT_VARIABLE owners ERROR_QUIET RESULT_VARIABLE status)
  # dpkg's merged-/usr paths: a file under /usr/lib may be recorded as /lib.
  if(NOT status EQUAL 0 AND path MATCHES "^/usr(/.*)$")
    execute_process(COMMAND dpkg-query --search ${CMAKE_MATCH_1}
      OUTPUT_VARIABLE owners ERROR_QUIET RESULT_VARIABLE status)
  endif()
  if(NOT status EQUAL 0 OR NOT owners MATCHES "(^|\n)([^ :,\n]+(:[a-z0-9]+)?): ")
    refuse("buildinfo: no Debian package owns ${path}")
  endif()
  list(APPEND packages ${CMAKE_MATCH_2})
endforeach()
list(REMOVE_DUPLICATES packages)
list(SORT packages)
set(depends "")
foreach(package IN LISTS packages)
  execute_process(COMMAND dpkg-query --show --showformat=\${Version} ${package}
    OUTPUT_VARIABLE package_version)
  string(APPEND depends "\n ${package} (= ${package_version}),")
endforeach()
string(REGEX REPLACE ",$" "" depends "${depends}")
file(SHA256 ${dist}/${name}.tar.gz source_sum)
file(WRITE ${dist}/${name}.buildinfo
"Format: square-sum-windows-buildinfo 1
Version: ${version}
Commit: ${commit}
Source: ${name}.tar.gz
Source-SHA256: ${source_sum}
Source-Date-Epoch: ${epoch}
Signed: ${signed}
Build-Command: cmake -P cmake/release.cmake
Installed-Build-Depends:${depends}
")

# 6. The repository's signatures, the checksums, then the other signatures.
set(sign gpg --batch --yes --local-user ${fingerprint} --armor)
set(release_file ${dist}/apt/dists/square-sum-windows/Release)
if(NOT key STREQUAL "")
  ssw_run(${sign} --clearsign --output ${dist}/apt/dists/square-sum-windows/InRelease ${release_file})
  ssw_run(${sign} --detach-sign --output ${release_file}.gpg ${release_file})
endif()
file(GLOB top LIST_DIRECTORIES false RELATIVE ${dist} ${dist}/*)
file(GLOB_RECURSE repository RELATIVE ${dist} ${dist}/apt/*)
set(released ${top} ${repository})
list(SORT released)
set(sums "")
foreach(file IN LISTS released)
  file(SHA256 ${dist}/${file} sum)
  if(file IN_LIST top)
    file(WRITE ${dist}/${file}.sha256 "${sum}  ${file}\n")
  endif()
  string(APPEND sums "${sum}  ${file}\n")
endforeach()
file(WRITE ${dist}/SHA256SUMS "${sums}")
if(NOT key STREQUAL "")
  foreach(file SHA256SUMS ${name}.tar.gz)
    ssw_run(${sign} --detach-sign --output ${dist}/${file}.asc ${dist}/${file})
  endforeach()
endif()

file(GLOB released RELATIVE ${dist} ${dist}/*)
list(JOIN released "\n  " released)
message(STATUS "release ${version} of ${commit}, in ${dist}:\n  ${released}")
