# Checks downloaded release files against the maintainers' public key and
# the clone of the repository it runs from, which is trusted.  Nothing of the
# download is run, unpacked or believed before it has shown itself to be
# what the clone builds:
#   1. the clone must be clean, at the tag vVERSION of its own version,
#      signed (git verify-tag) as the .asc files below must be;
#   2. each file used is copied once into the work folder, a regular file of
#      at most 64 MiB (an .asc 64 KiB), and only the copies are read;
#   3. SHA256SUMS.asc, the source release's .asc and the apt repository's
#      Release.gpg must each be one armoured detached signature, good as
#      gpg's status lines say, by a primary key of the key file, neither
#      revoked nor expired, its hash not MD5, SHA-1 or RIPEMD-160; so must
#      its InRelease, whose signed text must be its Release; and every sum
#      must hold, of files at the top or under apt/;
#   4. the buildinfo must be well-formed and name the clone's version and
#      commit: an older release, however well signed, is refused;
#   5. the source release is made again from the clone at the buildinfo's
#      time and must equal the download's byte for byte, then every other
#      file is built from it (cmake/release-files.cmake) and compared; the
#      rebuild makes no file that SHA256SUMS leaves out.
# Every gpg, gpgv and git call has a time limit; gpg starts no agent.
#
# usage: cmake -P CLONE/cmake/verify.cmake DIR PUBLIC-KEY-FILE  (key armoured or not)
#   SSW_VERIFY_WORK: a folder to keep the work in, which must not exist; by
#   default a temporary one, removed unless a rebuild fails or differs.
# One line per step and file; the last says what holds, or why not.
cmake_minimum_required(VERSION 3.25)
get_filename_component(clone "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
include(${clone}/cmake/release-files.cmake)
set(limit 67108864)
set(seconds 5)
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
get_filename_component(dir "${CMAKE_ARGV3}" ABSOLUTE)
get_filename_component(key "${CMAKE_ARGV4}" ABSOLUTE)
if(DEFINED ENV{SSW_VERIFY_WORK})
  get_filename_component(kept "$ENV{SSW_VERIFY_WORK}" ABSOLUTE)
  if(EXISTS "${kept}" OR IS_SYMLINK "${kept}")
    fail("SSW_VERIFY_WORK=${kept} exists. Give a folder that does not")
  endif()
  set(work ${kept})
  set(keep ON)
else()
  execute_process(COMMAND mktemp -d -t square-sum-windows-verify.XXXXXX
    OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("cannot make a temporary folder")
  endif()
endif()
set(copies ${work}/download)
set(gnupg ${work}/gnupg)
file(MAKE_DIRECTORY ${copies} ${gnupg})
file(CHMOD ${work} ${gnupg} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE ${gnupg}/gpg.conf "batch\nno-autostart\n")
set(ENV{GNUPGHOME} ${gnupg})
message(STATUS "verify: ${dir}, from the clone ${clone}, working in ${work}")

# take(PATH NAME LIMIT): copies PATH to ${copies}/NAME, refusing anything but
# a regular file of at most LIMIT bytes.  stat does not follow a link; dd
# reads at most one block past the limit, does not follow a link either,
# and does not wait on a FIFO put there after stat looked.
macro(take path name limit)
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

# signed(WHAT COMMAND...): the gpg status lines COMMAND prints must show, within
# the time limit, one good signature of WHAT by a primary key of the key
# file, made with a hash still safe.  gpg's exit status passes a revoked or
# expired key, so the lines decide; some (notations, policies) may stand
# between GOODSIG and VALIDSIG, whose 8th field is the hash, 10th the key.
set(weak "" MD5 SHA-1 RIPEMD-160)
set(status_BADSIG "a bad signature: what it signs is not what was signed")
set(status_ERRSIG "the signature cannot be checked")
set(status_REVKEYSIG "signed by a revoked key")
set(status_EXPKEYSIG "signed by an expired key")
set(status_EXPSIG "the signature has expired")
macro(signed what)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE out
    TIMEOUT ${seconds} RESULT_VARIABLE status)
  string(REGEX MATCHALL "\\[GNUPG:\\] NEWSIG" count "${out}")
  list(LENGTH count count)
  string(REGEX MATCH "\\[GNUPG:\\] GOODSIG .*\\[GNUPG:\\] VALIDSIG [0-9A-F]+ [^ ]+ [0-9]+ [0-9]+ [0-9]+ [0-9]+ [0-9]+ ([0-9]+) [0-9a-f]+ ([0-9A-F]+)"
    valid "${out}")
  set(hash "${CMAKE_MATCH_1}")
  set(signer "${CMAKE_MATCH_2}")
  set(why "")
  if(status MATCHES "timeout")
    set(why "${ARGV1} did not finish checking it within ${seconds} s")
  elseif(count EQUAL 0)
    set(why "it carries no signature")
  elseif(NOT count EQUAL 1)
    set(why "it holds ${count} signatures, not one")
  elseif(out MATCHES "\\[GNUPG:\\] ERRSIG ([0-9A-F]+) [0-9]+ [0-9]+ [0-9a-f]+ [0-9]+ 9")
    set(why "signed by key ${CMAKE_MATCH_1}, which is not in ${key}")
  elseif(out MATCHES "\\[GNUPG:\\] (BADSIG|ERRSIG|REVKEYSIG|EXPKEYSIG|EXPSIG) ")
    set(why "${status_${CMAKE_MATCH_1}}")
  elseif(valid STREQUAL "")
    set(why "not a good signature")
  elseif(hash MATCHES "^[123]$")
    list(GET weak ${hash} algorithm)
    set(why "made with ${algorithm}, a hash no longer safe for signatures")
  elseif(NOT signer IN_LIST primaries)
    set(why "signed by ${signer}, not a primary key of ${key}")
  endif()
  if(why)
    fail("${what}: refused, ${why}")
  endif()
  message(STATUS "${what}: good signature by ${signer}")
endmacro()

# detached(FILE SIGNATURE): ${copies}/SIGNATURE must be an armoured detached
# signature of ${copies}/FILE, good as signed() says.
set(gpgv gpgv --homedir ${gnupg} --keyring ${work}/keyring.gpg --status-fd 1)
macro(detached file signature)
  file(READ ${copies}/${signature} armour LIMIT 64)
  if(armour MATCHES "^-----BEGIN PGP SIGNED MESSAGE-----")
    fail("${signature}: refused, a clear-signed message, not a detached signature")
  elseif(armour MATCHES "^-----BEGIN PGP MESSAGE-----")
    fail("${signature}: refused, an inline-signed message, not a detached signature")
  elseif(NOT armour MATCHES "^-----BEGIN PGP SIGNATURE-----\r?\n")
    fail("${signature}: refused, not an armoured detached signature")
  endif()
  signed(${signature} ${gpgv} ${copies}/${signature} ${copies}/${file})
endmacro()

# 1. The key, then the clone and its signed tag.
take("${key}" PUBLIC-KEY-FILE ${limit})
execute_process(COMMAND gpg --quiet --import ${copies}/PUBLIC-KEY-FILE
  RESULT_VARIABLE status ERROR_QUIET TIMEOUT ${seconds})
execute_process(COMMAND gpg --with-colons --list-keys
  OUTPUT_VARIABLE keys ERROR_QUIET TIMEOUT ${seconds})
string(REGEX MATCHALL "\npub:[^\n]*\nfpr:::::::::[0-9A-F]+:" primaries "\n${keys}")
string(REGEX REPLACE "\npub:[^\n]*\nfpr:::::::::([0-9A-F]+):" "\\1" primaries "${primaries}")
if(NOT status EQUAL 0 OR NOT primaries)
  fail("${key}: not an OpenPGP public key")
endif()
execute_process(COMMAND gpg --export --output ${work}/keyring.gpg TIMEOUT ${seconds})

set(git git --no-optional-locks -C ${clone})
execute_process(COMMAND ${git} status --porcelain RESULT_VARIABLE status
  OUTPUT_VARIABLE dirty OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE why TIMEOUT ${seconds})
if(NOT status EQUAL 0)
  string(REGEX REPLACE "\n.*" "" why "${why}")
  fail("${clone}: git cannot read it (${why}). verify runs from a clone of the repository, "
    "checked out at the release's tag (README.md, \"Checking a download\")")
elseif(NOT dirty STREQUAL "")
  string(REGEX REPLACE "\n(.)" ", \\1" dirty "${dirty}")
  fail("${clone}: the clone has changes (${dirty}), and verify runs from a clean clone")
endif()
ssw_version(${clone}/CMakeLists.txt version)
set(tag v${version})
# The tag's type and commit: "tag COMMIT" if annotated, "commit" if not.
execute_process(COMMAND ${git} for-each-ref "--format=%(objecttype) %(*objectname)" refs/tags/${tag}
  OUTPUT_VARIABLE tagged OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET TIMEOUT ${seconds})
execute_process(COMMAND ${git} rev-parse HEAD
  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET TIMEOUT ${seconds})
if(tagged STREQUAL "")
  fail("${clone}: no tag ${tag}, the tag of its version ${version}. Fetch the tags "
    "(git fetch --tags) and check out the release's: git checkout vX.Y.Z")
elseif(tagged STREQUAL "commit")
  fail("the tag ${tag}: refused, a lightweight tag, which carries no signature")
elseif(NOT tagged STREQUAL "tag ${head}")
  fail("${clone}: HEAD is ${head}, not the tag ${tag}. Check out the release's tag: "
    "git checkout vX.Y.Z")
endif()
signed("the tag ${tag}" ${git} -c gpg.format=openpgp -c gpg.program=gpg -c gpg.openpgp.program=gpg
  verify-tag --raw ${tag})
set(tag_signer ${signer})

# 2 and 3. The sums and their signature, then every file listed.
file(GLOB buildinfo RELATIVE "${dir}" "${dir}/square-sum-windows-*.buildinfo")
if(NOT buildinfo MATCHES "^square-sum-windows-([0-9]+\\.[0-9]+\\.[0-9]+)\\.buildinfo$")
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
signed(${inrelease} ${gpgv} --output ${work}/InRelease.text ${copies}/${inrelease})
file(SHA256 ${work}/InRelease.text text)
file(SHA256 ${copies}/${release} got)
if(NOT text STREQUAL got)
  fail("${inrelease}: refused, the text it signs is not ${release}")
endif()

# 4. The buildinfo: every line one of these, each field once, for the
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

# 5. The rebuild from the clone, the source release first, then the rest.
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
    -DOUT=${work}/rebuilt -DEPOCH=${Source-Date-Epoch} -DPARTS=${parts}
    -P ${clone}/cmake/release-files.cmake OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
  file(APPEND ${work}/rebuild.log "${log}")
  if(NOT status EQUAL 0)
    set(keep ON)
    fail("the rebuild of ${parts} failed: its log is ${work}/rebuild.log")
  endif()
  set(failed "")
  if(pass STREQUAL "rest")
    file(GLOB_RECURSE made RELATIVE ${work}/rebuilt ${work}/rebuilt/*)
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
        "diffoscope ${dir}/${file} ${work}/rebuilt/${file}")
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
message("verify: square-sum-windows-${version} holds: the tag ${tag}, signed by ${tag_signer}, builds every file "
  "of the download byte for byte")
