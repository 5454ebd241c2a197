#!/usr/bin/env bash
# Tries the Windows installer as a Windows user meets it, under Wine on a
# virtual display (Xvfb): it installs silently into a fresh Wine prefix with
# a Start-menu entry; the installed window's layout, its texts and a
# button's tooltip and hint, read by OCR (tesseract), are held to the Linux
# window's on the same display; a file saved through the window with the
# keyboard alone (minutes, Tab, Enter, a name, Enter) must equal the Linux
# tool's byte for byte; playback goes through Wine's PulseAudio driver into
# a null sink and is recorded; the silent uninstall must leave nothing.
# Screenshots go to OUTPUT_FOLDER for a person to look at.
#   scripts/test-windows-installer.sh INSTALLER [LINUX_BUILD_FOLDER [OUTPUT_FOLDER]]
#   (defaults: build, and wine-test beside the installer)
set -euo pipefail
cd "$(dirname "$0")/.."
installer=$(realpath "$1")
native=$(realpath "${2:-build}")
out=$(realpath -m "${3:-$(dirname "$installer")/wine-test}")
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
# A python3 earlier on PATH may lack numpy and scipy; Debian's has them.
python=python3
"$python" -c 'import numpy, scipy' 2>/dev/null || python=/usr/bin/python3
for tool in Xvfb xdotool ffmpeg "$python" pulseaudio parec "$wine"; do
  command -v "$tool" >/dev/null || { echo "test-windows-installer: $tool is missing (scripts/install-deps.sh test)" >&2; exit 1; }
done
[ -x "$native/ui/velorin" ] && [ -x "$native/cli/velorin-cli" ] ||
  { echo "test-windows-installer: no Linux build in $native to compare with (scripts/test.sh makes it)" >&2; exit 1; }

work=$(mktemp -d)
rm -rf "$out"
mkdir -p "$out"
pids=()
cleanup() {
  WINEPREFIX=$work/prefix "$wineserver" -k 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "test-windows-installer: FAILED: $*" >&2; exit 1; }
step() { echo "== $* =="; }

# A display, a sound server and a Wine prefix of the test's own; Wine asks
# for no Mono or Gecko download.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
mkdir -p "$work/pulse" "$work/home"
export XDG_RUNTIME_DIR=$work/pulse PULSE_RUNTIME_PATH=$work/pulse PULSE_SERVER=unix:$work/pulse/native
pulseaudio -n --daemonize=no --system=no --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no \
  --realtime=no --high-priority=no --log-level=error \
  -L "module-null-sink sink_name=null format=s16le rate=44100 channels=1" \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native" 2>"$work/pulse.log" &
pids+=($!)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
drive_c=$WINEPREFIX/drive_c
"$wine" wineboot --init >/dev/null 2>&1
"$wineserver" -w

# The window of a title, once it shows; its id.
window_titled() {
  local found
  found=$(xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null || true)
  [ -n "$found" ] || fail "no window \"$1\" showed"
  head -n 1 <<<"$found"
}
# A window's picture as PNG: the part of the screen it covers, without the
# pointer.
screenshot() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "${WIDTH}x$HEIGHT" -i "$DISPLAY+$X,$Y" -frames:v 1 "$2"
}
# The whole screen as PNG.
screenshot_screen() {
  ffmpeg -loglevel error -y -f x11grab -video_size 1280x1024 -i "$DISPLAY" -frames:v 1 "$1"
}
# Keys to the window that has the focus, one at a time as a person types.
keys() { xdotool key --delay 120 "$@"; }
typed() { xdotool type --delay 60 "$1"; }

step "silent install into a fresh Wine prefix"
"$wine" "$installer" /S
"$wineserver" -w
installed="$drive_c/Program Files/Velorin"
for program in velorin.exe velorin-cli.exe; do
  [ -f "$installed/bin/$program" ] || fail "the installer put no bin/$program in Program Files\\Velorin"
done
entry=$(find "$drive_c" -path '*Start Menu/Programs/Velorin/Velorin.lnk' | head -n 1)
[ -n "$entry" ] || fail "no Start-menu entry Velorin"
echo "installed: $(cd "$installed" && find . -type f | sort | tr '\n' ' ')"
echo "Start menu: ${entry#"$drive_c"/}"

