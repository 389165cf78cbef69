# Checks a folder of downloaded release files, as anyone can:
#
#   1. with a public key, the signatures SHA256SUMS.asc and the source
#      release's .asc (gpgv);
#   2. the SHA-256 of every file SHA256SUMS lists;
#   3. the source release, unpacked into a fresh folder, refusing any entry
#      that would land outside it;
#   4. every release file rebuilt from it with the release's own steps
#      (its cmake/release-files.cmake) at the buildinfo's release time, and
#      compared byte for byte.  Where one differs, the Debian packages whose
#      installed version is not the buildinfo's are named.
#
# usage: cmake -P cmake/verify.cmake DIR [PUBLIC-KEY-FILE]
#   DIR holds SHA256SUMS, square-sum-windows-VERSION.buildinfo, the source
#   release and the files to check.  The key is armoured or binary, as
#   gpg --export writes it.  Set SSW_VERIFY_WORK to a folder for the work,
#   which is left there; by default it is a new one under the temporary
#   folder, removed when everything holds.
#
# Prints one line per file and exits 0 only when everything holds.  Nothing
# is unpacked or built once a signature or a sum fails.
cmake_minimum_required(VERSION 3.25)

if(NOT CMAKE_ARGC GREATER_EQUAL 4 OR CMAKE_ARGC GREATER 5)
  message(FATAL_ERROR "usage: cmake -P cmake/verify.cmake DIR [PUBLIC-KEY-FILE]")
endif()
get_filename_component(dir "${CMAKE_ARGV3}" ABSOLUTE)
set(key "")
if(CMAKE_ARGC EQUAL 5)
  get_filename_component(key "${CMAKE_ARGV4}" ABSOLUTE)
endif()

# fail(MESSAGE...): stops, saying why.
function(fail)
  string(CONCAT text ${ARGN})
  message(NOTICE "verify: ${text}")
  message(FATAL_ERROR "verify: failed")
endfunction()

# A fresh folder of our own: no earlier file can be in the way.
if(DEFINED ENV{SSW_VERIFY_WORK})
  set(work "$ENV{SSW_VERIFY_WORK}")
  if(EXISTS "${work}")
    fail("SSW_VERIFY_WORK=${work} exists. Give a folder that does not")
  endif()
  file(MAKE_DIRECTORY "${work}")
