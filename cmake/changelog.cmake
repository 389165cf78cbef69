# Reads CHANGELOG.md in the common "Keep a Changelog" form, newest first:
#
#   # Changelog                         preface: any text before the first "## "
#   ## [Unreleased]                      optional, not released, skipped
#   ## [1.1.0] - 2026-12-15              a release (brackets optional)
#   ### Added                            optional groups: Added, Changed,
#   - An item, whose continuation        Deprecated, Removed, Fixed, Security
#     lines are indented.
#   [1.1.0]: https://...                 link references, ignored
#
# Any other line stops configure with its file and line number.
#
# include()d, it defines ssw_changelog_release().  Run as a script, it writes
# the changelog in Debian's format, which is what a native package carries
# as /usr/share/doc/PACKAGE/changelog.gz:
#
#   cmake -DCHANGELOG=CHANGELOG.md -DOUTPUT=changelog -DPACKAGE=name \
#         -DMAINTAINER="Name <address>" -P changelog.cmake

set(ssw_changelog_forms
  "\"## [Unreleased]\", \"## [X.Y.Z] - YYYY-MM-DD\" (brackets optional), "
  "\"### Added\" (or Changed, Deprecated, Removed, Fixed, Security), "
  "\"- item\", an item's continuation indented by spaces, "
  "\"[name]: link\", or an empty line")
string(CONCAT ssw_changelog_forms ${ssw_changelog_forms})

# ssw_changelog_fail(WHERE MESSAGE): stops configure at a line of the file.
function(ssw_changelog_fail where message)
  message(FATAL_ERROR "${where}: ${message}\n"
    "Lines after the first \"## \" heading take these forms: ${ssw_changelog_forms}.")
endfunction()

# ssw_changelog_next_line(TEXT LINE): moves the first line of the variable
# named TEXT, without its line end, into LINE.  Lines are taken one at a time
# rather than as a CMake list, which would split them at semicolons and join
# them across brackets.
macro(ssw_changelog_next_line text line)
  string(FIND "${${text}}" "\n" _ssw_nl)
  if(_ssw_nl EQUAL -1)
    set(${line} "${${text}}")
    set(${text} "")
  else()
    string(SUBSTRING "${${text}}" 0 ${_ssw_nl} ${line})
    math(EXPR _ssw_nl "${_ssw_nl} + 1")
    string(SUBSTRING "${${text}}" ${_ssw_nl} -1 ${text})
  endif()
endmacro()

# ssw_changelog_days(YEAR MONTH DAY VAR): VAR gets the number of days from
# 1970-01-01 to that date of the Gregorian calendar, for years from 1970 on.
# March is taken as the first month, so that the leap day ends the year
# (H. Hinnant's days_from_civil).
function(ssw_changelog_days year month day var)
  # Two-digit fields lose their leading zero, which math() could take as
  # the mark of an octal number.
  string(REGEX REPLACE "^0" "" month "${month}")
  string(REGEX REPLACE "^0" "" day "${day}")
  if(month LESS 1 OR month GREATER 12 OR day LESS 1 OR day GREATER 31 OR year LESS 1970)
    set(${var} "" PARENT_SCOPE)
    return()
  endif()
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 9")
  else()
    math(EXPR month "${month} - 3")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${month} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era
    "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  set(${var} ${days} PARENT_SCOPE)
endfunction()

