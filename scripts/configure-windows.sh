#!/usr/bin/env bash
# Configures a cross build for 64-bit Windows in BUILD_FOLDER against the
# static Qt that scripts/build-qt-windows.sh makes or finds in its cache,
# with the libsoxr that scripts/build-soxr-windows.sh puts beside it;
# further arguments go to cmake.
#   scripts/configure-windows.sh BUILD_FOLDER [CMAKE_ARGUMENT...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
shift
qt=$(scripts/build-qt-windows.sh | tail -n 1)
scripts/build-soxr-windows.sh "$qt"
# Qt's own toolchain file loads the project's (its copy in Qt's folder) and
# adds Qt's folder and the host's Qt tools to what CMake searches. A build
# folder configured against another Qt is configured afresh, since CMake
# keeps the toolchain of its first configure.
toolchain=$qt/lib/cmake/Qt6/qt.toolchain.cmake
fresh=()
if [ -f "$build/CMakeCache.txt" ] && ! grep -qxF "CMAKE_TOOLCHAIN_FILE:FILEPATH=$toolchain" "$build/CMakeCache.txt"; then
  fresh=(--fresh)
fi
cmake "${fresh[@]}" -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DVELORIN_BUILD_BENCHMARKS=OFF -DVELORIN_BUILD_FUZZER=OFF "$@"
