#!/usr/bin/env bash
# Times the whole process of velorin-cli writing a file of pink noise against
# dd writing as many bytes from memory (/dev/zero) in 32 KiB pieces into the
# same folder, once plain and once with conv=fsync, which flushes the file to
# the disk before it ends as velorin-cli does, and against sox and ffmpeg
# making pink noise of the same length and format, the tools taking turns
# over several rounds. Prints every round's ratios to dd and the ratios of
# the medians, velorin-cli's also to dd conv=fsync, the same durability.
#
# Usage: [VELORIN_OPTIONS="..."] bench/compare.sh [MINUTES [ROUNDS [FOLDER]]]
#   VELORIN_OPTIONS  further generate options, e.g. "--rate 96000 --channels 2
#            --format pcm24"; sox and ffmpeg are then not timed, as they would
#            make another file
#   MINUTES  length of the file (default 10); sox and ffmpeg are timed up to
#            60 minutes only, since beyond that they take minutes a round
#   ROUNDS   rounds of turns (default 5)
#   FOLDER   where the files go (default a fresh folder in the system's
#            temporary folder); each file is removed after its turn
#
# Every turn starts after a sync, so that no tool pays for the writeback of
# the one before; velorin-cli and dd conv=fsync wait for their own data to
# reach the disk, the others do not.
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-10}
rounds=${2:-5}
cli=build/cli/velorin-cli
[ -x "$cli" ] || { echo "build first: cmake --build build --target velorin-cli" >&2; exit 1; }

if [ -n "${3:-}" ]; then
  folder=$3
  mkdir -p "$folder"
  own_folder=""
else
  folder=$(mktemp -d -t velorin-compare.XXXXXX)
  own_folder=$folder
fi
cleanup() {
  rm -f "$folder"/velorin.wav "$folder"/velorin.err "$folder"/velorin.rss "$folder"/dd.raw "$folder"/dd-fsync.raw \
    "$folder"/sox.wav "$folder"/ffmpeg.wav
  [ -z "$own_folder" ] || rmdir "$own_folder"
}
trap cleanup EXIT

read -r -a options <<<"${VELORIN_OPTIONS:-}"
data_bytes=$("$cli" describe --minutes "$minutes" "${options[@]}" | awk -F' = ' '$1 == "Bytes" { print $2 }')
free_bytes=$(( $(df -Pk "$folder" | awk 'NR == 2 { print $4 }') * 1024 ))
if (( free_bytes < data_bytes + (512 << 20) )); then
  echo "skipped: $minutes minutes need $(( data_bytes >> 20 )) MiB and some room, $folder has $(( free_bytes >> 20 )) MiB free"
  exit 0
fi

# The velorin file sets the byte count for dd, header included; GNU time
# reports the generation's peak memory on the way.
sync
measure=()
[ -x /usr/bin/time ] && measure=(/usr/bin/time -f "%M" -o "$folder/velorin.rss")
if ! "${measure[@]}" "$cli" generate --minutes "$minutes" "${options[@]}" "$folder/velorin.wav" 2>"$folder/velorin.err"; then
  echo "skipped: velorin-cli refuses $minutes minutes: $(cat "$folder/velorin.err")"
  rm -f "$folder/velorin.err"
  exit 0
fi
rm -f "$folder/velorin.err"
file_bytes=$(stat -c %s "$folder/velorin.wav")
rm -f "$folder/velorin.wav"
if [ -f "$folder/velorin.rss" ]; then
  peak_kib=$(tail -n 1 "$folder/velorin.rss")
  rm -f "$folder/velorin.rss"
fi
seconds=$(( minutes * 60 ))

tools=(velorin dd dd-fsync)
if (( ${#options[@]} > 0 )); then
  echo "note: sox and ffmpeg are not timed with options of their own: ${options[*]}"
elif (( minutes <= 60 )); then
  command -v sox >/dev/null && tools+=(sox) || echo "note: sox not found, not timed"
  command -v ffmpeg >/dev/null && tools+=(ffmpeg) || echo "note: ffmpeg not found, not timed"
else
  echo "note: sox and ffmpeg are not timed beyond 60 minutes"
fi

run() {
  case $1 in
  velorin) "$cli" generate --minutes "$minutes" "${options[@]}" "$folder/velorin.wav" ;;
  dd) dd if=/dev/zero of="$folder/dd.raw" bs=32k iflag=count_bytes count="$file_bytes" status=none ;;
  dd-fsync) dd if=/dev/zero of="$folder/dd-fsync.raw" bs=32k iflag=count_bytes count="$file_bytes" conv=fsync status=none ;;
  sox) sox -n -r 44100 -b 16 -c 1 "$folder/sox.wav" synth "$seconds" pinknoise ;;
  ffmpeg) ffmpeg -v error -y -f lavfi -i "anoisesrc=color=pink:r=44100:d=$seconds" -c:a pcm_s16le -ac 1 \
            "$folder/ffmpeg.wav" ;;
  esac
}

output_of() { [[ $1 = dd* ]] && echo "$folder/$1.raw" || echo "$folder/$1.wav"; }

# Seconds that one turn of a tool takes, from a clean start.
timed() {
  local out
  out=$(output_of "$1")
  rm -f "$out"
  sync
  local start=$EPOCHREALTIME
  run "$1"
  local end=$EPOCHREALTIME
  rm -f "$out"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }'
}

declare -A times
echo "$(nproc) cores; $minutes minutes, $file_bytes bytes; folder on $(df -PT "$folder" | awk 'NR == 2 { print $2 }')"
[ -z "${peak_kib:-}" ] || awk -v k="$peak_kib" 'BEGIN { printf "velorin-cli peak resident memory: %.1f MiB\n", k / 1024 }'
for (( r = 0; r < rounds; ++r )); do
  declare -A round=()
  # Each round starts with another tool, so that no tool always follows the same one.
  for (( i = 0; i < ${#tools[@]}; ++i )); do
    tool=${tools[$(( (i + r) % ${#tools[@]} ))]}
    round[$tool]=$(timed "$tool")
    times[$tool]+="${round[$tool]} "
  done
  line="round $(( r + 1 )):"
  for tool in "${tools[@]}"; do
    line+=$(awk -v t="${round[$tool]}" -v d="${round[dd]}" -v n="$tool" 'BEGIN { printf "  %s %.3f s (%.2fx dd)", n, t, t / d }')
  done
  echo "$line"
done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
dd_median=$(median "${times[dd]}")
echo "medians over $rounds rounds:"
for tool in "${tools[@]}"; do
  awk -v t="$(median "${times[$tool]}")" -v d="$dd_median" -v n="$tool" \
    'BEGIN { printf "  %-8s %8.3f s  %6.2fx dd\n", n, t, t / d }'
done
awk -v v="$(median "${times[velorin]}")" -v d="$(median "${times[dd]}")" -v f="$(median "${times[dd-fsync]}")" \
  'BEGIN { printf "velorin-cli against dd conv=fsync: %.2fx; the flush of these bytes costs dd %.3f s (%.2fx its time)\n", v / f, f - d, f / d }'
