#!/usr/bin/env bash
# Side-by-side crops for judging the enlargers by eye: Lanczos | each model | original, of one 96x96
# region of the clean-protocol result, shown enlarged 2x with nearest neighbour and labelled.
# The results are the ones quality_table.sh kept (WORK_DIR/out/clean-Nx/SET/MODEL/PICTURE.png);
# Lanczos is made again from the same bicubic-shrunk picture. The region is the 96x96 window (on a
# 16-pixel grid, 8 pixels clear of the border) with the most gradient energy in the original, unless
# X,Y is given.
# Usage: quality_crops.sh WORK_DIR PICTURES_DIR SET PICTURE SCALE OUT.png [X,Y] -- MODEL[=LABEL]...
# Not part of the test suite.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage="usage: quality_crops.sh WORK_DIR PICTURES_DIR SET PICTURE SCALE OUT.png [X,Y] -- MODEL[=LABEL]..."
work=${1:?$usage}; pics=${2:?$usage}; set=${3:?$usage}; name=${4:?$usage}; s=${5:?$usage}; out=${6:?$usage}
shift 6
at=""
if [ "${1:-}" != "--" ]; then at=${1:?$usage}; shift; fi
[ "${1:-}" = "--" ] || { echo "$usage" >&2; exit 2; }
shift
orig="$pics/$set/$name.png"
[ -f "$orig" ] || { echo "no picture $orig" >&2; exit 1; }
font=$(ls "$pics"/debs/x/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf \
       2>/dev/null | head -1 || true)
[ -n "$font" ] || { echo "no DejaVuSans.ttf (run quality_pictures.sh first)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if [ -z "$at" ]; then
  convert "$orig" -type TrueColor "PPM:$tmp/o.ppm"
  at=$(node -e '
    const { readPpm } = require(process.argv[1]);
    const t = readPpm(process.argv[2]);
    const { w, h, data } = t;
    const lum = (x, y) => data[y * w + x] + data[(h + y) * w + x] + data[(2 * h + y) * w + x];
    let best = -1, bx = 8, by = 8;
    for (let y0 = 8; y0 + 96 <= h - 8; y0 += 16)
      for (let x0 = 8; x0 + 96 <= w - 8; x0 += 16) {
        let e = 0;
        for (let y = y0; y < y0 + 95; y++)
          for (let x = x0; x < x0 + 95; x++) e += Math.abs(lum(x + 1, y) - lum(x, y)) + Math.abs(lum(x, y + 1) - lum(x, y));
        if (e > best) { best = e; bx = x0; by = y0; }
      }
    console.log(`${bx},${by}`);' "$here/raw_image.js" "$tmp/o.ppm")
fi
x=${at%,*}; y=${at#*,}
region="96x96+$x+$y"

w=$(identify -format %w "$orig"); h=$(identify -format %h "$orig")
convert "$orig" -filter Catrom -resize "$((w / s))x$((h / s))!" "PNG24:$tmp/lr.png"
convert "$tmp/lr.png" -filter Lanczos -resize "${w}x${h}!" "PNG24:$tmp/lanczos.png"

tile() {  # source label
  local i; i=$(ls "$tmp" | grep -c '^t[0-9]' || true)
  convert "$1" -crop "$region" +repage -filter point -resize 200% -set label "$2" "PNG24:$tmp/t$(printf %02d "$i").png"
}
tile "$tmp/lanczos.png" "Lanczos"
for m in "$@"; do
  model=${m%%=*}; label=${m#*=}
  res="$work/out/clean-${s}x/$set/$model/$name.png"
  [ -f "$res" ] || { echo "no result $res: run quality_table.sh clean $set $model first" >&2; exit 1; }
  tile "$res" "$label"
done
tile "$orig" "original"
mkdir -p "$(dirname "$out")"
montage "$tmp"/t*.png -font "$font" -pointsize 13 -tile x1 -geometry +3+3 -background white "$tmp/m.png"
convert "$tmp/m.png" -strip -define png:compression-level=9 "PNG24:$out"
echo "$out: $set/$name, region $region of the ${s}x result, $(du -k "$out" | cut -f1) KB"
