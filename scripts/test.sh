#!/usr/bin/env bash
# Builds everything and runs every test. Installs what a fresh Debian 12
# machine is missing first: the run set and the test and benchmark tools.
# Says at the start what the machine has and which tests it will skip.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
scripts/machine-report.sh
# ccache comes with the test tools: a second build of the same sources, in
# this folder or another, takes the objects of the first.
launcher=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELORIN_BUILD_TESTS=ON -DVELORIN_BUILD_BENCHMARKS=ON \
  -DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher"
cmake --build build -j"$(nproc)"
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j"$(nproc)"
