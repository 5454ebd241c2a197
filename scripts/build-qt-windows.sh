#!/usr/bin/env bash
# Builds the static Qt for 64-bit Windows that the window's Windows build
# links, from Debian's source packages of Qt, with MinGW-w64 and the
# project's toolchain file. Only what the window uses is built: Core, Gui,
# Widgets, Concurrent, Network (which Multimedia links), Test, Multimedia with
# its Windows audio, and Svg where Debian's source of it can be fetched (the
# plots on Windows are PNG only without it). No tests, examples or tools.
#
#   scripts/build-qt-windows.sh      prints Qt's folder as its last line
#
# The result is kept in ${VELORIN_QT_CACHE:-${XDG_CACHE_HOME:-~/.cache}/velorin},
# in a folder named by Qt's version and a hash of everything the build
# depends on, and reused while that folder is complete; a change of version,
# options, compiler or toolchain file builds a new one. VELORIN_JOBS caps the
# parallel jobs (default: every CPU). Progress goes to stderr, the build's
# own output to a log that is shown when a step fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
qt_version=6.4.2
jobs=${VELORIN_JOBS:-$(nproc)}
cache=${VELORIN_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velorin}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
mingw_root=/usr/x86_64-w64-mingw32

say() { echo "build-qt-windows: $*" >&2; }
# Qt's thousands of objects stay out of a compiler cache the caller set up
# for the project: they would push the project's own out, and Qt's folder
# is its cache already.
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER

