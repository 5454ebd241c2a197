# The Windows installer, made after a cross build by `cpack -G NSIS` in the
# build folder (scripts/package-windows.sh): velorin-<version>-win64.exe
# puts both programs in Program Files\Velorin\bin, the window in the Start
# menu and an uninstaller beside them, which Windows' list of programs
# offers too. Both run silently with /S.
set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME Velorin)
set(CPACK_PACKAGE_VENDOR "The Velorin developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pink noise WAV file generator")
set(CPACK_PACKAGE_HOMEPAGE_URL https://github.com/velorin/velorin)
set(CPACK_PACKAGE_FILE_NAME velorin-${PROJECT_VERSION}-win64)
# A 64-bit installer for 64-bit programs: into Program Files, not its
# "(x86)" twin, and runnable where no 32-bit Windows layer is (Wine64).
set(CPACK_NSIS_EXECUTABLE ${CMAKE_CURRENT_LIST_DIR}/makensis-amd64.sh)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Velorin)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Velorin)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/data/copyright)
set(CPACK_STRIP_FILES ON)

# The Start-menu entry: bin\velorin.exe under the window's name.
set(CPACK_PACKAGE_EXECUTABLES velorin Velorin)
set(CPACK_NSIS_DISPLAY_NAME "Velorin ${PROJECT_VERSION}")
# Also the Start-menu folder's name.
set(CPACK_NSIS_PACKAGE_NAME Velorin)
set(CPACK_NSIS_INSTALLED_ICON_NAME bin\\\\velorin.exe)
set(CPACK_NSIS_URL_INFO_ABOUT ${CPACK_PACKAGE_HOMEPAGE_URL})
# A second installation replaces the first instead of lying beside it.
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)

include(CPack)
