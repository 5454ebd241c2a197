#!/usr/bin/env bash
# The speed goals side by side in one run, as ratios: the tools take turns
# over several rounds so that a busy machine slows every side alike.
#   - 10 classic minutes written by velorin-cli against `dd bs=1M
#     conv=fsync` writing as many bytes into the same folder (both flush to
#     the disk), free and confined to two CPUs (`taskset -c 0,1`);
#   - the sched_yield calls of generating and analysing that file (strace);
#   - an 8-channel 2^24-sample period (`describe --period 380 --channels 8`):
#     the cores it keeps busy, the time with `--loudness -23` against without,
#     and the peak memory per sample and channel;
#   - `velorin-cli --version` against `sox --version`: time, memory, and the
#     Qt libraries it opens;
#   - the real FFT of 2^19 points, one thread, against FFTW's: as the
#     periods other than the classic one run it, and realFft itself;
#   - correct fitting 10 filters to a room's response, on two CPUs.
# Usage: bench/goals.sh [ROUNDS [FOLDER]] after a build in build/ (default 7
# rounds; FOLDER defaults to a fresh folder in the system's temporary one).
set -euo pipefail
cd "$(dirname "$0")/.."
cli=$PWD/build/cli/velorin-cli
rounds=${1:-7}
[ -x "$cli" ] || { echo "build first: cmake --build build" >&2; exit 1; }
for tool in strace taskset /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh test)" >&2; exit 1; }
done
own_folder=""
if [ -n "${2:-}" ]; then
  folder=$2
  mkdir -p "$folder"
else
  folder=$(mktemp -d -t velorin-goals.XXXXXX)
  own_folder=$folder
fi
cleanup() {
  rm -f "$folder"/classic.wav "$folder"/dd.raw "$folder"/strace.txt
  [ -z "$own_folder" ] || rmdir "$own_folder"
}
trap cleanup EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
seconds() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", b - a }'
}

"$cli" generate --minutes 10 "$folder/classic.wav"
bytes=$(stat -c %s "$folder/classic.wav")
write_ratio() {
  local pin=("$@") v=() d=()
  for (( r = 0; r < rounds; ++r )); do
    rm -f "$folder/classic.wav" "$folder/dd.raw"; sync
    v+=("$(seconds "${pin[@]}" "$cli" generate --minutes 10 "$folder/classic.wav")")
    rm -f "$folder/classic.wav"; sync
    d+=("$(seconds "${pin[@]}" dd if=/dev/zero of="$folder/dd.raw" bs=1M iflag=count_bytes count="$bytes" conv=fsync status=none)")
  done
  awk -v v="$(printf '%s\n' "${v[@]}" | median)" -v d="$(printf '%s\n' "${d[@]}" | median)" \
    'BEGIN { printf "%.3f s against %.3f s: %.2fx", v, d, v / d }'
}
echo "$(nproc) cores, $(awk '{ print $1 }' /proc/loadavg) load; medians of $rounds rounds, $bytes bytes into $(df -PT "$folder" | awk 'NR == 2 { print $2 }')"
echo "10 classic minutes / dd bs=1M conv=fsync (goal <= 1.25):             $(write_ratio)"
echo "the same, both under taskset -c 0,1 (goal <= 1.5):                   $(write_ratio taskset -c 0,1)"
"$cli" generate --minutes 10 "$folder/classic.wav"

yields() {
  strace -f -c -e trace=sched_yield -o "$folder/strace.txt" "$cli" "$@" >/dev/null
  awk '$NF == "sched_yield" { n = $4 } END { print n + 0 }' "$folder/strace.txt"
}
echo "sched_yield calls, generate / analyze of it (goal <= 50 each):       $(yields generate --minutes 10 "$folder/classic.wav") / $(yields analyze "$folder/classic.wav")"

