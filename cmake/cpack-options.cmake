# Read by cpack once for each package it makes.
#
# The time of every file in a package: SOURCE_DATE_EPOCH from the builder's
# environment, or else the release date the build read from CHANGELOG.md, so
# that the same sources give the same packages byte for byte.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_SSW_SOURCE_DATE_EPOCH}")
endif()

# The .deb carries the changelog in Debian's format and Debian's copyright
# file, which holds the licence's text, in place of CHANGELOG.md and LICENSE.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL program debian)
endif()
