# Judges one OpenPGP signature against one public key, as the verify
# command (verify.cmake) does for the release's tag and every signed file.
# What decides is gpgv's exit status and its status lines, which gpgv
# writes to their own channel (--status-fd 1, standard output): never its
# log on standard error, which may echo what the signature file says (an
# armour header, for one).  Each status line is matched whole, from the
# start of its line.
#
# A signature is good when, within the time limit, gpgv exits 0 and its
# status lines show exactly one signature (one NEWSIG), a GOODSIG, and a
# VALIDSIG whose primary key is FINGERPRINT and whose hash is not MD5,
# SHA-1 or RIPEMD-160; and no BADSIG, ERRSIG, REVKEYSIG, EXPKEYSIG or
# EXPSIG.  gpgv exits 0 for a revoked or expired key, so the lines decide
# those.
#
# include()d, it defines ssw_signature().  As a script, it judges each pair
# of a list, for the tests:
#   cmake -DKEYRING=FILE -DFINGERPRINT=FPR -DLIST=FILE -P cmake/signature.cmake
#   LIST   one "SIGNATURE DATA" pair per line, absolute paths without spaces
# and prints, for each pair, "SIGNATURE: good" or "SIGNATURE: refused, WHY".
cmake_minimum_required(VERSION 3.25)

set(ssw_signature_seconds 5)
set(ssw_signature_weak "" MD5 SHA-1 RIPEMD-160)
set(ssw_signature_BADSIG "a bad signature: what it signs is not what was signed")
set(ssw_signature_ERRSIG "the signature cannot be checked")
set(ssw_signature_REVKEYSIG "signed by a revoked key")
set(ssw_signature_EXPKEYSIG "signed by an expired key")
set(ssw_signature_EXPSIG "the signature has expired")

# ssw_signature(WHY KEYRING FINGERPRINT SIGNATURE DATA [OUTPUT FILE]): sets
# WHY to "" when SIGNATURE is a good signature of DATA by FINGERPRINT, the
# only key of the keyring file KEYRING, and otherwise to the reason it is
# not.  With OUTPUT, SIGNATURE is a clear-signed message, DATA is ignored
# (give "-"), and gpgv writes the text it signs to FILE.  gpgv runs with a home folder
# of its own beside KEYRING, so that no configuration of the caller's is
# read.
function(ssw_signature why keyring fingerprint signature data)
  cmake_parse_arguments(PARSE_ARGV 5 arg "" OUTPUT "")
  get_filename_component(home ${keyring} DIRECTORY)
  set(home ${home}/gpgv-home)
  file(MAKE_DIRECTORY ${home})
  set(command gpgv --homedir ${home} --keyring ${keyring} --status-fd 1)
  if(DEFINED arg_OUTPUT)
    list(APPEND command --output ${arg_OUTPUT} -- ${signature})
  else()
    list(APPEND command -- ${signature} ${data})
  endif()
  execute_process(COMMAND ${command} OUTPUT_VARIABLE lines ERROR_VARIABLE log
    TIMEOUT ${ssw_signature_seconds} RESULT_VARIABLE status)
  set(lines "\n${lines}")
  string(REGEX MATCHALL "\n\\[GNUPG:\\] NEWSIG[ \n]" count "${lines}")
  list(LENGTH count count)
  set(field "[0-9]+")
  string(REGEX MATCH "\n\\[GNUPG:\\] VALIDSIG [0-9A-F]+ [0-9-]+ ${field} ${field} ${field} ${field} ${field} (${field}) [0-9a-f]+ ([0-9A-F]+)\n"
    valid "${lines}")
  set(hash "${CMAKE_MATCH_1}")
  set(signer "${CMAKE_MATCH_2}")
  set(reason "")
  if(status MATCHES "timeout")
    set(reason "gpgv did not finish checking it within ${ssw_signature_seconds} s")
  elseif(NOT status MATCHES "^[0-9]+$")
    set(reason "gpgv could not be run (${status})")
  elseif(count EQUAL 0)
    set(reason "it carries no signature")
  elseif(NOT count EQUAL 1)
    set(reason "it holds ${count} signatures, not one")
  elseif(lines MATCHES "\n\\[GNUPG:\\] ERRSIG ([0-9A-F]+) [0-9]+ [0-9]+ [0-9a-f]+ [0-9]+ 9[ \n]")
    set(reason "signed by key ${CMAKE_MATCH_1}, which is not in the key file")
  elseif(lines MATCHES "\n\\[GNUPG:\\] (BADSIG|ERRSIG|REVKEYSIG|EXPKEYSIG|EXPSIG) ")
    set(reason "${ssw_signature_${CMAKE_MATCH_1}}")
  elseif(NOT lines MATCHES "\n\\[GNUPG:\\] GOODSIG " OR valid STREQUAL "")
    set(reason "not a good signature")
  elseif(NOT status EQUAL 0)
    string(REGEX REPLACE "\n+$" "" log "${log}")
    string(REGEX REPLACE ".*\n" "" log "${log}")
    set(reason "gpgv refused it (exit status ${status}: ${log})")
  elseif(hash MATCHES "^[123]$")
    list(GET ssw_signature_weak ${hash} algorithm)
    set(reason "made with ${algorithm}, a hash no longer safe for signatures")
  elseif(NOT signer STREQUAL fingerprint)
    set(reason "signed by ${signer}, not by the key ${fingerprint}")
  endif()
  set(${why} "${reason}" PARENT_SCOPE)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  return()
endif()
foreach(var KEYRING FINGERPRINT LIST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "signature.cmake: -D${var}=... is needed")
  endif()
endforeach()
file(STRINGS ${LIST} pairs)
foreach(pair IN LISTS pairs)
  string(REPLACE " " ";" pair "${pair}")
  list(GET pair 0 signature)
  list(GET pair 1 data)
  ssw_signature(why ${KEYRING} ${FINGERPRINT} ${signature} ${data})
  if(why)
    message("${signature}: refused, ${why}")
  else()
    message("${signature}: good")
  endif()
endforeach()