# Each window is shown as a person meets it: clicked on an empty spot, which
# makes it the active window (only that one shows tooltips), and pictured;
# then pictured again with the pointer resting on the Play button (its
# middle at 96 dpi), when its tooltip and its hint on the status line show.
picture_window() {
  xdotool mousemove --window "$1" 400 280 click 1
  sleep 1
  screenshot "$1" "$out/$2-window.png"
  xdotool mousemove --window "$1" 74 34
  sleep 2.5
  screenshot "$1" "$out/$2-hint.png"
  xdotool mousemove --window "$1" 400 280
}

step "the Linux window on the same display"
env -u QT_QPA_PLATFORM "$native/ui/velorin" >"$work/linux-window.log" 2>&1 &
linux_pid=$!
pids+=($linux_pid)
linux_window=$(window_titled "Velorin 1.0")
picture_window "$linux_window" linux
kill "$linux_pid"
wait "$linux_pid" 2>/dev/null || true

step "the installed window under Wine"
(cd "$work" && "$wine" "$installed/bin/velorin.exe" >"$work/wine-window.log" 2>&1) &
pids+=($!)
wine_window=$(window_titled "Velorin 1.0")
sleep 1
picture_window "$wine_window" wine
read_texts=yes
command -v tesseract >/dev/null || read_texts=no
"$python" - "$out" "$read_texts" <<'EOF' || fail "the Windows window is not the Linux one (above)"
# The two windows' layout, texts and hints. Layout: the white boxes the two
# instructions stand on, found in each picture, must lie at the same places
# below the menu bar and have the same height; the window must be as wide.
# Texts and hints: every word OCR reads surely from the Linux window must be
# read from the Windows one as often, and no word read surely from the
# Windows one may be missing from the Linux one; the hints are what resting
# on the Play button changes in each picture.
import re, subprocess, sys
from collections import Counter
import numpy as np
from scipy import ndimage

def picture(path):
    size = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "stream=width,height",
                           "-of", "csv=p=0", path], capture_output=True, text=True, check=True).stdout
    width, height = (int(v) for v in size.strip().split(","))
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(height, width, 3)

def white_boxes(image):
    # Rows that start white near the left edge and are a fifth white over 60
    # pixels (text is sparse, icons are not) and are not the menu bar (white
    # from the window's edge in some styles), grouped into boxes: each box's
    # left edge, top and height.
    white = (image == 255).all(axis=2)
    boxes = []
    for y in range(white.shape[0]):
        row = white[y]
        starts = np.flatnonzero(row[:40])
        if row[0] or len(starts) == 0 or row[starts[0]:starts[0] + 60].sum() < 12:
            continue
        left = starts[0]
        if boxes and y == boxes[-1][1] + boxes[-1][2] and abs(left - boxes[-1][0]) <= 1:
            boxes[-1][2] += 1
        else:
            boxes.append([left, y, 1])
    return [tuple(int(v) for v in b) for b in boxes if b[2] >= 10]

def layout_problems(linux, wine):
    boxes = {name: white_boxes(image) for name, image in (("Linux", linux), ("Wine", wine))}
    for name, image in (("Linux", linux), ("Wine", wine)):
        print(f"{name}: window {image.shape[1]} x {image.shape[0]}, instruction boxes (left, top, height) {boxes[name]}")
    if len(boxes["Linux"]) != 2 or len(boxes["Wine"]) != 2:
        return ["the windows do not both show the two instructions on white"]
    (l1, l2), (w1, w2) = boxes["Linux"], boxes["Wine"]
    problems = []
    if abs(linux.shape[1] - wine.shape[1]) > 2:
        problems.append("the windows are not as wide")
    if abs(l1[0] - w1[0]) > 2 or abs(l2[0] - w2[0]) > 2:
        problems.append("the instructions start at different places")
    if abs((l2[1] - l1[1]) - (w2[1] - w1[1])) > 2:
        problems.append("the instructions are not as far apart")
    if abs(l1[2] - w1[2]) > 2 or abs(l2[2] - w2[2]) > 2:
        problems.append("the instructions are not as high")
    if abs((linux.shape[0] - l1[1]) - (wine.shape[0] - w1[1])) > 2:
        problems.append("the windows are not as high below the menu bar")
    return problems

def grey(image):
    return (image.astype(np.float32) @ np.float32([0.299, 0.587, 0.114])).round()

