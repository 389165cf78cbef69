# Checks downloaded release files against the maintainers' public key,
# treating the download as hostile until it has shown otherwise:
#   1. each file used is copied once into the work folder (a regular file of
#      at most 64 MiB: no link, FIFO or device), and only the copies are read;
#   2. SHA256SUMS.asc and the source release's .asc must each be one good
#      signature by a primary key of the key file, neither revoked nor
#      expired, as gpgv's status lines say; then every sum must hold;
#   3. the buildinfo must be well-formed, line by line;
#   4. the source release must hold only files and folders under its one top
#      folder, at most 10000 entries and 64 MiB; it is unpacked only then;
#   5. every release file is rebuilt with the source release's own steps
#      (cmake/release-files.cmake) at the buildinfo's time and compared byte
#      for byte, naming the Debian packages installed at another version.
#
# usage: cmake -P cmake/verify.cmake DIR PUBLIC-KEY-FILE    (key armoured or not)
#   SSW_VERIFY_WORK names a folder, which must not exist, to keep the work
#   in; by default it is a new temporary one, removed when everything holds.
# Prints one line per file and exits 0 only when everything holds.
cmake_minimum_required(VERSION 3.25)

# fail(MESSAGE...): stops with a one-line reason.
function(fail)
  string(CONCAT text ${ARGN})
  message(NOTICE "verify: ${text}")
  message(FATAL_ERROR "verify: failed")
endfunction()

if(NOT CMAKE_ARGC EQUAL 5)
  fail("a public key is required: cmake -P cmake/verify.cmake DIR PUBLIC-KEY-FILE, with the "
    "maintainers' key (README.md, \"Checking a download\"). To check only that the files "
    "arrived whole, without knowing who made them, run: sha256sum -c SHA256SUMS")
endif()
get_filename_component(dir "${CMAKE_ARGV3}" ABSOLUTE)
get_filename_component(key "${CMAKE_ARGV4}" ABSOLUTE)
set(limit 67108864)

if(DEFINED ENV{SSW_VERIFY_WORK})
  get_filename_component(work "$ENV{SSW_VERIFY_WORK}" ABSOLUTE)
  if(EXISTS "${work}" OR IS_SYMLINK "${work}")
    fail("SSW_VERIFY_WORK=${work} exists. Give a folder that does not")
  endif()