else()
  execute_process(COMMAND mktemp -d -t square-sum-windows-verify.XXXXXX
    OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("cannot make a temporary folder")
  endif()
  set(temporary_work ON)
endif()
message(STATUS "verify: ${dir}, working in ${work}")

# 1. Signatures.
file(GLOB buildinfo RELATIVE "${dir}" "${dir}/square-sum-windows-*.buildinfo")
list(LENGTH buildinfo count)
if(NOT count EQUAL 1 OR NOT EXISTS "${dir}/SHA256SUMS")
  fail("${dir} does not hold SHA256SUMS and one square-sum-windows-VERSION.buildinfo")
endif()
string(REGEX REPLACE "^square-sum-windows-(.*)\\.buildinfo$" "\\1" version "${buildinfo}")
if(NOT version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  fail("${buildinfo}: not a release's buildinfo")
endif()
set(name square-sum-windows-${version})
if(key STREQUAL "")
  message(STATUS "verify: no key given: only the sums are checked, which show that the "
    "files arrived whole, not who made them; the rebuild runs the downloaded source's "
    "own build code")
else()
  file(MAKE_DIRECTORY ${work}/gnupg)
  file(CHMOD ${work}/gnupg DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  file(READ "${key}" head LIMIT 64)
  if(head MATCHES "-----BEGIN PGP PUBLIC KEY BLOCK-----")
    execute_process(COMMAND gpg --batch --homedir ${work}/gnupg --dearmor
      --output ${work}/keyring.gpg "${key}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      fail("${key}: not an OpenPGP key")
    endif()
  else()
    file(COPY_FILE "${key}" ${work}/keyring.gpg)
  endif()
  foreach(signed SHA256SUMS ${name}.tar.gz)
    execute_process(COMMAND gpgv --homedir ${work}/gnupg --keyring ${work}/keyring.gpg
      "${dir}/${signed}.asc" "${dir}/${signed}"
      OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      fail("${signed}.asc: the signature does not hold with ${key}:\n${out}")
    endif()
    message(STATUS "${signed}.asc: good signature")
  endforeach()
endif()

# 2. Sums.  SHA256SUMS must name the buildinfo and the source release, and
# only bare file names: nothing is read from outside DIR.
file(STRINGS "${dir}/SHA256SUMS" sums)
set(listed "")
foreach(line IN LISTS sums)
  if(NOT line MATCHES "^([0-9a-f]+)  ([A-Za-z0-9][A-Za-z0-9._+~-]*)$")
    fail("SHA256SUMS: not a line \"SUM  FILE\" with a bare file name: ${line}")
  endif()
  set(want ${CMAKE_MATCH_1})
  set(file ${CMAKE_MATCH_2})
  if(NOT EXISTS "${dir}/${file}")
    fail("${file}: listed in SHA256SUMS, not in ${dir}")
  endif()
  file(SHA256 "${dir}/${file}" got)
  if(NOT got STREQUAL want)
    fail("${file}: SHA-256 ${got}, not SHA256SUMS's ${want}")
  endif()
  list(APPEND listed ${file})
endforeach()
foreach(file ${buildinfo} ${name}.tar.gz)
  if(NOT file IN_LIST listed)
    fail("${file}: not listed in SHA256SUMS")
  endif()
endforeach()
list(JOIN listed ", " listed_text)
message(STATUS "SHA256SUMS: the sums hold for ${listed_text}")

# The buildinfo: the source release's sum and the release time.
file(READ "${dir}/${buildinfo}" info)
if(NOT info MATCHES "\nSource-SHA256: ([0-9a-f]+)\n")
  fail("${buildinfo}: no Source-SHA256")
endif()
file(SHA256 "${dir}/${name}.tar.gz" got)
if(NOT CMAKE_MATCH_1 STREQUAL got)
  fail("${buildinfo}: Source-SHA256 is not the sum of ${name}.tar.gz")
endif()
if(NOT info MATCHES "\nSource-Date-Epoch: ([0-9]+)\n")
  fail("${buildinfo}: no Source-Date-Epoch")
endif()
set(epoch ${CMAKE_MATCH_1})

# 3. The source release, unpacked only once every entry is known to land
# inside the fresh folder: no absolute name, no "..", nothing outside the one
# top folder, no entry written through a link, no link leading out, and only
# files, folders and links.  Names that tar must escape (control characters,
# quotes, backslashes) are refused rather than decoded, and so are names
# with brackets or semicolons, which CMake's lists cannot hold.
execute_process(COMMAND tar --list --verbose --gzip --file "${dir}/${name}.tar.gz"
  --quoting-style=c --numeric-owner
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  fail("${name}.tar.gz: tar cannot list it")
endif()
if(listing MATCHES "[][;]")
  fail("${name}.tar.gz: refused, it holds names with brackets or semicolons")
endif()
string(REPLACE "\n" ";" entries "${listing}")
# read_entry(ENTRY): sets type, entry_name and target from a line of the
# listing, or refuses the archive.
macro(read_entry entry)
  if(NOT ${entry} MATCHES "^(.)[^ ]* +[0-9]+/[0-9]+ +[0-9,]+ +[0-9-]+ +[0-9:]+ +\"([^\"\\\\]*)\"( -> \"([^\"\\\\]*)\"| link to \"([^\"\\\\]*)\")?$")
    fail("${name}.tar.gz: refused, an entry this check cannot read: ${${entry}}")
  endif()
  set(type "${CMAKE_MATCH_1}")
  set(target "${CMAKE_MATCH_4}${CMAKE_MATCH_5}")
  string(REGEX REPLACE "/$" "" entry_name "${CMAKE_MATCH_2}")
  if(NOT type MATCHES "^[-dlh]$")
    fail("${name}.tar.gz: refused, \"${entry_name}\" is neither a file, a folder nor a link")
  endif()
endmacro()
list(REMOVE_ITEM entries "")
set(links "")
foreach(entry IN LISTS entries)
  read_entry(entry)
  if(type STREQUAL "l")
    list(APPEND links "${entry_name}")
  endif()
endforeach()

# inside(PATH WHAT): refuses PATH, an archive path, unless it stays under the
# top folder without passing through a link of the archive; ".." steps back
# only where no link was passed.
function(inside path what)
  if(path MATCHES "^/")
    fail("${name}.tar.gz: refused, ${what} is an absolute path")
  endif()
  string(REPLACE "/" ";" parts "${path}")
  set(stack "")
  list(LENGTH parts last)
  set(index 0)
  foreach(part IN LISTS parts)
    math(EXPR index "${index} + 1")
    if(part STREQUAL "" OR part STREQUAL ".")
      continue()
    elseif(part STREQUAL "..")
      list(LENGTH stack depth)
      if(depth LESS_EQUAL 1)
        fail("${name}.tar.gz: refused, ${what} leads out of ${name}/")
      endif()
      list(POP_BACK stack)
    else()
      list(APPEND stack "${part}")
      list(JOIN stack "/" reached)
      if(index LESS last AND reached IN_LIST links)
        fail("${name}.tar.gz: refused, ${what} passes through the link ${reached}")
      endif()
    endif()
  endforeach()
  if(NOT stack)
    fail("${name}.tar.gz: refused, ${what} is outside the folder ${name}/")
  endif()
  list(GET stack 0 top)
  if(NOT top STREQUAL name)
    fail("${name}.tar.gz: refused, ${what} is outside the folder ${name}/")
  endif()
endfunction()

foreach(entry IN LISTS entries)
  read_entry(entry)
  if(entry_name MATCHES "(^|/)\\.\\.(/|$)")
    fail("${name}.tar.gz: refused, the entry \"${entry_name}\" holds \"..\"")
  endif()
  inside("${entry_name}" "the entry \"${entry_name}\"")
  if(type STREQUAL "l")
    get_filename_component(from "${entry_name}" DIRECTORY)
    inside("${from}/${target}" "the link \"${entry_name}\" -> \"${target}\"")
  elseif(type STREQUAL "h")
    inside("${target}" "the hard link \"${entry_name}\" to \"${target}\"")
  endif()
endforeach()
file(MAKE_DIRECTORY ${work}/unpacked)
execute_process(COMMAND tar --extract --gzip --file "${dir}/${name}.tar.gz"
  --directory ${work}/unpacked --no-same-owner --no-same-permissions
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  fail("${name}.tar.gz: tar cannot unpack it")
endif()
message(STATUS "${name}.tar.gz: unpacked, every entry inside ${name}/")

# 4. The rebuild, with the release's own steps and time.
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
string(REGEX MATCH "\nInstalled-Build-Depends:((\n [^\n]+)*)" depends "${info}")
string(REGEX MATCHALL "\n [^ ]+ \\(= [^)]+\\)" depends "${CMAKE_MATCH_1}")
foreach(depend IN LISTS depends)
  string(REGEX MATCH "^\n ([^ ]+) \\(= ([^)]+)\\)" depend "${depend}")
  set(package ${CMAKE_MATCH_1})
  set(released ${CMAKE_MATCH_2})
  execute_process(COMMAND dpkg-query --show --showformat=\${Version} ${package}
    OUTPUT_VARIABLE installed ERROR_QUIET)
  if(NOT installed STREQUAL released)
    if(installed STREQUAL "")
      set(installed "not installed")
    endif()
    string(APPEND drift "\n    ${package}: released with ${released}, here ${installed}")
  endif()
endforeach()

set(failed "")
foreach(file IN LISTS listed)
  if(file STREQUAL buildinfo)
    continue()
  endif()
  if(NOT EXISTS ${work}/rebuilt/${file})
    message("${file}: NOT REBUILT, the release's steps do not make it")
    list(APPEND failed ${file})
    continue()
  endif()
  file(SHA256 "${dir}/${file}" one)
  file(SHA256 ${work}/rebuilt/${file} two)
  if(one STREQUAL two)
    message("${file}: rebuilt, identical")
  else()
    if(drift STREQUAL "")
      set(why "every package in the buildinfo is at the release's version here")
    else()
      set(why "packages at another version here:${drift}")
    endif()
    message("${file}: DIFFERS from its rebuild (${work}/rebuilt/${file}); ${why}")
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
