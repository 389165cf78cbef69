# Makes the release of the commit checked out, in dist/ at the top of the
# source tree: the files cmake/release-files.cmake lists, the apt repository
# (dist/apt/), the dnf and zypper repository (dist/rpm/), the buildinfo and
# the sums among them.  Signed are SHA256SUMS and the source release
# (detached, FILE.asc), the apt repository's Release (InRelease,
# clear-signed, and Release.gpg) and the rpm repository's repomd.xml
# (repomd.xml.asc, detached), after the sums, which do not list them.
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
# PACKAGE provides, is missing.  The build's own tools are dpkg-buildpackage's
# and the presets' to ask for; these are the release command's.
function(tool name package)
  find_program(found_${name} ${name})
  if(NOT found_${name})
    refuse("${name} is needed (Debian package ${package})")
  endif()
endfunction()
tool(git git)
tool(dpkg-parsechangelog dpkg-dev)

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
  ssw_apt_address("${sources}" host rpm_url)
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

# 4. Every release file from the commit, each step in a cleared environment
# (cmake/release-files.cmake): the files, the buildinfo, the sums.
file(REMOVE_RECURSE ${dist} ${build})
set(signer "")
if(NOT key STREQUAL "")
  set(signer -DSIGNER=${fingerprint})
endif()
ssw_run(${CMAKE_COMMAND} -DGIT=${src} -DCOMMIT=${commit} -DWORK=${build} -DOUT=${dist}
  -DEPOCH=${epoch} ${signer} -P ${src}/cmake/release-files.cmake)

# 5. The signatures: the apt repository's Release, clear-signed and
# detached, the rpm repository's repomd.xml, SHA256SUMS and the source
# release.
if(NOT key STREQUAL "")
  set(sign gpg --batch --yes --local-user ${fingerprint} --armor)
  file(GLOB release_file ${dist}/apt/dists/*/Release)
  get_filename_component(suite ${release_file} DIRECTORY)
  ssw_run(${sign} --clearsign --output ${suite}/InRelease ${release_file})
  ssw_run(${sign} --detach-sign --output ${release_file}.gpg ${release_file})
  set(repomd ${dist}/rpm/repodata/repomd.xml)
  ssw_run(${sign} --detach-sign --output ${repomd}.asc ${repomd})
  foreach(file SHA256SUMS ${name}.tar.gz)
    ssw_run(${sign} --detach-sign --output ${dist}/${file}.asc ${dist}/${file})
  endforeach()
endif()

file(GLOB released RELATIVE ${dist} ${dist}/*)
list(JOIN released "\n  " released)
message(STATUS "release ${version} of ${commit}, in ${dist}:\n  ${released}")