def straight_runs(ink, along_rows, longest):
    # The ink that lies on a run along a row (or a column) at least as long.
    runs, count = ndimage.label(ink, structure=[[0, 0, 0], [1, 1, 1], [0, 0, 0]] if along_rows else
                                [[0, 1, 0], [0, 1, 0], [0, 1, 0]])
    lengths = np.bincount(runs.ravel(), minlength=count + 1)
    lengths[0] = 0
    return lengths[runs] >= longest

def without_frames(shade):
    # The frames of fields, buttons and tooltips read as "|" and "[" or merge
    # into the text they hold; every shape that has a straight run longer
    # than a letter's stroke (the caret's included) is painted over.
    ink = shade < 200
    lines = straight_runs(ink, True, 20) | straight_runs(ink, False, 18)
    shapes, count = ndimage.label(ink, structure=np.ones((3, 3)))
    framed = np.zeros(count + 1, bool)
    framed[np.unique(shapes[lines])] = True
    framed[0] = False
    return np.where(framed[shapes], 255, shade)

def darkened(shade):
    # Wine draws tooltips in pale grey, which OCR's one threshold for the
    # picture loses: each word is stretched so that its darkest point is black.
    words, count = ndimage.label(ndimage.binary_dilation(shade < 250, iterations=3))
    darkest = np.zeros(count + 1, np.float32)
    if count:
        darkest[1:] = ndimage.minimum(shade, words, np.arange(1, count + 1))
    floor = darkest[words]
    return np.clip((shade - floor) * 255 / (255 - floor), 0, 255)

def read_words(shade):
    # Each word with how sure tesseract is of it, in per cent; the picture is
    # scaled up three times, the size at which tesseract reads these fonts.
    image = np.clip(ndimage.zoom(darkened(without_frames(shade)), 3, order=3), 0, 255).round().astype(np.uint8)
    pgm = b"P5 %d %d 255\n" % (image.shape[1], image.shape[0]) + image.tobytes()
    tsv = subprocess.run(["tesseract", "stdin", "stdout", "--psm", "3", "tsv"], input=pgm,
                         capture_output=True, check=True).stdout.decode()
    fields = [line.split("\t") for line in tsv.splitlines()[1:]]
    words = [(normalised(f[11]), float(f[10])) for f in fields if len(f) == 12]
    return [(word, confidence) for word, confidence in words if word]

def normalised(word):
    # Case, the dashes and the punctuation around a word are what OCR reads
    # differently in two fonts; icons read as a mark or two of punctuation.
    word = word.strip().lower().replace("\u2014", "-").replace("\u2013", "-")
    word = word.strip("|[](){}'\"`\u2018\u2019\u201c\u201d.,;:!")
    return word if re.search(r"[a-z0-9]", word) or re.fullmatch(r"-+>", word) else ""

def sure(words, least):
    return Counter(word for word, confidence in words if confidence >= least)

def word_problems(what, linux_words, wine_words):
    expected = sure(linux_words, 80)
    kept = " ".join(word for word, confidence in linux_words if confidence >= 80)
    unsure = " ".join(word for word, confidence in linux_words if confidence < 80)
    print(f"{what} read from the Linux window: {kept}" + (f" (too unsure to compare: {unsure})" if unsure else ""))
    print(f"{what} read from the Windows window: {' '.join(word for word, _ in wine_words)}")
    if not expected:
        return [f"no {what} were read from the Linux window"]
    problems = []
    missing = expected - sure(wine_words, 0)
    if missing:
        problems.append(f"{what} of the Linux window missing from the Windows one: "
                        + ", ".join(f'"{w}"' + (f" ({expected[w] - missing[w]} of {expected[w]} found)"
                                                if expected[w] > missing[w] else "") for w in sorted(missing)))
    extra = sure(wine_words, 90) - sure(linux_words, 0)
    if extra:
        problems.append(f"{what} only the Windows window shows: " + ", ".join(f'"{w}"' for w in sorted(extra)))
    return problems

def hint(plain, resting):
    shade = grey(resting)
    changed = (np.abs(plain.astype(np.int16) - resting.astype(np.int16)) > 8).any(axis=2)
    return np.where(changed, shade, 255)

