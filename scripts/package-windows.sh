#!/usr/bin/env bash
# Makes the Windows installer: cross-builds both programs against the static
# Qt of scripts/build-qt-windows.sh (built first where its cache lacks it)
# and packs them with CPack's NSIS generator (Debian's nsis). The installer
# and its uninstaller run silently with /S. Prints the installer's path as
# its last line.
#   scripts/package-windows.sh [BUILD_FOLDER]   (default: build-windows-package)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows-package}
jobs=${VELORIN_JOBS:-$(nproc)}

scripts/configure-windows.sh "$build" -DVELORIN_BUILD_TESTS=OFF >&2
cmake --build "$build" --parallel "$jobs" >&2
rm -f "$build"/velorin-*-win64.exe
(cd "$build" && cpack -G NSIS) >&2
installer=$(ls "$PWD/$build"/velorin-*-win64.exe)
echo "$installer"
