#!/usr/bin/env bash
# Makes the README's screenshots (docs/screenshots/) of the built application under a virtual X
# server: every page at the design size, the Upscale page with a real result beside the picture
# (fitted, and zoomed to 200 % by the wheel), the Repaint page with marks (and with a big brush
# over the picture), and the Language and About windows. With a scale factor (the third
# argument, e.g. 2) the window is shown as on a high-DPI screen.
# Usage: scripts/screenshots.sh [build-folder] [output-folder] [scale]
# Needs: xvfb-run, xdotool, ImageMagick's import; the application built (scripts/run.sh builds it).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
out=${2:-$here/docs/screenshots}
scale=${3:-1}
mkdir -p "$out"
out=$(cd "$out" && pwd)

if [ -z "${NORVALE_SCREENSHOT_DISPLAY:-}" ]; then
  # Room for the window at any scale; 24-bit colour so the pictures keep their colours.
  width=$((1280 * scale)) height=$((800 * scale))
  exec env NORVALE_SCREENSHOT_DISPLAY=1 xvfb-run -a -s "-screen 0 ${width}x${height}x24" "$0" "$build" "$out" "$scale"
fi

scratch=$(mktemp -d)
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/temp" "$scratch/config"
chmod 700 "$scratch/temp"
export TEMP="$scratch/temp" XDG_CONFIG_HOME="$scratch/config" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale"

# Window coordinates are design coordinates times the scale.
at() { echo $(($1 * scale)) $(($2 * scale)); }
click() { xdotool mousemove --window "$window" $(at "$1" "$2") click 1; sleep 0.5; }
shot() { sleep 0.5; import -window "$1" "$out/$2"; echo "$out/$2"; }

# Started from its folder with the sample photo.
cd "$build/app"
./norvale "$here/test-images/photo-cat.png" > "$scratch/app.log" 2>&1 &
app_pid=$!
window=$(xdotool search --sync --name "^Norvale AI Upscale and Denoise\$" | head -1)
sleep 1

# Upscale image: "2) Photograph" at the chosen zoom, shown beside the photo once the engine ends.
click 36 210
engine="$TEMP/QIRO/qiro"
for _ in $(seq 100); do pgrep -f "^$engine" > /dev/null && break; sleep 0.1; done
while pgrep -f "^$engine" > /dev/null; do sleep 0.5; done
sleep 1
shot "$window" page-upscale.png

# Two wheel steps over the photo: 100 %, then 200 % around the pointer, the divider still
# splitting the enlarged photo from the result.
xdotool mousemove --window "$window" $(at 520 300)
xdotool click --repeat 2 --delay 300 4
shot "$window" page-upscale-zoomed.png

# The other pages, by their tabs (the places of the English captions at the design size).
click 167 79
shot "$window" page-remove-noise.png
click 282 79
shot "$window" page-batch-upscaling.png
click 415 79
shot "$window" page-batch-noise-removal.png

# Repaint: another picture, its date stamp and the scribble over the cup marked with the mouse.
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
./norvale "$here/test-images/repaint-coffee.png" > "$scratch/app.log" 2>&1 &
app_pid=$!
window=$(xdotool search --sync --name "^Norvale AI Upscale and Denoise\$" | head -1)
sleep 1
click 524 79
stroke() {
  xdotool mousemove --window "$window" $(at "$1" "$2") mousedown 1
  shift 2
  while [ $# -ge 2 ]; do
    xdotool mousemove --window "$window" $(at "$1" "$2")
    sleep 0.05
    shift 2
  done
  xdotool mouseup 1
}
stroke 338 284 360 286 385 283 410 285 435 283 460 285 484 284
stroke 200 130 230 124 260 128 290 138 320 140 350 136 376 142
shot "$window" page-repaint.png

# "]" five times makes the brush 60 pixels wide; held over the picture it shows as a circle.
xdotool mousemove --window "$window" $(at 430 250)
xdotool key --repeat 5 --delay 100 bracketright
xdotool mousemove --window "$window" $(at 432 252)
shot "$window" page-repaint-brush.png

click 596 79
shot "$window" page-settings.png

# The Language window from the toolbar, the About window from the help menu.
click 405 33
shot "$(xdotool search --sync --name '^Language$' | head -1)" language-window.png
click 585 33
xdotool key Up Return
shot "$(xdotool search --sync --name '^About$' | head -1)" about-window.png
