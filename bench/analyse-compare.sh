#!/usr/bin/env bash
# Times velorin-cli analyze, which gives every figure (levels, true peak,
# loudness and range, spectrum, bands, period), against `sox FILE -n stats`
# (levels only) and ffmpeg's ebur128 filter with true peaks (loudness only)
# on the same file, the tools taking turns over several rounds with the file
# in the page cache. Prints each round, the medians, the ratios of
# velorin-cli to each peer, and every tool's peak resident memory.
#
# Usage: bench/analyse-compare.sh [MINUTES [ROUNDS [FOLDER]]]
#   MINUTES  length of the classic 16-bit mono 44.1 kHz file (default 100)
#   ROUNDS   rounds of turns (default 3)
#   FOLDER   where the file goes (default a fresh temporary folder)
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-100}
rounds=${2:-3}
cli=build/cli/velorin-cli
[ -x "$cli" ] || { echo "build first: cmake --build build --target velorin-cli" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "skipped: GNU time (/usr/bin/time) is needed for the memory figures"; exit 0; }

if [ -n "${3:-}" ]; then
  folder=$3
  mkdir -p "$folder"
  own_folder=""
else
  folder=$(mktemp -d -t velorin-analyse.XXXXXX)
  own_folder=$folder
fi
cleanup() {
  rm -f "$folder"/noise.wav "$folder"/time.out
  [ -z "$own_folder" ] || rmdir "$own_folder"
}
trap cleanup EXIT

"$cli" generate --minutes "$minutes" "$folder/noise.wav" 2>/dev/null
file=$folder/noise.wav

tools=(velorin)
command -v sox >/dev/null && tools+=(sox) || echo "note: sox not found, not timed"
command -v ffmpeg >/dev/null && tools+=(ffmpeg) || echo "note: ffmpeg not found, not timed"

run() {
  case $1 in
  velorin) "$cli" analyze "$file" ;;
  sox) sox "$file" -n stats ;;
  ffmpeg) ffmpeg -nostats -hide_banner -i "$file" -af ebur128=peak=true -f null - ;;
  esac
}

# "seconds kibibytes" of one turn.
timed() {
  /usr/bin/time -f "%e %M" -o "$folder/time.out" bash -c "$(declare -f run); file='$file' cli='$cli' run $1" \
    >/dev/null 2>&1
  tail -n 1 "$folder/time.out"
}

cat "$file" >/dev/null
declare -A times memory
echo "$(nproc) cores; a $minutes-minute file of $(stat -c %s "$file") bytes"
for (( r = 0; r < rounds; ++r )); do
  line="round $(( r + 1 )):"
  for (( i = 0; i < ${#tools[@]}; ++i )); do
    tool=${tools[$(( (i + r) % ${#tools[@]} ))]}
    read -r seconds kib < <(timed "$tool")
    times[$tool]+="$seconds "
    memory[$tool]=$kib
    line+="  $tool $seconds s"
  done
  echo "$line"
done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ours=$(median "${times[velorin]}")
echo "medians over $rounds rounds, and peak resident memory:"
for tool in "${tools[@]}"; do
  awk -v t="$(median "${times[$tool]}")" -v o="$ours" -v m="${memory[$tool]}" -v n="$tool" \
    'BEGIN { printf "  %-8s %8.3f s  velorin-cli takes %5.2fx its time  %7.1f MiB\n", n, t, o / t, m / 1024 }'
done
