# Checks downloaded release files against the maintainers' public key and
# the clone of the repository it runs from, which is trusted; nothing of the
# download is run, unpacked or believed before it has shown itself to be
# what the clone builds:
#   1. the clone must be clean and at the tag vVERSION of its own version,
#      signed (git verify-tag) as the .asc files below must be;
#   2. each file used is copied once into the work folder, a regular file
#      (no link, FIFO or device) of at most 64 MiB, an .asc of at most 64 KiB;
#      only the copies are read;
#   3. SHA256SUMS.asc and the source release's .asc must each be one armoured
#      detached signature, good as gpg's status lines say, by a primary key
#      of the key file, neither revoked nor expired, its hash not MD5, SHA-1
#      or RIPEMD-160; then every sum must hold;
#   4. the buildinfo must be well-formed and name the clone's version and
#      commit: an older release, however well signed, is refused;
#   5. the source release is made again from the clone at the buildinfo's
#      time and must equal the download's byte for byte; then every other
#      file is built from it (cmake/release-files.cmake) and compared.
# Every gpg, gpgv and git call has a time limit; gpg starts no agent.
#
# usage: cmake -P CLONE/cmake/verify.cmake DIR PUBLIC-KEY-FILE  (key armoured or not)
#   SSW_VERIFY_WORK names a folder, which must not exist, to keep the work
#   in; by default it is a temporary one, removed at the end unless a file
#   differs from its rebuild or the rebuild fails.  One line per step and
#   file; the last says what holds, or why not, and where the work is kept.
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
  execute_process(COMMAND env LC_ALL=C stat --format=%F/%s -- "${path}" RESULT_VARIABLE status
    OUTPUT_VARIABLE kind ERROR_VARIABLE why OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE ".*: |\n" "" why "${why}")
  if(why STREQUAL "No such file or directory")
    fail("${name}: not found (${path})")
  elseif(NOT status EQUAL 0)
    fail("${name}: cannot read ${path}: ${why}")
  elseif(NOT kind MATCHES "^regular (empty )?file/([0-9]+)$")
    string(REGEX REPLACE "/[^/]*$" "" kind "${kind}")
    fail("${name}: refused, a ${kind}, not a regular file")
  elseif(CMAKE_MATCH_2 GREATER ${limit})
    fail("${name}: refused, more than ${most_${limit}}")
  endif()
  math(EXPR blocks "${limit} / 1024 + 1")
  execute_process(COMMAND dd "if=${path}" of=${copies}/${name} bs=1024 count=${blocks}
    iflag=fullblock,nofollow,nonblock status=none RESULT_VARIABLE status ERROR_VARIABLE why)
  string(REGEX REPLACE ".*: |\n" "" why "${why}")
  if(NOT status EQUAL 0)
    fail("${name}: cannot read ${path}: ${why}")
  endif()
  file(SIZE ${copies}/${name} size)
  if(size GREATER ${limit})
    fail("${name}: refused, it changed while it was read")
  endif()
endmacro()

