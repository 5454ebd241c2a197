cmake_minimum_required(VERSION 3.25)
# Run by cpack after it has staged the files and before it makes the Debian
# package: a package without dependencies (dpkg-shlibdeps or file missing)
# installs and then fails to start, and one without manual pages is
# incomplete, so either is refused with the command that makes it whole.
set(install_command "scripts/install-deps.sh package")

set(missing)
foreach(tool dpkg-shlibdeps file)
  find_program(tool_path_${tool} ${tool})
  if(NOT tool_path_${tool})
    list(APPEND missing ${tool})
  endif()
endforeach()
if(missing)
  list(JOIN missing " and " missing)
  message(FATAL_ERROR "The package's dependencies cannot be found without ${missing} "
    "(Debian's dpkg-dev and file packages): run ${install_command}, then cpack again.")
endif()

# CPACK_VELORIN_MANUAL_PAGES names the programs that have a page.
file(GLOB_RECURSE staged_pages ${CPACK_TEMPORARY_DIRECTORY}/*.1.gz)
list(TRANSFORM staged_pages REPLACE ".*/" "")
set(missing)
foreach(program IN LISTS CPACK_VELORIN_MANUAL_PAGES)
  if(NOT "${program}.1.gz" IN_LIST staged_pages)
    list(APPEND missing "${program}(1)")
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "The manual pages ${missing} are missing: help2man was not installed when the build was "
    "configured. Run ${install_command}, configure and build again, then cpack again.")
endif()
