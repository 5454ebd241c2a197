#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs.
#
#   scripts/install-deps.sh run      building and running both programs
#   scripts/install-deps.sh package  that, and making the Debian package
#   scripts/install-deps.sh windows  that, and building the Windows installer
#   scripts/install-deps.sh test     all of them, and the tools of the tests,
#                                    the benchmarks and CI (the default)
#
# Safe to run again: packages already present are left as they are. As root
# it runs apt-get itself, otherwise through sudo; with neither it names the
# missing packages and the command to run as root, and exits with 1.
set -euo pipefail

run_packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-multimedia-dev qt6-svg-dev
  libcli11-dev nlohmann-json3-dev libsoxr-dev
)
package_packages=(help2man file dpkg-dev)
# Qt for Windows is built from Debian's sources with Debian's own Qt tools.
windows_packages=(
  g++-mingw-w64-x86-64-posix ninja-build dpkg-dev xz-utils qt6-shadertools-dev nsis
)
test_packages=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsndfile1-dev libebur128-dev sndfile-tools sox ffmpeg
  libfftw3-dev python3-numpy python3-scipy
  clang libclang-rt-14-dev
  time xvfb xauth file ccache stress-ng
  pulseaudio pulseaudio-utils swh-plugins tap-plugins
  lintian appstream desktop-file-utils fakeroot
  wine64 xdotool tesseract-ocr tesseract-ocr-eng
)

case "${1:-test}" in
  run) packages=("${run_packages[@]}") ;;
  package) packages=("${run_packages[@]}" "${package_packages[@]}") ;;
  windows) packages=("${run_packages[@]}" "${windows_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${package_packages[@]}" "${windows_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|package|windows|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

install=(apt-get install -y -qq --no-install-recommends "${missing[@]}")
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  {
    echo "$(basename "$0"): these Debian packages are missing: ${missing[*]}"
    echo "Install them as root (for example after 'su -'), then run this again:"
    echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}"
  } >&2
  exit 1
fi
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" "${install[@]}"