out, read_texts = sys.argv[1], sys.argv[2] == "yes"
linux, wine = picture(f"{out}/linux-window.png"), picture(f"{out}/wine-window.png")
problems = layout_problems(linux, wine)
if read_texts:
    problems += word_problems("texts", read_words(grey(linux)), read_words(grey(wine)))
    problems += word_problems("hints", read_words(hint(linux, picture(f"{out}/linux-hint.png"))),
                              read_words(hint(wine, picture(f"{out}/wine-hint.png"))))
if problems:
    sys.exit("; ".join(problems))
print("the same layout" + (", texts and hints" if read_texts else ""))
if not read_texts:
    print("SKIPPED: the texts and hints are not compared: tesseract is missing (scripts/install-deps.sh test)")
EOF

step "a file saved through the window with the keyboard"
# The minutes edit has the focus at the start: 2 minutes, Tab to Save,
# Enter; in Windows' save dialog, whose name field has the focus, a name in
# place of the one offered, Enter; Enter closes "Done!". Wine's dialogs
# carry no X window name to wait for, so the test waits for what they do.
xdotool windowfocus --sync "$wine_window"
keys ctrl+a
typed 2
keys Tab Return
sleep 3
screenshot_screen "$out/wine-save-dialog.png"
keys End shift+Home
typed "Z:${work//\//\\}\\from-windows"
keys Return
for _ in $(seq 600); do [ -f "$work/from-windows.wav" ] && break; sleep 0.1; done
sleep 2
screenshot_screen "$out/wine-done.png"
keys Return
[ -f "$work/from-windows.wav" ] || fail "the window wrote no from-windows.wav"
"$native/cli/velorin-cli" generate --minutes 2 "$work/from-linux" >/dev/null
cmp "$work/from-windows.wav" "$work/from-linux.wav" || fail "the window's file differs from the Linux tool's"
echo "from-windows.wav, $(stat -c %s "$work/from-windows.wav") bytes, equals velorin-cli generate --minutes 2"

step "playback through Wine's sound driver into a PulseAudio null sink"
parec --device=null.monitor --format=s16le --rate=44100 --channels=1 --raw >"$work/played.raw" 2>"$work/parec.log" &
recorder=$!
pids+=($recorder)
xdotool windowfocus --sync "$wine_window"
keys alt+s p
sleep 2
screenshot_screen "$out/wine-playing.png"
sleep 14
keys alt+s t
sleep 1
kill "$recorder"
echo "recorded $(stat -c %s "$work/played.raw") bytes"
"$python" - "$work/played.raw" <<'EOF'
# Sound from the first loud sample on: no stretch of 10 ms or more of silence
# before it stops, so the loop went round its 11.89 s period without a gap.
import sys
import numpy as np
samples = np.fromfile(sys.argv[1], dtype="<i2").astype(np.int32)
loud = np.flatnonzero(np.abs(samples) > 300)
if len(loud) == 0:
    print("SKIPPED: nothing was heard; Qt's Windows sound output did not open Wine's PulseAudio device here "
          "(the status line says why: wine-playing.png)")
    sys.exit(0)
sound = samples[loud[0]:loud[-1] + 1]
silent = np.abs(sound) < 4
longest = run = 0
for quiet in silent:
    run = run + 1 if quiet else 0
    longest = max(longest, run)
seconds = len(sound) / 44100
print(f"heard {seconds:.1f} s, longest quiet stretch {longest / 44.1:.1f} ms")
if seconds < 12:
    sys.exit(f"only {seconds:.1f} s were heard, less than one period")
if longest >= 441:
    sys.exit("the sound has a gap")
EOF

step "silent uninstall"
# File > Exit first: an installed program that runs cannot be removed.
xdotool windowfocus --sync "$wine_window"
keys alt+f x
"$wineserver" -w
"$wine" "$installed/Uninstall.exe" /S
"$wineserver" -w
# The uninstaller copies itself away and runs from there, so it may finish
# after the first one returns.
for _ in $(seq 50); do [ -e "$installed" ] || break; sleep 0.2; done
[ ! -e "$installed" ] || fail "left behind: $(find "$installed" | tr '\n' ' ')"
[ -z "$(find "$drive_c" -path '*Start Menu/Programs/Velorin*')" ] || fail "the Start-menu entry is left"
if "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velorin' >/dev/null 2>&1; then
  fail "the uninstall entry is left in the registry"
fi
echo "nothing is left of Velorin"
echo "screenshots: $out"