# Debian's host Qt of the same version gives moc, rcc, uic and qsb.
host_cmake=$(dirname "$(dirname "$(ls /usr/lib/*/cmake/Qt6/Qt6Config.cmake)")")
host_qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null | sed 's/+.*//; s/-.*//')
if [ "$host_qt_version" != "$qt_version" ]; then
  say "needs Debian's qt6-base-dev $qt_version for the host tools, found '${host_qt_version:-none}'"
  exit 1
fi

common_options=(
  -G Ninja -Wno-dev
  -DCMAKE_BUILD_TYPE=Release
  -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_BENCHMARKS=OFF
)
# The window needs no SQL, printing, XML, D-Bus or Vulkan (Qt 6.4's Windows
# platform plugin does not build without OpenGL), and reads PNG images only.
# Every third-party library is Qt's own copy, so nothing is taken from the
# cross compiler's folder and the programs need no DLL. Debian's source
# lacks the header of the tablet support (wintab). Without Direct2D, Qt 6.4
# lacks the DirectWrite 3 font database its Windows platform asks for, so
# that is off too: text is drawn through GDI, as by default.
qtbase_options=(
  -DBUILD_SHARED_LIBS=OFF
  -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF -DFEATURE_dbus=OFF
  -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF -DFEATURE_freetype=OFF
  -DFEATURE_brotli=OFF -DFEATURE_zstd=OFF -DFEATURE_icu=OFF
  -DFEATURE_tabletevent=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_png=OFF -DFEATURE_system_doubleconversion=OFF
)
qtmultimedia_options=(
  -DFEATURE_spatialaudio=OFF -DFEATURE_ffmpeg=OFF
)
# Source packages in build order, each with its option array's name.
modules=(qt6-base:qtbase_options qt6-shadertools: qt6-svg: qt6-multimedia:qtmultimedia_options)

key=$(
  {
    echo "$qt_version ${modules[*]}"
    printf '%s\n' "${common_options[@]}" "${qtbase_options[@]}" "${qtmultimedia_options[@]}"
    cat "$toolchain"
    x86_64-w64-mingw32-g++-posix --version | head -n1
    dpkg-query -W -f='${Version}\n' mingw-w64-x86-64-dev qt6-base-dev qt6-shadertools-dev
  } | sha256sum | cut -c1-12
)
prefix=$cache/qt-$qt_version-mingw-w64-static-$key
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  say "reusing $prefix"
  echo "$prefix"
  exit 0
fi

started=$SECONDS
work=$cache/build-$key
log=$work/build.log
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix"
step() {
  if ! "$@" >>"$log" 2>&1; then
    tail -n 60 "$log" >&2
    say "failed: $*  (the whole log: $log)"
    exit 1
  fi
}

# Source packages come through a private apt set-up built from the
# machine's own Debian entries, so the machine's apt configuration stays as
# it is; the downloads are kept for later builds.
apt_dir=$cache/apt
mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$cache/sources"
: >"$apt_dir/none.list"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/parts/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -e "$f" ] && sed -n 's/^deb /deb-src /p' "$f" >"$apt_dir/parts/$(basename "$f")"
done
apt_options=(-o Dir::Etc::SourceList="$apt_dir/none.list" -o Dir::Etc::SourceParts="$apt_dir/parts"
  -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root)
step apt-get "${apt_options[@]}" update

# Fetches and unpacks one source package; fails when it cannot be fetched.
unpack() {
  local package=$1 dsc
  dsc=$(ls "$cache/sources/${package}_$qt_version"*.dsc 2>/dev/null | head -n1 || true)
  if [ -z "$dsc" ]; then
    if ! (cd "$cache/sources" && apt-get "${apt_options[@]}" source --download-only "$package") >>"$log" 2>&1; then
      rm -f "$cache/sources/${package}_"*
      return 1
    fi
    dsc=$(ls "$cache/sources/${package}_$qt_version"*.dsc | head -n1)
  fi
  dpkg-source --no-check -x "$dsc" "$work/$package" >>"$log" 2>&1
}

# Multimedia names Windows headers and libraries with capitals that MinGW's
# files, on a case-sensitive disk, do not have. The headers matter only
# while Multimedia is compiled; the libraries are looked for again by every
# build that links Multimedia, so their links stay in Qt's folder.
links=$work/include-links
mkdir -p "$links" "$prefix/lib"
for header in Mferror Mfidl Wmcodecdsp Mfreadwrite Dbt InitGuid Functiondiscoverykeys_devpkey; do
  ln -sf "$mingw_root/include/${header,,}.h" "$links/$header.h"
done
ln -sf "$prefix/include/QtCore/qurl.h" "$links/QUrl.h"
for library in Mf Mfuuid Mfplat Mfcore Propsys; do
  ln -sf "$mingw_root/lib/lib${library,,}.a" "$prefix/lib/lib$library.a"
done
qtmultimedia_options+=("-DCMAKE_CXX_FLAGS=-idirafter $links")

# The toolchain file is copied in, so Qt's own toolchain file, which loads
# it, keeps working after the clone that built it is gone.
cp "$toolchain" "$prefix/mingw-w64-x86_64.cmake"
without_svg=
for entry in "${modules[@]}"; do
  package=${entry%%:*}
  options_name=${entry#*:}
  module_started=$SECONDS
  if ! unpack "$package"; then
    if [ "$package" = qt6-svg ]; then
      say "Debian's $package source cannot be fetched: Qt is built without Svg"
      without_svg=1
      continue
    fi
    tail -n 20 "$log" >&2
    say "cannot fetch Debian's $package source"
    exit 1
  fi
  options=("${common_options[@]}")
  if [ -n "$options_name" ]; then
    declare -n module_options=$options_name
    options+=("${module_options[@]}")
    unset -n module_options
  fi
  if [ "$package" = qt6-base ]; then
    options+=(-DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-w64-x86_64.cmake"
      -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake")
  else
    options+=(-DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake")
  fi
  say "$package: configuring"
  step cmake -S "$work/$package" -B "$work/$package-build" -DCMAKE_INSTALL_PREFIX="$prefix" "${options[@]}"
  say "$package: building with $jobs jobs"
  step cmake --build "$work/$package-build" --parallel "$jobs"
  step cmake --install "$work/$package-build"
  say "$package: done in $((SECONDS - module_started)) s"
  rm -rf "$work/$package" "$work/$package-build"
done

[ -n "$without_svg" ] && touch "$prefix/.without-svg"
touch "$prefix/.complete"
rm -rf "$work"
elapsed=$((SECONDS - started))
say "Qt $qt_version for Windows built in $((elapsed / 60)) min $((elapsed % 60)) s with $jobs jobs: $prefix"
echo "$prefix"
