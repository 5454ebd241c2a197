#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Prints what this machine gives the tests (CPUs, free space in the
# temporary folder, root) and which tests it will skip for want of it, so a
# skip is known before the run instead of found in its log.
#   scripts/machine-report.sh
# Honours TMPDIR and VELORIN_LONG_FILE_TESTS as the tests do.
set -euo pipefail

tmp=${TMPDIR:-/tmp}
cpus=$(nproc)
free_kib=$(df -Pk "$tmp" | awk 'NR==2 {print $4}')
kind=$(df -PT "$tmp" | awk 'NR==2 {print $2}')
gib() { awk -v k="$1" 'BEGIN {printf "%.1f GiB", k / 1024 / 1024}'; }

echo "== this machine: $cpus CPUs for the tests, $(gib "$free_kib") free in $tmp ($kind) =="

# The space the biggest file needs, as the tests check it: the 1000-minute
# file (5000 periods of 2^19 samples and its header, 5.24 GB) and 1 GiB
# beside it for the tests that run at the same time. The big files' tests
# run one at a time, so one is all that is ever there.
big_file_kib=$(((5000 * 1048576 + 44 + 1073741824 + 1023) / 1024))
past_2gib_kib=$(((2047 * 1048576 + 44 + 1073741824 + 1023) / 1024))
skips=()
if [ "$free_kib" -lt "$past_2gib_kib" ]; then
  skips+=("the file past 2 GiB: it needs $(gib "$past_2gib_kib") free in $tmp")
fi
if [ "$free_kib" -lt "$big_file_kib" ]; then
  skips+=("the signal cases that reserve a 1000-minute file: they need $(gib "$big_file_kib") free in $tmp")
fi
if [ -z "${VELORIN_LONG_FILE_TESTS:-}" ]; then
  skips+=("the 1000-minute file and the files past 4 GiB: set VELORIN_LONG_FILE_TESTS=1 to write them")
elif [ "$free_kib" -lt "$big_file_kib" ]; then
  skips+=("the 1000-minute file: it needs $(gib "$big_file_kib") free in $tmp")
fi
if ! unshare -m true 2>/dev/null; then
  skips+=("the cases with named temporaries and the set-up checks: they need root (a mount namespace)")
fi
if ! command -v pulseaudio >/dev/null 2>&1; then
  skips+=("playing and measuring through a sound server: pulseaudio is not installed")
fi
if [ ${#skips[@]} -eq 0 ]; then
  echo "== nothing is skipped for this machine =="
else
  for skip in "${skips[@]}"; do
    echo "== skipped for this machine: $skip =="
  done
fi
