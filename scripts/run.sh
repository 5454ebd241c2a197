#!/usr/bin/env bash
# Builds the program and opens its window. Installs what a fresh Debian 12
# machine is missing first. Without a display, run it under xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target velorin
exec build/ui/velorin "$@"
