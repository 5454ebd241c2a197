#!/usr/bin/env bash
# Peak resident memory of generations of several shapes, each in a process
# of its own (velorin-cli describe makes the period and measures it, as
# generate does before it writes), against the bound of 64 MiB plus 24 bytes
# per period sample per channel; then the peak of analysing a file that
# repeats (a minute of 8 channels at 96 kHz, whose period is kept packed)
# and a float one, with and without a plot, against 64 MiB. Usage:
# bench/memory.sh after a build in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=build/cli/velorin-cli
[ -x "$cli" ] || { echo "build first: cmake --build build" >&2; exit 1; }

measure() {
  local samples=$1; shift
  local kib
  kib=$( { /usr/bin/time -f '%M' "$cli" describe "$@" >/dev/null; } 2>&1 | tail -1)
  awk -v kib="$kib" -v s="$samples" -v what="$*" 'BEGIN {
    bound = 64 + 24 * s / 1048576
    printf "%-62s %8.1f MiB of %8.1f MiB allowed (%.2f)\n", what, kib / 1024, bound, kib / 1024 / bound }'
}

measure $((1 << 19)) --minutes 10
measure $((2 << 19)) --channels 2 --rate 48000 --format pcm24 --dither tpdf
measure $((6 << 20)) --channels 6 --rate 96000 --format float32
measure $((1 << 24)) --period 300 --rate 48000 --crest 10
measure $((2 << 25)) --channels 2 --period 760 --exact-magnitudes

folder=$(mktemp -d -t velorin-memory.XXXXXX)
trap 'rm -rf "$folder"' EXIT
analysed() {
  local file=$1; shift
  local kib
  kib=$( { /usr/bin/time -f '%M' "$cli" analyze "$@" "$file" >/dev/null; } 2>&1 | tail -1)
  awk -v kib="$kib" -v what="analyze ${1:+--plot }$(basename "$file")" 'BEGIN {
    printf "%-62s %8.1f MiB of %8.1f MiB allowed (%.2f)\n", what, kib / 1024, 64, kib / 1024 / 64 }'
}
for format in pcm24 float32; do
  "$cli" generate --duration 60s --channels 8 --rate 96000 --format "$format" "$folder/$format.wav" 2>/dev/null
  analysed "$folder/$format.wav"
  analysed "$folder/$format.wav" --plot "$folder/$format.png"
done