# judge(STATUS): sets why to the reason gpg's status lines STATUS do not
# show one good signature by a primary key of the key file made with a hash
# still trusted, or to ""; signer to the primary key's fingerprint.  gpg's
# exit status passes a revoked or expired key, so the lines decide; those
# about notations and policies may stand between GOODSIG and VALIDSIG.
set(weak "" MD5 SHA-1 RIPEMD-160)
function(judge out)
  string(REGEX MATCHALL "\\[GNUPG:\\] NEWSIG" count "${out}")
  list(LENGTH count count)
  # VALIDSIG's eighth field is the hash algorithm, its tenth the primary key.
  string(REGEX MATCH "\\[GNUPG:\\] VALIDSIG [0-9A-F]+ [^ ]+ [0-9]+ [0-9]+ [0-9]+ [0-9]+ [0-9]+ ([0-9]+) [0-9a-f]+ ([0-9A-F]+)"
    valid "${out}")
  set(hash "${CMAKE_MATCH_1}")
  set(signer "${CMAKE_MATCH_2}")
  set(why "")
  if(count EQUAL 0)
    set(why "it carries no signature")
  elseif(NOT count EQUAL 1)
    set(why "it holds ${count} signatures, not one")
  elseif(out MATCHES "\\[GNUPG:\\] BADSIG")
    set(why "a bad signature: what it signs is not what was signed")
  elseif(out MATCHES "\\[GNUPG:\\] ERRSIG ([0-9A-F]+) [0-9]+ [0-9]+ [0-9a-f]+ [0-9]+ 9")
    set(why "signed by key ${CMAKE_MATCH_1}, which is not in ${key}")
  elseif(out MATCHES "\\[GNUPG:\\] ERRSIG")
    set(why "the signature cannot be checked")
  elseif(out MATCHES "\\[GNUPG:\\] REVKEYSIG")
    set(why "signed by a revoked key")
  elseif(out MATCHES "\\[GNUPG:\\] EXPKEYSIG")
    set(why "signed by an expired key")
  elseif(out MATCHES "\\[GNUPG:\\] EXPSIG")
    set(why "the signature has expired")
  elseif(NOT out MATCHES "\\[GNUPG:\\] GOODSIG " OR valid STREQUAL "")
    set(why "not a good signature")
  elseif(hash MATCHES "^[123]$")
    list(GET weak ${hash} algorithm)
    set(why "made with ${algorithm}, a hash no longer safe for signatures")
  elseif(NOT signer IN_LIST primaries)
    set(why "signed by ${signer}, not a primary key of ${key}")
  endif()
  set(why "${why}" PARENT_SCOPE)
  set(signer "${signer}" PARENT_SCOPE)
endfunction()

# signed(FILE): ${copies}/FILE.asc must be one good detached signature of
# ${copies}/FILE, as judge() says, and gpgv must say so within the limit.
macro(signed file)
  file(READ ${copies}/${file}.asc armour LIMIT 64)
  if(armour MATCHES "^-----BEGIN PGP SIGNED MESSAGE-----")
    fail("${file}.asc: refused, a clear-signed message, not a detached signature")
  elseif(armour MATCHES "^-----BEGIN PGP MESSAGE-----")
    fail("${file}.asc: refused, an inline-signed message, not a detached signature")
  elseif(NOT armour MATCHES "^-----BEGIN PGP SIGNATURE-----\r?\n")
    fail("${file}.asc: refused, not an armoured detached signature")
  endif()
  execute_process(COMMAND gpgv --homedir ${gnupg} --keyring ${work}/keyring.gpg --status-fd 1
    ${copies}/${file}.asc ${copies}/${file} OUTPUT_VARIABLE out ERROR_QUIET
    TIMEOUT ${seconds} RESULT_VARIABLE status)
  if(status MATCHES "timeout")
    fail("${file}.asc: refused, gpgv did not finish checking it within ${seconds} s")
  endif()
  judge("${out}")
  if(why)
    fail("${file}.asc: refused, ${why}")
  endif()
  message(STATUS "${file}.asc: good signature by ${signer}")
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
set(name square-sum-windows-${version})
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
execute_process(COMMAND ${git} -c gpg.format=openpgp -c gpg.program=gpg -c gpg.openpgp.program=gpg verify-tag --raw ${tag}
  ERROR_VARIABLE out OUTPUT_QUIET TIMEOUT ${seconds} RESULT_VARIABLE status)
judge("${out}")
if(status MATCHES "timeout")
  fail("the tag ${tag}: refused, git verify-tag did not finish within ${seconds} s")
elseif(why)
  fail("the tag ${tag}: refused, ${why}")
endif()
set(tag_signer ${signer})
message(STATUS "the tag ${tag}: commit ${head}, good signature by ${signer}")

