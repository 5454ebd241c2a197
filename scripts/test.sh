#!/usr/bin/env bash
# Builds everything and runs every test. Installs what a fresh Debian 12
# machine is missing first: the run set and the test and benchmark tools.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELORIN_BUILD_TESTS=ON -DVELORIN_BUILD_BENCHMARKS=ON
cmake --build build -j"$(nproc)"
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j"$(nproc)"
