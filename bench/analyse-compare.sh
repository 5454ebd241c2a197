#!/usr/bin/env bash
# Times velorin-cli analyze, which gives every figure (levels, true peak,
# loudness and range, spectrum, bands, period), against `sox FILE -n stats`
# (levels, peak, DC) and ffmpeg's ebur128 filter with true peaks (loudness,
# true peak) on the same files, in one run: the tools take turns over
# several rounds with the file in the page cache, once pinned to two CPUs
# (taskset -c 0,1, as a two-core laptop) and once on every CPU. Prints the
# medians of wall and CPU time, the ratios of velorin-cli to sox and to sox
# and ffmpeg together, and every tool's peak resident memory.
#
# The files: the classic one and a pink one sox makes (no period), MINUTES
# long, and 8 channels at 96 kHz, 24-bit, of a tenth of that.
#
# Usage: bench/analyse-compare.sh [MINUTES [ROUNDS [FOLDER]]]
#   MINUTES  length of the long files (default 100)
#   ROUNDS   rounds of turns (default 3)
#   FOLDER   where the files go (default a fresh temporary folder)
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-100}
rounds=${2:-3}
cli=build/cli/velorin-cli
[ -x "$cli" ] || { echo "build first: cmake --build build --target velorin-cli" >&2; exit 1; }
for tool in /usr/bin/time sox ffmpeg taskset; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is needed"; exit 0; }
done

if [ -n "${3:-}" ]; then
  folder=$3
  mkdir -p "$folder"
  own_folder=""
else
  folder=$(mktemp -d -t velorin-analyse.XXXXXX)
  own_folder=$folder
fi
cleanup() {
  rm -f "$folder"/classic.wav "$folder"/sox.wav "$folder"/eight.wav "$folder"/time.out
  [ -z "$own_folder" ] || rmdir "$own_folder"
}
trap cleanup EXIT

"$cli" generate --minutes "$minutes" "$folder/classic.wav" 2>/dev/null
sox -R -n -r 44100 -b 16 -c 1 "$folder/sox.wav" synth "$((minutes * 60))" pinknoise
"$cli" generate --duration "$((minutes * 6))s" --channels 8 --rate 96000 --format pcm24 "$folder/eight.wav" 2>/dev/null

run() {
  case $1 in
  velorin) "$cli" analyze "$2" ;;
  sox) sox "$2" -n stats ;;
  ffmpeg) ffmpeg -nostats -hide_banner -i "$2" -af ebur128=peak=true -f null - ;;
  esac
}

# "wall-seconds cpu-seconds kibibytes" of one turn.
timed() {
  local pin=$1 tool=$2 file=$3
  $pin /usr/bin/time -f "%e %U %S %M" -o "$folder/time.out" \
    bash -c "$(declare -f run); cli='$cli' run $tool '$file'" >/dev/null 2>&1
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' <(tail -n 1 "$folder/time.out")
}

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

tools=(velorin sox ffmpeg)
echo "$(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg); medians of $rounds rounds"
for name in classic sox eight; do
  file=$folder/$name.wav
  cat "$file" >/dev/null
  for mode in pinned all; do
    pin=""
    [ "$mode" = all ] || pin="taskset -c 0,1"
    declare -A wall=() cpu=() memory=()
    for (( r = 0; r < rounds; ++r )); do
      for (( i = 0; i < ${#tools[@]}; ++i )); do
        tool=${tools[$(( (i + r) % ${#tools[@]} ))]}
        read -r w c kib < <(timed "$pin" "$tool" "$file")
        wall[$tool]+="$w "
        cpu[$tool]+="$c "
        memory[$tool]=$kib
      done
    done
    for tool in "${tools[@]}"; do
      wall[$tool]=$(median "${wall[$tool]}")
      cpu[$tool]=$(median "${cpu[$tool]}")
    done
    awk -v f="$name" -v m="$mode" -v vw="${wall[velorin]}" -v sw="${wall[sox]}" -v fw="${wall[ffmpeg]}" \
      -v vc="${cpu[velorin]}" -v sc="${cpu[sox]}" -v fc="${cpu[ffmpeg]}" \
      -v vm="${memory[velorin]}" -v sm="${memory[sox]}" -v fm="${memory[ffmpeg]}" 'BEGIN {
      printf "%-8s %-7s velorin %6.2f s (CPU %6.2f s, %5.1f MiB)  sox %6.2f s (CPU %6.2f s)  ffmpeg %6.2f s (CPU %6.2f s, %5.1f MiB)\n",
        f, m, vw, vc, vm / 1024, sw, sc, fw, fc, fm / 1024
      printf "%-8s %-7s velorin over sox: %.2fx wall, %.2fx CPU; over sox and ffmpeg together: %.2fx wall\n",
        f, m, vw / sw, vc / sc, vw / (sw + fw) }'
    unset wall cpu memory
  done
done