# 2 and 3. The sums and their signature, then every file listed.
file(GLOB buildinfo RELATIVE "${dir}" "${dir}/square-sum-windows-*.buildinfo")
if(NOT buildinfo MATCHES "^square-sum-windows-([0-9]+\\.[0-9]+\\.[0-9]+)\\.buildinfo$")
  fail("${dir} does not hold one square-sum-windows-X.Y.Z.buildinfo")
endif()
set(theirs ${CMAKE_MATCH_1})
take("${dir}/SHA256SUMS" SHA256SUMS ${limit})
take("${dir}/SHA256SUMS.asc" SHA256SUMS.asc 65536)
signed(SHA256SUMS)
string(REPEAT "[0-9a-f]" 64 sum)
file(STRINGS ${copies}/SHA256SUMS sums)
set(listed "")
foreach(line IN LISTS sums)
  string(REGEX MATCH "^${sum}  ([A-Za-z0-9][A-Za-z0-9._+~-]*)$" file "${line}")
  set(file "${CMAKE_MATCH_1}")
  if(file STREQUAL "" OR file MATCHES "^(SHA256SUMS|PUBLIC-KEY-FILE)$|\\.asc$" OR file IN_LIST listed)
    fail("SHA256SUMS: refused, not a line \"SUM  FILE\" of a release file: ${line}")
  endif()
  list(APPEND listed ${file})
endforeach()
set(source square-sum-windows-${theirs}.tar.gz)
if(NOT buildinfo IN_LIST listed OR NOT source IN_LIST listed)
  fail("SHA256SUMS: refused, it does not list both ${buildinfo} and ${source}")
endif()
foreach(file IN LISTS listed)
  take("${dir}/${file}" ${file} ${limit})
