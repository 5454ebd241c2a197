#!/usr/bin/env bash
# Builds both programs and opens the window; its arguments go to the window.
# Installs first only what building and running need on a fresh Debian 12
# machine. Without a display, let Qt draw off screen:
# QT_QPA_PLATFORM=offscreen scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELORIN_BUILD_TESTS=OFF -DVELORIN_BUILD_BENCHMARKS=OFF
# Everything `cmake --install build` installs, the manual pages among them
# where help2man is installed.
cmake --build build -j"$(nproc)"
exec build/ui/velorin "$@"
