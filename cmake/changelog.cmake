# Reads CHANGELOG.md: sections headed "## VERSION - YYYY-MM-DD", newest
# first, each a list of "- " items whose continuation lines are indented by
# two spaces; text before the first section is its preface.
#
# include()d, it defines ssw_changelog_release().  Run as a script, it writes
# the changelog in Debian's format, which is what a native package carries
# as /usr/share/doc/PACKAGE/changelog.gz:
#
#   cmake -DCHANGELOG=CHANGELOG.md -DOUTPUT=changelog -DPACKAGE=name \
#         -DMAINTAINER="Name <address>" -P changelog.cmake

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

set(ssw_changelog_heading "^## ([0-9][0-9A-Za-z.+~-]*) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")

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
    message(FATAL_ERROR "CHANGELOG.md: ${year}-${month}-${day} is not a date")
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

# ssw_changelog_release(FILE): the newest section of FILE sets
# SSW_RELEASE_VERSION and SSW_RELEASE_EPOCH, its date's midnight UTC in
# seconds since 1970, as SOURCE_DATE_EPOCH wants it.
function(ssw_changelog_release file)
  file(READ "${file}" text)
  while(NOT text STREQUAL "")
    ssw_changelog_next_line(text line)
    if(line MATCHES "${ssw_changelog_heading}")
      ssw_changelog_days(${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} days)
      set(SSW_RELEASE_VERSION ${CMAKE_MATCH_1} PARENT_SCOPE)
      math(EXPR epoch "${days} * 86400")
      set(SSW_RELEASE_EPOCH ${epoch} PARENT_SCOPE)
      return()
    endif()
  endwhile()
  message(FATAL_ERROR "${file}: no section headed \"## VERSION - YYYY-MM-DD\"")
endfunction()

# ssw_changelog_debian(FILE PACKAGE MAINTAINER VAR): VAR gets FILE as a
# Debian changelog: one entry a section, its items as "  * " lines, signed
# by MAINTAINER at midnight UTC of the section's date.
function(ssw_changelog_debian file package maintainer var)
  set(weekdays Thu Fri Sat Sun Mon Tue Wed)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  file(READ "${file}" text)
  set(out "")
  set(trailer "")
  while(NOT text STREQUAL "")
    ssw_changelog_next_line(text line)
    if(line MATCHES "${ssw_changelog_heading}")
      set(version ${CMAKE_MATCH_1})
      set(year ${CMAKE_MATCH_2})
      set(month ${CMAKE_MATCH_3})
      set(day ${CMAKE_MATCH_4})
      ssw_changelog_days(${year} ${month} ${day} days)
      math(EXPR weekday "${days} % 7")
      list(GET weekdays ${weekday} weekday)
      string(REGEX REPLACE "^0" "" month_index "${month}")
      math(EXPR month_index "${month_index} - 1")
      list(GET months ${month_index} month_name)
      string(APPEND out "${trailer}${package} (${version}) unstable; urgency=medium\n\n")
      set(trailer "\n -- ${maintainer}  ${weekday}, ${day} ${month_name} ${year} 00:00:00 +0000\n\n")
    elseif(trailer STREQUAL "")
      # The preface before the first section.
    elseif(line MATCHES "^- (.*)$")
      string(APPEND out "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  +(.*)$")
      string(APPEND out "    ${CMAKE_MATCH_1}\n")
    elseif(NOT line STREQUAL "")
      message(FATAL_ERROR "${file}: a line in a section is neither an item nor its continuation: ${line}")
    endif()
  endwhile()
  if(trailer STREQUAL "")
    message(FATAL_ERROR "${file}: no section headed \"## VERSION - YYYY-MM-DD\"")
  endif()
  # The last entry ends at its trailer's line end.
  string(REGEX REPLACE "\n\n$" "\n" trailer "${trailer}")
  set(${var} "${out}${trailer}" PARENT_SCOPE)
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
