#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds libsoxr, which measuring resamples with, as a static library for
# 64-bit Windows from Debian's source package, with MinGW-w64 and the
# project's toolchain file, into the folder of the static Qt that
# scripts/build-qt-windows.sh made, so the Windows build finds it beside Qt.
# Only the library: no OpenMP (the programs carry no DLL), no tests, no
# examples, no libsamplerate interface.
#
#   scripts/build-soxr-windows.sh QT_FOLDER
#
# It reuses the private apt set-up of build-qt-windows.sh in the same cache
# and is done once per Qt folder (a file .soxr-VERSION-complete in it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
qt=$1
soxr_version=0.1.3
cache=${VELORIN_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velorin}
apt_dir=$cache/apt
say() { echo "build-soxr-windows: $*" >&2; }

[ -f "$qt/.soxr-$soxr_version-complete" ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/build.log
step() {
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    say "failed: $*"
    exit 1
  fi
}

apt_options=(-o Dir::Etc::SourceList="$apt_dir/none.list" -o Dir::Etc::SourceParts="$apt_dir/parts"
  -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root)
dsc=$(ls "$cache/sources/libsoxr_$soxr_version"*.dsc 2>/dev/null | head -n1 || true)
if [ -z "$dsc" ]; then
  say "fetching Debian's libsoxr source"
  (cd "$cache/sources" && step apt-get "${apt_options[@]}" source --download-only libsoxr)
  dsc=$(ls "$cache/sources/libsoxr_$soxr_version"*.dsc | head -n1)
fi
step dpkg-source --no-check -x "$dsc" "$work/libsoxr"

say "building libsoxr $soxr_version"
step cmake -S "$work/libsoxr" -B "$work/build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_INSTALL_PREFIX="$qt" \
  -DBUILD_SHARED_LIBS=OFF -DWITH_OPENMP=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_LSR_BINDINGS=OFF
step cmake --build "$work/build"
step cmake --install "$work/build"
touch "$qt/.soxr-$soxr_version-complete"
say "done"
