# Manual pages written at build time by help2man from a program's own --help
# and --version, with the sections no help text has (files, exit status,
# examples) from data/<program>.h2m; a program with subcommands gets each
# subcommand's options too.
#
# VELORIN_MANPAGES is AUTO by default: the pages are written where help2man
# is found, and help2man is looked for again at every configure, so that
# installing it after a first build is followed by the pages at the next
# one. Cross builds, whose programs cannot run here, have none.
include_guard(GLOBAL)

set(VELORIN_MANPAGES AUTO CACHE STRING "Write the manual pages with help2man: AUTO (where it is found), ON or OFF")
set_property(CACHE VELORIN_MANPAGES PROPERTY STRINGS AUTO ON OFF)
if(NOT CMAKE_CROSSCOMPILING AND VELORIN_MANPAGES)
  find_program(HELP2MAN_PROGRAM help2man)
  find_program(GZIP_PROGRAM gzip)
endif()
if(CMAKE_CROSSCOMPILING OR NOT VELORIN_MANPAGES)
  set(velorin_write_manpages OFF)
elseif(HELP2MAN_PROGRAM AND GZIP_PROGRAM)
  set(velorin_write_manpages ON)
elseif(VELORIN_MANPAGES STREQUAL AUTO)
  message(STATUS "The manual pages are left out: help2man (Debian's help2man package) is not installed")
  set(velorin_write_manpages OFF)
else()
  message(FATAL_ERROR "VELORIN_MANPAGES=${VELORIN_MANPAGES} needs help2man and gzip")
endif()
# Read by every folder's pages, while this file is read once.
set_property(GLOBAL PROPERTY VELORIN_WRITE_MANPAGES ${velorin_write_manpages})

# velorin_manpage(program [SUBCOMMANDS])
function(velorin_manpage program)
  # The package is checked for every page, written or not.
  set_property(GLOBAL APPEND PROPERTY VELORIN_MANUAL_PAGES ${program})
  get_property(write_manpages GLOBAL PROPERTY VELORIN_WRITE_MANPAGES)
  if(NOT write_manpages)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 page "SUBCOMMANDS" "" "")
  set(written ${PROJECT_SOURCE_DIR}/data/${program}.h2m)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${program}.1)
  if(page_SUBCOMMANDS)
    set(sections ${CMAKE_CURRENT_BINARY_DIR}/${program}.h2m)
    set(script ${PROJECT_SOURCE_DIR}/cmake/subcommand-sections.sh)
    set(write_sections COMMAND sh ${script} $<TARGET_FILE:${program}> ${written} ${sections})
  else()
    set(sections ${written})
    set(write_sections)
  endif()
  # The window program answers --help without a display when Qt draws off
  # screen.
  add_custom_command(OUTPUT ${page}.gz
    ${write_sections}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
      ${HELP2MAN_PROGRAM} --no-info --section=1 --include=${sections} --output=${page} $<TARGET_FILE:${program}>
    COMMAND ${GZIP_PROGRAM} -9nf ${page}
    DEPENDS ${program} ${written} ${script}
    COMMENT "Writing the manual page ${program}(1)"
    VERBATIM)
  add_custom_target(${program}_manpage ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