# Elapsed seconds, CPU share and peak KiB of one describe; the period with
# and without loudness take turns, and each figure is the median of the
# rounds with its lowest and highest beside it.
described() { /usr/bin/time -f '%e %P %M' "$cli" describe "$@" 2>&1 >/dev/null | tail -n 1 | tr -d '%'; }
samples=$(( 8 << 24 ))
spread() { sort -g | awk -v f="$1" '{ v[NR] = $1 } END {
  m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf f " (" f " to " f ")", m, v[1], v[NR] }'; }
plain=() loud=()
for (( r = 0; r < rounds; ++r )); do
  plain+=("$(described --period 380 --channels 8)")
  loud+=("$(described --period 380 --channels 8 --loudness -23)")
done
field() { local n=$1; shift; printf '%s\n' "$@" | awk -v n="$n" '{ print $n }'; }
ratios=()
for (( r = 0; r < rounds; ++r )); do
  ratios+=("$(awk -v a="${loud[r]%% *}" -v b="${plain[r]%% *}" 'BEGIN { print a / b }')")
done
perSample() { awk -v n="$samples" '{ print $1 * 1024 / n }'; }
echo "2^24 x 8 period: $(field 1 "${plain[@]}" | spread %.2f) s, $(field 2 "${plain[@]}" | awk '{ print $1 / 100 }' | spread %.1f) cores busy (goal >= 8 on 12 or more), $(field 3 "${plain[@]}" | perSample | spread %.2f) bytes a sample"
echo "  with --loudness -23: $(field 1 "${loud[@]}" | spread %.2f) s, $(printf '%s\n' "${ratios[@]}" | spread %.2f)x the time without in the same round (goal <= 1.3), $(field 2 "${loud[@]}" | awk '{ print $1 / 100 }' | spread %.1f) cores, $(field 3 "${loud[@]}" | perSample | spread %.2f) bytes a sample (goal <= 10)"

if command -v sox >/dev/null; then
  startup() {
    local t=()
    for (( r = 0; r < 21; ++r )); do t+=("$(seconds "$@" --version)"); done
    printf '%s\n' "${t[@]}" | median
  }
  peak() { /usr/bin/time -f '%M' "$@" --version 2>&1 >/dev/null | tail -n 1; }
  qt=$(LD_DEBUG=libs "$cli" --version 2>&1 >/dev/null | grep -c 'calling init: .*libQt6' || true)
  awk -v a="$(startup "$cli")" -v b="$(startup sox)" -v ma="$(peak "$cli")" -v mb="$(peak sox)" -v q="$qt" 'BEGIN {
    printf "--version against sox --version: %.1f ms / %.1f ms = %.2fx (goal <= 2), %.1f / %.1f MiB, %d Qt libraries\n",
      a * 1000, b * 1000, a / b, ma / 1024, mb / 1024, q }'
else
  echo "--version: sox not found, not compared"
fi

bench=build/bench/engine_bench
if [ -x "$bench" ]; then
  fft=$("$bench" --benchmark_filter='^BM_(RealFft|PeriodTransform|Fftw)ForwardInverse$' --benchmark_repetitions="$rounds" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 ~ /RealFftForwardInverse_median/ { a = $3 } $1 ~ /PeriodTransformForwardInverse_median/ { p = $3 }
      $1 ~ /FftwForwardInverse_median/ { b = $3 } END { printf "%.2f %.2f", p / b, a / b }')
  echo "FFT 2^19 forward + inverse, one thread, against FFTW r2c + c2r:"
  echo "  as every period but the classic one runs it, table made once (goal <= 1.5): ${fft% *}x"
  echo "  realFft, which fills its table on every call (the classic block):          ${fft#* }x"
fi

bench=build/bench/correct_bench
if [ -x "$bench" ]; then
  echo "correct, 10 filters on a room's 2^15-point response, taskset -c 0,1 (goal <= 2000 ms):"
  taskset -c 0,1 "$bench" | sed 's/^/  /'
fi