# ssw_changelog_read(FILE): reads the released sections of FILE, newest
# first, into SSW_CL_COUNT and, for I from 0, SSW_CL_<I>_VERSION,
# SSW_CL_<I>_EPOCH (seconds since 1970, UTC) and SSW_CL_<I>_BODY (the items
# as a Debian changelog entry's lines).  A section's time is midnight UTC of
# its date, plus a minute for each older section of the same date, so that
# every release is later than the one before it.  Stops configure, naming the
# line, at a line of no known form or a section older than the one below it.
function(ssw_changelog_read file)
  file(READ "${file}" text)
  set(count 0)
  set(number 0)
  set(section "")       # "" before the first section, else released or unreleased
  set(item OFF)         # the line before continues an item
  while(NOT text STREQUAL "")
    ssw_changelog_next_line(text line)
    math(EXPR number "${number} + 1")
    set(where "${file}:${number}")
    if(line MATCHES "^## +\\[?[Uu]nreleased\\]? *$")
      set(section unreleased)
      set(item OFF)
    elseif(line MATCHES "^## +(\\[([^]]*)\\]|([^ ]*))( +- +([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9]))? *$")
      set(version "${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
      set(year "${CMAKE_MATCH_5}")
      set(month "${CMAKE_MATCH_6}")
      set(day "${CMAKE_MATCH_7}")
      if(NOT version MATCHES "^[0-9][0-9A-Za-z.+~-]*$")
        ssw_changelog_fail("${where}" "\"${version}\" is not a version: ${line}")
      elseif(year STREQUAL "")
        ssw_changelog_fail("${where}" "the release ${version} has no date: ${line}")
      endif()
      ssw_changelog_days(${year} ${month} ${day} days)
      if(days STREQUAL "")
        ssw_changelog_fail("${where}" "${year}-${month}-${day} is not a date: ${line}")
      endif()
      set(section released)
      set(item OFF)
      set(SSW_CL_${count}_VERSION ${version})
      set(SSW_CL_${count}_DAYS ${days})
      set(SSW_CL_${count}_BODY "")
      set(SSW_CL_${count}_LINE ${number})
      set(current ${count})
      math(EXPR count "${count} + 1")
    elseif(section STREQUAL "")
      # The preface.
    elseif(line MATCHES "^### +(Added|Changed|Deprecated|Removed|Fixed|Security) *$")
      if(section STREQUAL released)
        if(NOT SSW_CL_${current}_BODY STREQUAL "")
          string(APPEND SSW_CL_${current}_BODY "\n")
        endif()
        string(APPEND SSW_CL_${current}_BODY "  ${CMAKE_MATCH_1}:\n")
      endif()
      set(item OFF)
    elseif(line MATCHES "^[-*] +(.*)$")
      if(section STREQUAL released)
        string(APPEND SSW_CL_${current}_BODY "  * ${CMAKE_MATCH_1}\n")
      endif()
      set(item ON)
    elseif(item AND line MATCHES "^  +(.*)$")
      if(section STREQUAL released)
        string(APPEND SSW_CL_${current}_BODY "    ${CMAKE_MATCH_1}\n")
      endif()
    elseif(line MATCHES "^\\[[^]]+\\]: ")
      # A link reference.
      set(item OFF)
    elseif(line STREQUAL "")
      set(item OFF)
    else()
      ssw_changelog_fail("${where}" "a line the changelog reader cannot place: ${line}")
    endif()
  endwhile()
  if(count EQUAL 0)
    message(FATAL_ERROR "${file}: no released section; head one \"## [X.Y.Z] - YYYY-MM-DD\"")
  endif()

  # Times, oldest first: a minute past the section below it on the same day.
  set(minutes 0)
  math(EXPR i "${count} - 1")
  while(i GREATER_EQUAL 0)
    math(EXPR below "${i} + 1")
    if(below LESS count)
      if(SSW_CL_${i}_DAYS LESS SSW_CL_${below}_DAYS)
        message(FATAL_ERROR "${file}:${SSW_CL_${i}_LINE}: ${SSW_CL_${i}_VERSION} is dated "
          "before ${SSW_CL_${below}_VERSION} below it; the newest release comes first")
      elseif(SSW_CL_${i}_DAYS EQUAL SSW_CL_${below}_DAYS)
        math(EXPR minutes "${minutes} + 1")
      else()
        set(minutes 0)
      endif()
    endif()
    math(EXPR SSW_CL_${i}_EPOCH "${SSW_CL_${i}_DAYS} * 86400 + ${minutes} * 60")
    foreach(field VERSION EPOCH BODY)
      set(SSW_CL_${i}_${field} "${SSW_CL_${i}_${field}}" PARENT_SCOPE)
    endforeach()
    math(EXPR i "${i} - 1")
  endwhile()
  set(SSW_CL_COUNT ${count} PARENT_SCOPE)
endfunction()

# ssw_changelog_release(FILE): the newest released section of FILE sets
# SSW_RELEASE_VERSION and SSW_RELEASE_EPOCH, its time as SOURCE_DATE_EPOCH
# wants it.
function(ssw_changelog_release file)
  ssw_changelog_read("${file}")
  set(SSW_RELEASE_VERSION ${SSW_CL_0_VERSION} PARENT_SCOPE)
  set(SSW_RELEASE_EPOCH ${SSW_CL_0_EPOCH} PARENT_SCOPE)
endfunction()

# ssw_changelog_debian(FILE PACKAGE MAINTAINER VAR): VAR gets FILE as a
# Debian changelog: one entry a released section, each item a "  * " line
# under its group's name, signed by MAINTAINER at the section's time.
function(ssw_changelog_debian file package maintainer var)
  ssw_changelog_read("${file}")
  set(out "")
  math(EXPR last "${SSW_CL_COUNT} - 1")
  foreach(i RANGE ${last})
    # string(TIMESTAMP) formats only the present, which SOURCE_DATE_EPOCH
    # stands in for when it is set.
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
    set(ENV{SOURCE_DATE_EPOCH} ${SSW_CL_${i}_EPOCH})
    string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
    if(i GREATER 0)
      string(APPEND out "\n")
    endif()
    string(APPEND out "${package} (${SSW_CL_${i}_VERSION}) unstable; urgency=medium\n\n"
      "${SSW_CL_${i}_BODY}\n -- ${maintainer}  ${date}\n")
  endforeach()
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(required IN ITEMS CHANGELOG OUTPUT PACKAGE MAINTAINER)
    if(NOT DEFINED ${required})
      message(FATAL_ERROR "changelog.cmake: -D${required}=... is required")
    endif()
  endforeach()
  ssw_changelog_debian("${CHANGELOG}" "${PACKAGE}" "${MAINTAINER}" debian)
  file(WRITE "${OUTPUT}" "${debian}")
endif()
