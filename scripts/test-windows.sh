#!/usr/bin/env bash
# Cross-builds the window, velorin-cli and the tests for 64-bit Windows with
# MinGW-w64 against the static Qt of scripts/build-qt-windows.sh (built
# first where its cache lacks it) and runs the tool and the tests under Wine.
# Tests that need libsndfile, sox, ffmpeg or POSIX calls are left out of this
# build; the rest skip visibly where Windows or the disk cannot give what
# they need. The window itself is tried by scripts/test-windows-installer.sh.
#   scripts/test-windows.sh [BUILD_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
jobs=${VELORIN_JOBS:-$(nproc)}

started=$SECONDS
scripts/configure-windows.sh "$build" -DVELORIN_BUILD_TESTS=ON

# A Wine prefix of the build's own, so nothing of the user's ~/.wine is used
# or changed; the test discovery during the build already runs under Wine.
export WINEPREFIX=$PWD/$build/wine-prefix WINEDEBUG=-all
cmake --build "$build" --parallel "$jobs"
echo "== the Windows build took $((SECONDS - started)) s, Qt's included =="

# Names relative to the current folder: on Windows CLI11 takes a word that
# starts with "/" for an option, as Windows programs do.
wine=$(sed -n 's/^WINE_PROGRAM:[A-Z]*=//p' "$build/CMakeCache.txt")
cli=$PWD/$build/cli/velorin-cli.exe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== velorin-cli.exe under Wine =="
(
  cd "$work"
  "$wine" "$cli" --version
  "$wine" "$cli" generate --minutes 1 one.mp3
  "$wine" "$cli" inspect one.wav
)

# The same bytes as on Linux, for the classic file and for settings that
# take each part of the synthesis and each sample format, when a native
# build is at hand.
native=$PWD/build/cli/velorin-cli
settings=(
  "--minutes 1"
  "--colour brown --format pcm24 --channels 2 --correlation 0.5 --duration 30s --seed 7"
  "--format float32 --low-cut 100 --high-cut 8000 --order 4 --rate 48000 --duration 20s"
  "--dither tpdf --notch 1000:0.5 --level -20 --fade-in 1 --fade-out 2 --duration 15s --cut"
  "--peak -3 --colour 0.5 --exact-magnitudes --crest 10 --format pcm32 --duration 20s"
  "--preset ebu-3343 --channels 6 --duration 20s"
)
if [ -x "$native" ]; then
  for options in "${settings[@]}"; do
    # shellcheck disable=SC2086 # each entry is a list of options
    (cd "$work" && "$wine" "$cli" generate $options windows && "$native" generate $options linux)
    cmp "$work/windows.wav" "$work/linux.wav"
    echo "== the same file from Windows and Linux: $options =="
  done
else
  echo "== no native build/cli/velorin-cli to compare the Windows files with =="
fi

# Each test is a Wine process of its own; on a loaded machine one of them
# now and then ends at its start, before any test code runs and without a
# word, so a test gets a second try (a real fault fails both).
ctest --test-dir "$build" --output-on-failure -j4 --repeat until-pass:2
