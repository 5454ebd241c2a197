#!/bin/sh
# Renders the windows and dialogs offscreen
# in a light and a dark scheme into docs/screenshots/, for the README.
# Usage: scripts/screenshots.sh [BUILD_FOLDER]   (default: build)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
cmake --build "$build" --target ui_screenshots -j4
mkdir -p "$root/docs/screenshots"
# A fixed resolution, so the pictures do not depend on the machine's.
QT_QPA_PLATFORM=offscreen QT_FONT_DPI=96 "$build/tests/ui/ui_screenshots" "$root/docs/screenshots"
ls "$root/docs/screenshots"
