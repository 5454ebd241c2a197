# Manual pages written at build time by help2man from a program's own --help
# and --version, with the sections no help text has (files, exit status,
# examples) from data/<program>.h2m. Off where help2man is missing and in
# cross builds, whose programs cannot run here.
include_guard(GLOBAL)

find_program(HELP2MAN_PROGRAM help2man)
find_program(GZIP_PROGRAM gzip)
if(HELP2MAN_PROGRAM AND GZIP_PROGRAM AND NOT CMAKE_CROSSCOMPILING)
  set(manpages_default ON)
else()
  set(manpages_default OFF)
endif()
option(VELORIN_MANPAGES "Write the manual pages with help2man" ${manpages_default})
if(VELORIN_MANPAGES AND NOT (HELP2MAN_PROGRAM AND GZIP_PROGRAM))
  message(FATAL_ERROR "VELORIN_MANPAGES needs help2man and gzip")
endif()

function(velorin_manpage program)
  if(NOT VELORIN_MANPAGES)
    return()
  endif()
  set(sections ${PROJECT_SOURCE_DIR}/data/${program}.h2m)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${program}.1)
  # The window program answers --help without a display when Qt draws off
  # screen.
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
      ${HELP2MAN_PROGRAM} --no-info --section=1 --include=${sections} --output=${page} $<TARGET_FILE:${program}>
    COMMAND ${GZIP_PROGRAM} -9nf ${page}
    DEPENDS ${program} ${sections}
    COMMENT "Writing the manual page ${program}(1)"
    VERBATIM)
  add_custom_target(${program}_manpage ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
