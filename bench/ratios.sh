#!/usr/bin/env bash
# Prints the speed ratios that matter, measured in one run of the benchmarks
# with the benchmarks interleaved over several repetitions, so that a busy
# machine slows every side alike. Usage: bench/ratios.sh [repetitions]
# (default 7) after a build in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/bench/engine_bench
repetitions=${1:-7}
[ -x "$bench" ] || { echo "build first: cmake --build build" >&2; exit 1; }

# name,iterations,real_time,... rows of the medians, as "name time" lines.
medians=$("$bench" --benchmark_filter='ForwardInverse|BlockSynthesis|LongPeriod' \
  --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
  awk -F, '$1 ~ /_median"$/ { name = $1; gsub(/"|_median|\/real_time|\/iterations:[0-9]+/, "", name); print name, $3 }')

median() { awk -v n="$1" '$1 == n { print $2 }' <<<"$medians"; }
ratio() { awk -v a="$(median "$1")" -v b="$(median "$2")" 'BEGIN { printf "%.2f", a / b }'; }

echo "machine: $(nproc) cores; medians of $repetitions interleaved repetitions"
echo "realFft m=19 forward+inverse, one thread, / FFTW r2c+c2r (target <= 4): $(ratio BM_RealFftForwardInverse BM_FftwForwardInverse)"
echo "plain realFft forward+inverse / FFTW r2c+c2r:                             $(ratio BM_PlainRealFftForwardInverse BM_FftwForwardInverse)"
echo "plain realFft / fast realFft:                                             $(ratio BM_PlainRealFftForwardInverse BM_RealFftForwardInverse)"
echo "one block's synthesis / the plain synthesis (target < 0.25):              $(ratio BM_BlockSynthesis BM_PlainBlockSynthesis)"
echo "a 2^24 period's synthesis, one thread, / FFTW r2c+c2r of 2^24 (target <= 4): $(ratio BM_LongPeriodSynthesis BM_FftwLongPeriodForwardInverse)"

# Alone in its process, so that the peak is that of a generation only.
peak=$("$bench" --benchmark_filter='WriteTenMinutes' --benchmark_format=csv 2>/dev/null |
  awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i ~ /peak_rss_MiB/) col = i } NR == 2 { print $col }')
echo "peak resident memory of a 10-minute generation (target < 20 MiB):         ${peak} MiB"

# measure --reference on another clock against one on the file's, as the
# other ratios: medians of interleaved repetitions.
clock=build/bench/clock_bench
if [ -x "$clock" ]; then
  clock_medians=$("$clock" --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 ~ /_median"$/ { name = $1; gsub(/"|_median|\/real_time/, "", name); print name, $3 }')
  clock_ratio=$(awk '$1 == "BM_MeasureOnAnotherClock" { a = $2 } $1 == "BM_MeasureOnTheFilesClock" { b = $2 }
    END { printf "%.2f", a / b }' <<<"$clock_medians")
  echo "measure of a minute on a clock 100 ppm off / on the file's (target <= 1.5):   $clock_ratio"
fi
