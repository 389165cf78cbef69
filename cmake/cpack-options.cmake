# Read by cpack once for each package it makes.
#
# The time of every file in a package: SOURCE_DATE_EPOCH from the builder's
# environment, or else the release date the build read from CHANGELOG.md, so
# that the same sources give the same packages byte for byte.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_SSW_SOURCE_DATE_EPOCH}")
endif()

# The .deb carries Debian's copyright file and lintian's override, and no
# LICENSE beside the copyright file that holds its text.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL program debian)
endif()
