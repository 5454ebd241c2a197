# Libraries that only tests and benchmarks link are looked for when those
# are built, and one that is missing leaves out what needs it, naming the
# Debian package that brings it, instead of failing the whole configure.
include_guard(GLOBAL)

# velorin_find_test_module(PREFIX MODULE DEBIAN_PACKAGE WHAT_NEEDS_IT):
# PkgConfig::PREFIX from the pkg-config module MODULE, where it is found.
function(velorin_find_test_module prefix module package what)
  if(TARGET PkgConfig::${prefix})
    return()
  endif()
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET GLOBAL ${module})
  endif()
  if(NOT TARGET PkgConfig::${prefix})
    message(WARNING "${what} left out: ${module} is not installed (Debian's ${package}; "
      "scripts/install-deps.sh test installs it)")
  endif()
endfunction()
