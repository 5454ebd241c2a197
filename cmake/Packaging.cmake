# The Debian package, made after the build by `cpack -G DEB` in the build
# folder: velorin_<version>_<arch>.deb with everything `cmake --install`
# puts in place. Its dependencies are those dpkg-shlibdeps finds for the
# programs, so they follow the libraries the build really links.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsInstaller.cmake)
  return()
endif()
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(VELORIN_PACKAGE_MAINTAINER "The Velorin developers <velorin@users.noreply.github.com>" CACHE STRING
  "Name and address of the package's maintainer")

set(CPACK_PACKAGE_NAME velorin)
set(CPACK_PACKAGE_VENDOR "The Velorin developers")
set(CPACK_PACKAGE_CONTACT ${VELORIN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_HOMEPAGE_URL https://github.com/velorin/velorin)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pink noise WAV file generator")
set(CPACK_PACKAGE_DESCRIPTION
  "Velorin writes WAV files of true 1/f noise of 1 to 1000 minutes, for\n"
  "testing speakers and rooms, for masking sounds and for sleep. The noise is\n"
  "made by spectral shaping: one block of white noise is weighted in the\n"
  "frequency domain so that its power falls by 3 dB per octave, and repeats\n"
  "seamlessly for the length of the file. Files up to 4 GiB are classic\n"
  "RIFF/WAVE, longer ones RF64.\n"
  ".\n"
  "The package holds the window program velorin (Qt 6) and the command-line\n"
  "tool velorin-cli, which writes the same files and shows what a WAV\n"
  "header holds.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VELORIN_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without `file` cpack fails on an obscure message, without dpkg-shlibdeps
# it makes a package that declares no dependencies, and without help2man
# one without manual pages: each is refused, naming what to install.
get_property(CPACK_VELORIN_MANUAL_PAGES GLOBAL PROPERTY VELORIN_MANUAL_PAGES)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageCheck.cmake)

# A release adds its entry to data/changelog and to the AppStream releases;
# the newest entry must be this version.
file(STRINGS ${PROJECT_SOURCE_DIR}/data/changelog newest_entry LIMIT_COUNT 1)
if(NOT newest_entry MATCHES "^velorin \\(${PROJECT_VERSION}\\)")
  message(WARNING "data/changelog does not begin with version ${PROJECT_VERSION}: ${newest_entry}")
endif()

# Debian keeps documentation compressed, without a time stamp in it.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(changelog ${CMAKE_BINARY_DIR}/changelog)
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/data/changelog ${changelog}
  COMMAND ${GZIP_PROGRAM} -9nf ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/data/changelog
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(CPack)
