# Checks downloaded release files against the maintainers' public key and
# the clone of the repository it runs from, which is trusted.  Nothing of the
# download is run, unpacked or believed before it has shown itself to be
# what the clone builds:
#   1. the key file must hold exactly one primary key, the project's; every
#      signature below must be by it;
#   2. the clone must be clean, at the annotated tag refs/tags/vVERSION of
#      its own version, whose object names that tag, the commit at HEAD, and
#      carries a good signature;
#   3. each file used is copied once into the work folder, a regular file of
#      at most 64 MiB (an .asc 64 KiB) reached through folders, not links,
#      and only the copies are read;
#   4. SHA256SUMS.asc, the source release's .asc and the apt repository's
#      Release.gpg must each be one armoured detached signature, good as
#      cmake/signature.cmake judges it (gpgv's exit status and its status
#      channel, never its log); so must its InRelease, whose signed text
#      must be its Release; every sum must hold, of files at the top or
#      under apt/; a FILE.sha256 must be SHA256SUMS's line for FILE; every
#      other file in DIR is named as not checked;
#   5. the buildinfo must be well-formed and name the clone's version and
#      commit: an older release, however well signed, is refused;
#   6. the source release is made again from the clone at the buildinfo's
#      time and must equal the download's byte for byte, then every other
#      file is built from it (cmake/release-files.cmake) and compared; the
#      rebuild makes no file that SHA256SUMS leaves out.
# Every gpg, gpgv and git call has a time limit; gpg starts no agent.  A
# tool that is missing is named before anything is read.
#
# usage: cmake -P CLONE/cmake/verify.cmake DIR PUBLIC-KEY-FILE  (key armoured or not)
#   SSW_VERIFY_WORK: a folder to keep the work in, which must not exist (it
#   is made by one mkdir, which fails if anything is there); by default a
#   temporary one, removed unless a rebuild fails or differs.
# One line per step and file; the last says what holds, or why not.
cmake_minimum_required(VERSION 3.25)
get_filename_component(clone "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
include(${clone}/cmake/release-files.cmake)
include(${clone}/cmake/signature.cmake)
set(limit 67108864)
set(seconds ${ssw_signature_seconds})
set(most_67108864 "64 MiB")
set(most_65536 "64 KiB")

# fail(MESSAGE...): ends the run with a non-zero status, the reason as its
# last line, after CMake's own report of the error.  A macro, used only at
# the script's top level and in the macros below, so that return() ends it.
macro(fail)
  string(CONCAT reason ${ARGN})
  if(keep)
    string(APPEND reason " (the work is kept in ${work})")
  elseif(work)
    file(REMOVE_RECURSE ${work})
  endif()
  message(SEND_ERROR "verify refused; the reason follows")
  message(NOTICE "verify: ${reason}")
  return()
endmacro()

if(NOT CMAKE_ARGC EQUAL 5)
  fail("a public key is required: cmake -P cmake/verify.cmake DIR PUBLIC-KEY-FILE, with the "
    "maintainers' key (README.md, \"Checking a download\"). To check only that the files "
    "arrived whole, without knowing who made them, run: sha256sum -c SHA256SUMS")
endif()
foreach(tool gpg:gnupg gpgv:gpgv git:git dd:coreutils stat:coreutils mktemp:coreutils
    mkdir:coreutils find:findutils grep:grep)
  string(REGEX MATCH "^[^:]+" name ${tool})
  find_program(found_${name} ${name} NO_CACHE)
  if(NOT found_${name})
    string(REGEX REPLACE "^[^:]+:" "" package ${tool})
    fail("${name} is needed and is not on PATH (Debian package ${package})")
  endif()
endforeach()
get_filename_component(dir "${CMAKE_ARGV3}" ABSOLUTE)
get_filename_component(key "${CMAKE_ARGV4}" ABSOLUTE)
if(DEFINED ENV{SSW_VERIFY_WORK})
  get_filename_component(kept "$ENV{SSW_VERIFY_WORK}" ABSOLUTE)
  execute_process(COMMAND mkdir -m 0700 -- "${kept}" RESULT_VARIABLE status ERROR_VARIABLE why)
  if(NOT status EQUAL 0)
    string(REGEX REPLACE ".*: |\n" "" why "${why}")
    fail("SSW_VERIFY_WORK=${kept}: cannot make it (${why}). Give a folder that does not exist")
  endif()
  set(work ${kept})
  set(keep ON)
else()
  execute_process(COMMAND mktemp -d -t square-sum-windows-verify.XXXXXX
    OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("cannot make a temporary folder")
  endif()
  # mktemp answers relative to a relative TMPDIR; every later step needs
  # the folder whatever the folder it runs in.
  get_filename_component(work "${work}" ABSOLUTE)
endif()
set(copies ${work}/download)
set(gnupg ${work}/gnupg)
file(MAKE_DIRECTORY ${copies} ${gnupg})
file(CHMOD ${work} ${gnupg} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE ${gnupg}/gpg.conf "batch\nno-autostart\n")
set(ENV{GNUPGHOME} ${gnupg})
message(STATUS "verify: ${dir}, from the clone ${clone}, working in ${work}")

# run(WHAT COMMAND...): runs COMMAND within the time limit, its standard
# output in out, its standard error in err, its exit status in status;
# a command that outlasts the limit ends the run, named.
macro(run what)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err
    TIMEOUT ${seconds} RESULT_VARIABLE status)
  if(status MATCHES "timeout")
    list(JOIN ARGN " " command)
    fail("${what}: \"${command}\" did not finish within ${seconds} s")
  endif()
endmacro()

# take(PATH NAME LIMIT): copies PATH to ${copies}/NAME, refusing anything but
# a regular file of at most LIMIT bytes, reached from DIR through folders
# alone: a link in place of any of NAME's folders is refused too.  stat does
# not follow a link; dd reads at most one block past the limit, does not
# follow a link either, and does not wait on a FIFO put there after stat
# looked.
macro(take path name limit)
  string(REGEX MATCHALL "[^/]+/" folders "${name}")
  set(folder "")
  foreach(part IN LISTS folders)
    string(REGEX REPLACE "/$" "" part "${part}")
    string(APPEND folder "${part}")
    execute_process(COMMAND env LC_ALL=C stat --format=%F -- "${dir}/${folder}"
      OUTPUT_VARIABLE kind ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT kind STREQUAL "directory" AND NOT kind STREQUAL "")
      fail("${name}: refused, ${folder} is a ${kind}, not a folder")
    endif()
    string(APPEND folder "/")
  endforeach()
  execute_process(COMMAND env LC_ALL=C stat --format=%F -- "${path}" RESULT_VARIABLE status
    OUTPUT_VARIABLE kind ERROR_VARIABLE why OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0 AND NOT kind MATCHES "^regular (empty )?file$")
    fail("${name}: refused, a ${kind}, not a regular file")
  elseif(status EQUAL 0)
    get_filename_component(parent ${copies}/${name} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    math(EXPR blocks "${limit} / 1024 + 1")
    execute_process(COMMAND dd "if=${path}" of=${copies}/${name} bs=1024 count=${blocks}
      iflag=fullblock,nofollow,nonblock status=none RESULT_VARIABLE status ERROR_VARIABLE why)
  endif()
  string(REGEX REPLACE ".*: |\n" "" why "${why}")
  if(NOT status EQUAL 0)
    fail("${name}: cannot read ${path}: ${why}")
  endif()
  file(SIZE ${copies}/${name} size)
  if(size GREATER ${limit})
    fail("${name}: refused, more than ${most_${limit}}")
  endif()
endmacro()

# files(VAR FOLDER): VAR is every file under FOLDER, but folders, relative
# to it; a link is a file here, and find does not follow it.  find names
# them without reading a name as a pattern.
macro(files var folder)
  execute_process(COMMAND find -P "${folder}" -mindepth 1 ! -type d -printf "%P\\n"
    OUTPUT_VARIABLE ${var} RESULT_VARIABLE status ERROR_VARIABLE why)
  if(NOT status EQUAL 0)
    fail("${folder}: cannot list it: ${why}")
  endif()
  string(REPLACE ";" "\\;" ${var} "${${var}}")
  string(REGEX REPLACE "\n$" "" ${var} "${${var}}")
  string(REPLACE "\n" ";" ${var} "${${var}}")
endmacro()

# signed(WHAT SIGNATURE DATA [OUTPUT FILE]): SIGNATURE must be a good
# signature of DATA by the key file's one key, as ssw_signature() judges it
# (cmake/signature.cmake).
macro(signed what)
  ssw_signature(why ${work}/keyring.gpg ${fingerprint} ${ARGN})
  if(why MATCHES "which is not in the key file$")
    string(APPEND why " ${key}")
  endif()
  if(why)
    fail("${what}: refused, ${why}")
  endif()
  message(STATUS "${what}: good signature by ${fingerprint}")
endmacro()

# detached(FILE SIGNATURE): ${copies}/SIGNATURE must be an armoured detached
# signature of ${copies}/FILE, good as signed() says.
macro(detached file signature)
  file(READ ${copies}/${signature} armour LIMIT 64)
  if(armour MATCHES "^-----BEGIN PGP SIGNED MESSAGE-----")
    fail("${signature}: refused, a clear-signed message, not a detached signature")
  elseif(armour MATCHES "^-----BEGIN PGP MESSAGE-----")
    fail("${signature}: refused, an inline-signed message, not a detached signature")
  elseif(NOT armour MATCHES "^-----BEGIN PGP SIGNATURE-----\r?\n")
    fail("${signature}: refused, not an armoured detached signature")
  endif()
  signed(${signature} ${copies}/${signature} ${copies}/${file})
endmacro()

# 1. The key: one primary key, whose fingerprint every signature must name.
take("${key}" PUBLIC-KEY-FILE ${limit})
run("${key}" gpg --with-colons --import-options show-only --import ${copies}/PUBLIC-KEY-FILE)
string(REGEX MATCHALL "(^|\n)pub:[^\n]*\nfpr:::::::::[0-9A-F]+:" primaries "${out}")
string(REGEX REPLACE "(^|\n)pub:[^\n]*\nfpr:::::::::([0-9A-F]+):" "\\2" primaries "${primaries}")
list(LENGTH primaries count)
if(count EQUAL 0)
  fail("${key}: not an OpenPGP public key")
elseif(NOT count EQUAL 1)
  list(JOIN primaries ", " text)
  fail("${key}: refused, it holds ${count} primary keys (${text}), and verify trusts one: the "
    "project's, whose fingerprint you have compared")
endif()
set(fingerprint ${primaries})
run("${key}" gpg --quiet --import ${copies}/PUBLIC-KEY-FILE)
if(NOT status EQUAL 0)
  fail("${key}: gpg cannot import it: ${err}")
endif()
run("${key}" gpg --export --output ${work}/keyring.gpg ${fingerprint})
message(STATUS "verify: the key ${fingerprint}")

# 2. The clone, and its tag by the same check as the files: the tag object
# is the signed text followed by its armoured signature.
set(git git --no-optional-locks -C ${clone})
run(${clone} ${git} status --porcelain)
if(NOT status EQUAL 0)
  string(REGEX REPLACE "\n.*" "" err "${err}")
  fail("${clone}: git cannot read it (exit status ${status}: ${err}). verify runs from a "
    "clone of the repository, checked out at the release's tag (README.md, \"Checking a "
    "download\")")
elseif(NOT out STREQUAL "")
  string(REGEX REPLACE "\n$" "" dirty "${out}")
  string(REGEX REPLACE "\n(.)" ", \\1" dirty "${dirty}")
  fail("${clone}: the clone has changes (${dirty}), and verify runs from a clean clone")
endif()
ssw_version(${clone}/CMakeLists.txt version)
set(tag v${version})
set(ref refs/tags/${tag})
run(${clone} ${git} rev-parse --verify HEAD^{commit})
string(STRIP "${out}" head)
run(${clone} ${git} cat-file -t ${ref})
string(STRIP "${out}" type)
if(NOT status EQUAL 0)
  fail("${clone}: no tag ${tag}, the tag of its version ${version}. Fetch the tags "
    "(git fetch --tags) and check out the release's: git checkout vX.Y.Z")
elseif(type STREQUAL "commit")
  fail("the tag ${tag}: refused, a lightweight tag, which carries no signature")
elseif(NOT type STREQUAL "tag")
  fail("the tag ${tag}: refused, a ${type}, not a tag")
endif()
run(${clone} ${git} cat-file -s ${ref})
string(STRIP "${out}" size)
if(size GREATER 65536)
  fail("the tag ${tag}: refused, more than ${most_65536}")
endif()
execute_process(COMMAND ${git} cat-file tag ${ref} OUTPUT_FILE ${work}/tag
  TIMEOUT ${seconds} RESULT_VARIABLE status)
if(status MATCHES "timeout")
  fail("${clone}: \"git cat-file tag ${ref}\" did not finish within ${seconds} s")
endif()
# The signature starts at the last line that opens one, as git reads it.
execute_process(COMMAND grep -a -b -x -F -e "-----BEGIN PGP SIGNATURE-----" ${work}/tag
  OUTPUT_VARIABLE starts)
string(REGEX MATCHALL "[0-9]+:" starts "${starts}")
if(NOT status EQUAL 0 OR NOT starts)
  fail("the tag ${tag}: refused, it carries no signature")
endif()
list(POP_BACK starts start)
string(REPLACE ":" "" start "${start}")
math(EXPR from "${start} + 1")
execute_process(COMMAND head -c ${start} ${work}/tag OUTPUT_FILE ${work}/tag.text)
execute_process(COMMAND tail -c +${from} ${work}/tag OUTPUT_FILE ${work}/tag.asc)
file(READ ${work}/tag.text text LIMIT 4096)
if(NOT text MATCHES "^object ([0-9a-f]+)\ntype ([a-z]+)\ntag ([^\n]*)\n")
  fail("the tag ${tag}: refused, not a tag object")
elseif(NOT CMAKE_MATCH_3 STREQUAL tag)
  fail("the tag ${tag}: refused, its object is the tag ${CMAKE_MATCH_3}")
elseif(NOT CMAKE_MATCH_2 STREQUAL "commit" OR NOT CMAKE_MATCH_1 STREQUAL head)
  fail("${clone}: HEAD is ${head}, not the tag ${tag}. Check out the release's tag: "
    "git checkout vX.Y.Z")
endif()
signed("the tag ${tag}" ${work}/tag.asc ${work}/tag.text)

# 3 and 4. The files of DIR, the sums and their signature, then every file
# listed.
files(present "${dir}")
set(buildinfo ${present})
list(FILTER buildinfo INCLUDE REGEX "^square-sum-windows-[0-9]+\\.[0-9]+\\.[0-9]+\\.buildinfo$")
list(LENGTH buildinfo count)
if(NOT count EQUAL 1 OR NOT buildinfo MATCHES "^square-sum-windows-([0-9]+\\.[0-9]+\\.[0-9]+)\\.buildinfo$")
  fail("${dir} does not hold one square-sum-windows-X.Y.Z.buildinfo")
endif()
set(theirs ${CMAKE_MATCH_1})
take("${dir}/SHA256SUMS" SHA256SUMS ${limit})
take("${dir}/SHA256SUMS.asc" SHA256SUMS.asc 65536)
detached(SHA256SUMS SHA256SUMS.asc)
string(REPEAT "[0-9a-f]" 64 sum)
set(part "[A-Za-z0-9][A-Za-z0-9._+~-]*")
file(STRINGS ${copies}/SHA256SUMS sums)
set(listed "")
foreach(line IN LISTS sums)
  string(REGEX MATCH "^(${sum})  (${part}|apt(/${part})+)$" file "${line}")
  set(want "${CMAKE_MATCH_1}")
  set(file "${CMAKE_MATCH_2}")
  if(file STREQUAL "" OR file MATCHES "^(SHA256SUMS|PUBLIC-KEY-FILE)$|\\.asc$" OR file IN_LIST listed)
    fail("SHA256SUMS: refused, not a line \"SUM  FILE\" of a release file or apt/FILE: ${line}")
  endif()
  take("${dir}/${file}" ${file} ${limit})
  file(SHA256 ${copies}/${file} got)
  if(NOT got STREQUAL want)
    fail("SHA256SUMS: refused, the sum of ${file} does not hold")
  endif()
  list(APPEND listed ${file})
endforeach()
set(source square-sum-windows-${theirs}.tar.gz)
set(release apt/dists/stable/Release)
set(inrelease apt/dists/stable/InRelease)
foreach(file ${buildinfo} ${source} ${release} ${release}.gpg ${inrelease})
  if(NOT file IN_LIST listed)
    fail("SHA256SUMS: refused, it does not list ${file}")
  endif()
endforeach()
list(JOIN listed ", " text)
message(STATUS "SHA256SUMS: the sums hold for ${text}")
take("${dir}/${source}.asc" ${source}.asc 65536)
detached(${source} ${source}.asc)
# The apt repository's Release, signed twice: Release.gpg beside it, and
# InRelease, whose signed text must be the Release itself.
detached(${release} ${release}.gpg)
signed(${inrelease} ${copies}/${inrelease} - OUTPUT ${work}/InRelease.text)
file(SHA256 ${work}/InRelease.text text)
file(SHA256 ${copies}/${release} got)
if(NOT text STREQUAL got)
  fail("${inrelease}: refused, the text it signs is not ${release}")
endif()
# A FILE.sha256 beside a release file must be SHA256SUMS's line for it;
# every other file in DIR is named, as one this command does not check.
set(checked SHA256SUMS SHA256SUMS.asc ${source}.asc ${listed})
foreach(file IN LISTS present)
  if(file IN_LIST checked)
    continue()
  elseif(file MATCHES "^(.+)\\.sha256$" AND CMAKE_MATCH_1 IN_LIST listed)
    set(of ${CMAKE_MATCH_1})
    take("${dir}/${file}" ${file} 65536)
    file(SHA256 ${copies}/${of} want)
    string(SHA256 want "${want}  ${of}\n")
    file(SHA256 ${copies}/${file} got)
    if(NOT got STREQUAL want)
      fail("${file}: refused, it is not the line of SHA256SUMS for ${of}")
    endif()
  else()
    message("${file}: not checked: SHA256SUMS does not list it")
  endif()
endforeach()

# 5. The buildinfo: every line one of these, each field once, for the
# clone's version and commit.
string(REPEAT "[0-9a-f]" 40 commit)
set(debian_version "([0-9]+:)?[0-9][A-Za-z0-9.+~]*(-[A-Za-z0-9.+~-]*[A-Za-z0-9.+~])?")
set(forms "Format: square-sum-windows-buildinfo 1" "Version: ${theirs}" "Commit: ${commit}"
  "Source: ${source}" "Source-SHA256: ${sum}" "Source-Date-Epoch: [0-9]{1,12}"
  "Signed: [A-Za-z0-9 ,.()=_-]*" "Build-Command: [A-Za-z0-9 ./_-]*" "Installed-Build-Depends:"
  " [a-z0-9][a-z0-9+.-]+(:[a-z0-9][a-z0-9-]*)? \\(= ${debian_version}\\),?")
list(JOIN forms "|" pattern)
execute_process(COMMAND env LC_ALL=C grep -n -a -v -m1 -E "^(${pattern})$" ${copies}/${buildinfo}
  OUTPUT_VARIABLE bad RESULT_VARIABLE status)
if(NOT status EQUAL 1)
  string(REGEX REPLACE ":.*" "" bad "${bad}")
  fail("${buildinfo}:${bad}: refused, a line that is not a buildinfo field")
endif()
file(READ ${copies}/${buildinfo} info)
foreach(field Format Version Commit Source Source-SHA256 Source-Date-Epoch Installed-Build-Depends)
  string(REGEX MATCHALL "(^|\n)${field}:[^\n]*" found "${info}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    fail("${buildinfo}: refused, it has ${count} ${field} fields, not one")
  endif()
  string(REGEX REPLACE "^\n?${field}: ?" "" ${field} "${found}")
endforeach()
file(SHA256 ${copies}/${source} got)
if(NOT Source-SHA256 STREQUAL got)
  fail("${buildinfo}: refused, its Source-SHA256 is not the sum of ${source}")
elseif(NOT theirs STREQUAL version OR NOT Commit STREQUAL head)
  fail("the download is release ${theirs} of commit ${Commit}, the clone is at ${tag}, "
    "commit ${head}. To check that release, check out its tag: git checkout v${theirs}")
endif()

# 6. The rebuild from the clone, the source release first, then the rest.
# A file that differs keeps the work, which holds the rebuilt copy.
set(files_source ${source})
set(files_rest ${listed})
list(REMOVE_ITEM files_rest ${source} ${buildinfo} ${release}.gpg ${inrelease})
set(parts_source source)
set(parts_rest ${ssw_release_parts})
list(REMOVE_ITEM parts_rest source)
list(JOIN parts_rest "," parts_rest)
foreach(pass source rest)
  set(parts ${parts_${pass}})
  message(STATUS "verify: building ${parts} from ${tag} (log: ${work}/rebuild.log)")
  execute_process(COMMAND ${CMAKE_COMMAND} -DGIT=${clone} -DCOMMIT=${head} -DWORK=${work}/build
    -DOUT=${work}/rebuilt -DEPOCH=${Source-Date-Epoch} -DPARTS=${parts} -DSIGNER=${fingerprint}
    -P ${clone}/cmake/release-files.cmake OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
  file(APPEND ${work}/rebuild.log "${log}")
  if(NOT status EQUAL 0)
    set(keep ON)
    fail("the rebuild of ${parts} failed: its log is ${work}/rebuild.log")
  endif()
  set(failed "")
  if(pass STREQUAL "rest")
    files(made ${work}/rebuilt)
    list(REMOVE_ITEM made ${listed})
    foreach(file IN LISTS made)
      message("${file}: made by the rebuild, but not in SHA256SUMS")
      list(APPEND failed ${file})
    endforeach()
  endif()
  foreach(file IN LISTS files_${pass})
    file(SHA256 ${copies}/${file} one)
    set(two none)
    if(EXISTS ${work}/rebuilt/${file})
      file(SHA256 ${work}/rebuilt/${file} two)
    endif()
    if(one STREQUAL two)
      message("${file}: rebuilt, identical")
    else()
      message("${file}: DIFFERS from its rebuild, ${work}/rebuilt/${file}. See how: "
        "diffoscope ${copies}/${file} ${work}/rebuilt/${file} (diffoscope unpacks what it "
        "is given and hands it to many other programs: the downloaded copy is untrusted, so "
        "run it as an unprivileged user or in a throwaway container)")
      list(APPEND failed ${file})
    endif()
  endforeach()
  if(failed)
    # The Debian packages installed here at another version than the buildinfo's.
    string(REGEX MATCHALL "\n [^ ]+ \\(= [^)]+\\)" depends "${info}")
    foreach(depend IN LISTS depends)
      string(REGEX MATCH "([^ \n]+) \\(= ([^)]+)\\)" depend "${depend}")
      execute_process(COMMAND dpkg-query --show --showformat=\${Version} -- ${CMAKE_MATCH_1}
        OUTPUT_VARIABLE here ERROR_QUIET)
      if(NOT here STREQUAL CMAKE_MATCH_2)
        message("    ${CMAKE_MATCH_1}: released with ${CMAKE_MATCH_2}, here ${here}")
      endif()
    endforeach()
    set(keep ON)
    list(JOIN failed ", " failed)
    fail("the rebuild differs: ${failed}")
  endif()
endforeach()
if(NOT keep)
  file(REMOVE_RECURSE ${work})
endif()
list(LENGTH listed count)
message("verify: square-sum-windows-${version} holds: the tag ${tag} and SHA256SUMS are signed by "
  "${fingerprint}, and the tag's commit builds each of the ${count} files SHA256SUMS lists, "
  "byte for byte")