endforeach()
execute_process(COMMAND sha256sum --check --strict --quiet SHA256SUMS
  WORKING_DIRECTORY ${copies} OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  string(REGEX REPLACE "\n.*" "" out "${out}")
  fail("SHA256SUMS: refused, a sum does not hold: ${out}")
endif()
list(JOIN listed ", " text)
message(STATUS "SHA256SUMS: the sums hold for ${text}")
take("${dir}/${source}.asc" ${source}.asc 65536)
signed(${source})

# 4. The buildinfo: every line one of these, each field once; the release
# of the clone's version and commit.
string(REPEAT "[0-9a-f]" 40 commit)
set(debian_version "([0-9]+:)?[0-9][A-Za-z0-9.+~]*(-[A-Za-z0-9.+~-]*[A-Za-z0-9.+~])?")
set(forms "Format: square-sum-windows-buildinfo 1" "Version: ${theirs}" "Commit: ${commit}"
  "Source: ${source}" "Source-SHA256: ${sum}" "Source-Date-Epoch: [0-9]{1,12}"
  "Signed: [A-Za-z0-9 ,.()=_-]*" "Build-Command: [A-Za-z0-9 ./_-]*" "Installed-Build-Depends:"
  " [a-z0-9][a-z0-9+.-]+(:[a-z0-9][a-z0-9-]*)? \\(= ${debian_version}\\),?")
list(JOIN forms "|" pattern)
execute_process(COMMAND env LC_ALL=C grep -n -a -v -m1 -E "^(${pattern})$" ${copies}/${buildinfo}
  OUTPUT_VARIABLE bad OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 1)
  string(REGEX REPLACE "^([0-9]+):.*" "\\1" bad "${bad}")
  fail("${buildinfo}:${bad}: refused, a line that is not a buildinfo field")
endif()
file(READ ${copies}/${buildinfo} info)
foreach(field Format Version Commit Source Source-SHA256 Source-Date-Epoch Installed-Build-Depends)
  string(REGEX MATCHALL "(^|\n)${field}:" found "${info}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    fail("${buildinfo}: refused, it has ${count} ${field} fields, not one")
  endif()
endforeach()
string(REGEX MATCH "(^|\n)Source-SHA256: ([0-9a-f]+)" found "${info}")
file(SHA256 ${copies}/${source} got)
if(NOT CMAKE_MATCH_2 STREQUAL got)
  fail("${buildinfo}: refused, its Source-SHA256 is not the sum of ${source}")
endif()
string(REGEX MATCH "(^|\n)Source-Date-Epoch: ([0-9]+)" found "${info}")
set(epoch ${CMAKE_MATCH_2})
string(REGEX MATCH "(^|\n)Commit: ([0-9a-f]+)" found "${info}")
if(NOT theirs STREQUAL version OR NOT CMAKE_MATCH_2 STREQUAL head)
  fail("the download is release ${theirs} of commit ${CMAKE_MATCH_2}, the clone is at ${tag}, "
    "commit ${head}. To check that release, check out its tag: git checkout v${theirs}")
endif()

# 5. The rebuild from the clone, source release first.  A file that differs
# keeps the work, which holds the rebuilt copy.
set(rebuild ${CMAKE_COMMAND} -DGIT=${clone} -DCOMMIT=${head} -DWORK=${work}/build
  -DOUT=${work}/rebuilt -DEPOCH=${epoch})
set(rest ${ssw_release_parts})
list(REMOVE_ITEM rest source)
list(JOIN rest "," rest)
foreach(parts source ${rest})
  message(STATUS "verify: building ${parts} from ${tag} at ${epoch} (log: ${work}/rebuild.log)")
  execute_process(COMMAND ${rebuild} -DPARTS=${parts} -P ${clone}/cmake/release-files.cmake
    OUTPUT_VARIABLE log ERROR_VARIABLE log
    RESULT_VARIABLE status)
  file(APPEND ${work}/rebuild.log "${log}")
  if(NOT status EQUAL 0)
    set(keep ON)
    message(NOTICE "${log}")
    fail("the rebuild failed; its log is above, and in ${work}/rebuild.log")
  endif()
  set(failed "")
  foreach(file IN LISTS listed)
    if(file STREQUAL buildinfo OR (parts STREQUAL "source" AND NOT file STREQUAL source))
      continue()
    endif()
    file(SHA256 ${copies}/${file} one)
    set(two "")
    if(EXISTS ${work}/rebuilt/${file})
      file(SHA256 ${work}/rebuilt/${file} two)
    endif()
    if(one STREQUAL two)
      message("${file}: rebuilt, identical")
    else()
      message("${file}: DIFFERS from its rebuild, ${work}/rebuilt/${file}; see how: "
        "diffoscope ${dir}/${file} ${work}/rebuilt/${file}")
      list(APPEND failed ${file})
    endif()
  endforeach()
  if(failed)
    # Packages installed here at another version than the release's.
    string(REGEX MATCHALL "\n [^ ]+ \\(= [^)]+\\)" depends "${info}")
    string(REGEX REPLACE "\n ([^ ]+) \\(= ([^)]+)\\)" "\\1;\\2" depends "${depends}")
    while(depends)
      list(POP_FRONT depends package released)
      execute_process(COMMAND dpkg-query --show --showformat=\${Version} -- ${package}
        OUTPUT_VARIABLE installed ERROR_QUIET)
      if(NOT installed STREQUAL released)
        if(installed STREQUAL "")
          set(installed "not installed")
        endif()
        string(APPEND drift "\n    ${package}: released with ${released}, here ${installed}")
      endif()
    endwhile()
    if(drift)
      message("Debian packages at another version here than in the buildinfo:${drift}")
    endif()
    set(keep ON)
    list(JOIN failed ", " failed)
    fail("the rebuild differs: ${failed}")
  endif()
endforeach()
if(NOT keep)
  file(REMOVE_RECURSE ${work})
endif()
message("verify: ${name} holds: the tag ${tag}, signed by ${tag_signer}, builds every file "
  "of the download byte for byte")