else()
  execute_process(COMMAND mktemp -d -t square-sum-windows-verify.XXXXXX
    OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("cannot make a temporary folder")
  endif()
  set(temporary_work ON)
endif()
set(copies ${work}/download)
set(gnupg ${work}/gnupg)
file(MAKE_DIRECTORY ${copies} ${gnupg} ${work}/unpacked)
file(CHMOD ${work} ${gnupg} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
message(STATUS "verify: ${dir}, working in ${work}")

# take(PATH NAME): copies PATH to ${copies}/NAME, refusing anything but a
# regular file of at most ${limit} bytes.  stat does not follow a link; dd
# reads at most one byte past the limit, does not follow a link either, and
# does not wait on a FIFO put there after stat looked.
function(take path name)
  execute_process(COMMAND env LC_ALL=C stat --format=%F/%s -- "${path}"
    OUTPUT_VARIABLE kind OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("${name}: not found (${path})")
  elseif(NOT kind MATCHES "^regular (empty )?file/([0-9]+)$")
    string(REGEX REPLACE "/[^/]*$" "" kind "${kind}")
    fail("${name}: refused, a ${kind}, not a regular file")
  elseif(CMAKE_MATCH_2 GREATER limit)
    fail("${name}: refused, more than 64 MiB")
  endif()
  execute_process(COMMAND dd "if=${path}" of=${copies}/${name} bs=1M count=65
    iflag=fullblock,nofollow,nonblock status=none RESULT_VARIABLE status ERROR_QUIET)
  file(SIZE ${copies}/${name} size)
  if(NOT status EQUAL 0 OR size GREATER limit)
    fail("${name}: refused, it changed while it was read")
  endif()
endfunction()

# 1 and 2. The key, then the sums and their signature.
take("${key}" PUBLIC-KEY-FILE)
execute_process(COMMAND gpg --batch --quiet --homedir ${gnupg} --import ${copies}/PUBLIC-KEY-FILE
  RESULT_VARIABLE status ERROR_QUIET)
execute_process(COMMAND gpg --batch --homedir ${gnupg} --with-colons --list-keys
  OUTPUT_VARIABLE keys ERROR_QUIET)
string(REGEX MATCHALL "\npub:[^\n]*\nfpr:::::::::[0-9A-F]+:" primaries "\n${keys}")
string(REGEX REPLACE "\npub:[^\n]*\nfpr:::::::::([0-9A-F]+):" "\\1" primaries "${primaries}")
if(NOT status EQUAL 0 OR NOT primaries)
  fail("${key}: not an OpenPGP public key")
endif()
execute_process(COMMAND gpg --batch --homedir ${gnupg} --export --output ${work}/keyring.gpg)

# signed(FILE): ${copies}/FILE.asc must be one good signature on FILE by a
# primary key of the key file.  gpgv's exit status passes a revoked or
# expired key, so its status lines decide.
function(signed file)
  execute_process(COMMAND gpgv --homedir ${gnupg} --keyring ${work}/keyring.gpg --status-fd 1
    ${copies}/${file}.asc ${copies}/${file} OUTPUT_VARIABLE out ERROR_QUIET)
  string(REGEX MATCHALL "\\[GNUPG:\\] NEWSIG" count "${out}")
  list(LENGTH count count)
  if(NOT count EQUAL 1)
    set(what "it holds ${count} signatures, not one")
  elseif(out MATCHES "\\[GNUPG:\\] BADSIG")
    set(what "a bad signature: ${file} is not what was signed")
  elseif(out MATCHES "\\[GNUPG:\\] ERRSIG ([0-9A-F]+) [0-9]+ [0-9]+ [0-9a-f]+ [0-9]+ 9")
    set(what "signed by key ${CMAKE_MATCH_1}, which is not in ${key}")
  elseif(out MATCHES "\\[GNUPG:\\] ERRSIG")
    set(what "the signature cannot be checked")
  elseif(out MATCHES "\\[GNUPG:\\] REVKEYSIG")
    set(what "signed by a revoked key")
  elseif(out MATCHES "\\[GNUPG:\\] EXPKEYSIG")
    set(what "signed by an expired key")
  elseif(out MATCHES "\\[GNUPG:\\] EXPSIG")
    set(what "the signature has expired")
  elseif(NOT out MATCHES "\\[GNUPG:\\] GOODSIG [^\n]*\n\\[GNUPG:\\] VALIDSIG ([^\n]*)")
    set(what "not a good signature")
  else()
    # VALIDSIG's tenth field is the primary key's fingerprint.
    string(REPLACE " " ";" fields "${CMAKE_MATCH_1}")
    list(GET fields 9 signer)
    if(NOT signer IN_LIST primaries)
      set(what "signed by ${signer}, not a primary key of ${key}")
    endif()
  endif()
  if(what)
    fail("${file}.asc: refused, ${what}")
  endif()
  message(STATUS "${file}.asc: good signature by ${signer}")
endfunction()

file(GLOB buildinfo RELATIVE "${dir}" "${dir}/square-sum-windows-*.buildinfo")
if(NOT buildinfo MATCHES "^square-sum-windows-([0-9]+\\.[0-9]+\\.[0-9]+)\\.buildinfo$")
  fail("${dir} does not hold one square-sum-windows-X.Y.Z.buildinfo")
endif()
set(version ${CMAKE_MATCH_1})
set(name square-sum-windows-${version})
take("${dir}/SHA256SUMS" SHA256SUMS)
take("${dir}/SHA256SUMS.asc" SHA256SUMS.asc)
signed(SHA256SUMS)

# Only lines "SUM  NAME", of bare names, the buildinfo and source among them.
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
if(NOT buildinfo IN_LIST listed OR NOT "${name}.tar.gz" IN_LIST listed)
  fail("SHA256SUMS: refused, it does not list both ${buildinfo} and ${name}.tar.gz")
endif()
foreach(file IN LISTS listed)
  take("${dir}/${file}" ${file})
endforeach()
execute_process(COMMAND sha256sum --check --strict --quiet SHA256SUMS
  WORKING_DIRECTORY ${copies} OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  string(REGEX REPLACE "\n.*" "" out "${out}")
  fail("SHA256SUMS: refused, a sum does not hold: ${out}")
endif()
list(JOIN listed ", " text)
message(STATUS "SHA256SUMS: the sums hold for ${text}")
take("${dir}/${name}.tar.gz.asc" ${name}.tar.gz.asc)
signed(${name}.tar.gz)

# 3. The buildinfo: every line one of these, each field once.
string(REPEAT "[0-9a-f]" 40 commit)
set(debian_version "([0-9]+:)?[0-9][A-Za-z0-9.+~]*(-[A-Za-z0-9.+~-]*[A-Za-z0-9.+~])?")
set(forms "Format: square-sum-windows-buildinfo 1" "Version: ${version}" "Commit: ${commit}"
  "Source: ${name}\\.tar\\.gz" "Source-SHA256: ${sum}" "Source-Date-Epoch: [0-9]{1,12}"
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
string(REGEX MATCH "\nSource-SHA256: ([0-9a-f]+)" found "${info}")
file(SHA256 ${copies}/${name}.tar.gz got)
if(NOT CMAKE_MATCH_1 STREQUAL got)
  fail("${buildinfo}: refused, its Source-SHA256 is not the sum of ${name}.tar.gz")
endif()
string(REGEX MATCH "\nSource-Date-Epoch: ([0-9]+)" found "${info}")
set(epoch ${CMAKE_MATCH_1})

# 4. The source release, decompressed once, at most 96 MiB of it (64 MiB of
# files and the headers of 10000 entries fit); tar lists that copy.
execute_process(COMMAND gzip -dc INPUT_FILE ${copies}/${name}.tar.gz
  COMMAND head -c 100663297 OUTPUT_FILE ${work}/source.tar RESULTS_VARIABLE status ERROR_QUIET)
file(SIZE ${work}/source.tar size)
if(size GREATER 100663296)
  fail("${name}.tar.gz: refused, it unpacks to more than 96 MiB")
elseif(NOT status STREQUAL "0;0")
  fail("${name}.tar.gz: refused, not a gzip file")
endif()
execute_process(COMMAND tar --list --verbose --numeric-owner --quoting-style=escape
  --file ${work}/source.tar COMMAND awk -v top=${name} [==[
  { type = substr($1, 1, 1); entry = $0
    for (i = 0; i < 5; i++) sub(/^[^ ]+ +/, "", entry)   # mode, owner, size, day, time
    if (type == "h") sub(/ link to .*/, "", entry)
    if (type != "-" && type != "d") {
      what = type == "l" ? "a symbolic link" : type == "h" ? "a hard link" : type == "p" ? "a FIFO" \
        : type == "c" || type == "b" ? "a device" : "neither a file nor a folder"
      print "the entry \"" entry "\" is " what; exit 1 }
    sub(/\/$/, "", entry)
    if (entry != top && index(entry, top "/") != 1) {
      print "the entry \"" entry "\" is outside the folder " top "/"; exit 1 }
    if (entry ~ /(^|\/)\.\.(\/|$)/) { print "the entry \"" entry "\" holds \"..\""; exit 1 }
    if (++entries > 10000) { print "it holds more than 10000 entries"; exit 1 }
    if (type == "-" && (bytes += $3) > 67108864) { print "its files hold more than 64 MiB"; exit 1 }
  }]==] OUTPUT_VARIABLE why OUTPUT_STRIP_TRAILING_WHITESPACE RESULTS_VARIABLE status ERROR_QUIET)
if(NOT status STREQUAL "0;0")
  if(why STREQUAL "")
    set(why "tar cannot list it")
  endif()
  fail("${name}.tar.gz: refused, ${why}")
endif()
execute_process(COMMAND tar --extract --file ${work}/source.tar --directory ${work}/unpacked
  --no-same-owner --no-same-permissions RESULT_VARIABLE status ERROR_QUIET)
execute_process(COMMAND find ${work}/unpacked -mindepth 1 "(" "!" -type f "!" -type d -o
  "!" -path ${work}/unpacked/${name} "!" -path "${work}/unpacked/${name}/*" ")"
  OUTPUT_VARIABLE odd ERROR_QUIET)
if(NOT status EQUAL 0 OR NOT odd STREQUAL "")
  fail("${name}.tar.gz: refused, tar did not unpack it to files and folders under ${name}/ alone")
endif()
message(STATUS "${name}.tar.gz: unpacked, only files and folders, all under ${name}/")

# 5. The rebuild, with the release's own steps and time.
execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${work}/unpacked/${name}
  -DWORK=${work}/build -DOUT=${work}/rebuilt -DEPOCH=${epoch}
  -P ${work}/unpacked/${name}/cmake/release-files.cmake
  OUTPUT_FILE ${work}/rebuild.log ERROR_FILE ${work}/rebuild.log RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(READ ${work}/rebuild.log log)
  fail("${log}\nthe rebuild failed (its log is above, and in ${work}/rebuild.log)")
endif()

# Packages installed here at another version than the release's.
set(drift "")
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

set(failed "")
list(REMOVE_ITEM listed ${buildinfo})
foreach(file IN LISTS listed)
  file(SHA256 ${copies}/${file} one)
  set(two "")
  if(EXISTS ${work}/rebuilt/${file})
    file(SHA256 ${work}/rebuilt/${file} two)
  endif()
  if(one STREQUAL two)
    message("${file}: rebuilt, identical")
  else()
    if(drift STREQUAL "")
      set(drift " none: every package in the buildinfo is at the release's version here")
    endif()
    message("${file}: DIFFERS from its rebuild (${work}/rebuilt/${file}, which the release's "
      "steps may not make); packages at another version here:${drift}")
    list(APPEND failed ${file})
  endif()
endforeach()
if(failed)
  fail("the rebuild differs: ${failed}")
endif()
if(temporary_work)
  file(REMOVE_RECURSE ${work})
endif()
message("verify: ${name} holds: every file rebuilt byte for byte from the source release")
