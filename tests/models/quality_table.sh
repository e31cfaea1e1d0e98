#!/usr/bin/env bash
# Measures every model's quality the standard way and prints the table for docs/MODELS.md:
#   enlargers: shrink the original by the model's scale (bicubic: ImageMagick's Catmull-Rom with the
#              kernel widened when shrinking), enlarge with the model and, for comparison, with
#              Lanczos (ImageMagick's 3-lobe Lanczos); PSNR against the original, ignoring an 8-pixel
#              border.
#   jpg1:      the original saved as JPEG at quality 20, cleaned by the model; compared with the JPEG.
#   gif4:      the original reduced to 16 colours with Floyd-Steinberg dithering, run through the model
#              and shrunk by 4 (Mitchell) as the application does; compared with the dithered picture.
# Usage: quality_table.sh BUILD_DIR PICTURES_DIR [WORK_DIR]
#   BUILD_DIR holds app/qiro and models/; PICTURES_DIR is made by quality_pictures.sh.
# Takes several minutes (the deep networks); not part of the test suite.
set -euo pipefail
build=${1:?usage: quality_table.sh BUILD_DIR PICTURES_DIR [WORK_DIR]}
pics=${2:?usage: quality_table.sh BUILD_DIR PICTURES_DIR [WORK_DIR]}
work=${3:-$(mktemp -d)}
qiro="$build/app/qiro"
models="$build/models"
[ -x "$qiro" ] || { echo "no engine at $qiro: build the qiro target" >&2; exit 1; }
mkdir -p "$work"
csv="$work/quality.csv"
echo "model,set,picture,psnr_model,psnr_baseline" > "$csv"

# PSNR of $1 against $2 over the picture without its 8-pixel border.
psnr() {
  convert "$1" -shave 8x8 "PNG24:$work/a.png"
  convert "$2" -shave 8x8 "PNG24:$work/b.png"
  compare -metric PSNR "$work/a.png" "$work/b.png" null: 2>&1 || true
}

run_model() {  # model input output
  "$qiro" -i "$2" -t 0 -o "$3" -g 0 -m "$models" -n "$1" > "$work/qiro.log" 2>&1 ||
    { echo "qiro failed on $1 $2:" >&2; tail -3 "$work/qiro.log" >&2; exit 1; }
}

enlarge() {  # model scale set
  local model=$1 s=$2 set=$3
  for p in "$pics/$set"/*.png; do
    local name w h
    name=$(basename "$p" .png)
    w=$(identify -format %w "$p"); h=$(identify -format %h "$p")
    convert "$p" -filter Catrom -resize "$((w / s))x$((h / s))!" "PNG24:$work/lr.png"
    run_model "$model" "$work/lr.png" "$work/sr.png"
    convert "$work/lr.png" -filter Lanczos -resize "${w}x${h}!" "PNG24:$work/lz.png"
    echo "$model,$set,$name,$(psnr "$work/sr.png" "$p"),$(psnr "$work/lz.png" "$p")" >> "$csv"
  done
}

restore_jpeg() {  # set
  for p in "$pics/$1"/*.png; do
    convert "$p" -quality 20 "$work/q20.jpg"
    run_model jpg1 "$work/q20.jpg" "$work/clean.png"
    echo "jpg1,$1,$(basename "$p" .png),$(psnr "$work/clean.png" "$p"),$(psnr "$work/q20.jpg" "$p")" >> "$csv"
  done
}

undither() {  # set
  for p in "$pics/$1"/*.png; do
    local w h
    w=$(identify -format %w "$p"); h=$(identify -format %h "$p")
    convert "$p" -dither FloydSteinberg -colors 16 "PNG24:$work/dith.png"
    run_model gif4 "$work/dith.png" "$work/big.png"
    convert "$work/big.png" -filter Mitchell -resize "${w}x${h}!" "PNG24:$work/back.png"
    echo "gif4,$1,$(basename "$p" .png),$(psnr "$work/back.png" "$p"),$(psnr "$work/dith.png" "$p")" >> "$csv"
  done
}

for set in photos drawings; do
  for m in gen pho2 pho3 pho4 cartoon cart2 cart3 cart4; do enlarge "$m" 4 "$set"; done
  enlarge type 8 "$set"
  restore_jpeg "$set"
  undither "$set"
done

echo "| model | pictures | model PSNR (dB) | baseline PSNR (dB) | gain (dB) | per picture (model / baseline) |"
echo "|---|---|---|---|---|---|"
awk -F, 'NR > 1 {
  key = $1 "," $2
  if (!(key in n)) order[++k] = key
  n[key]++; m[key] += $4; b[key] += $5
  detail[key] = detail[key] sprintf("%s%s %.2f / %.2f", (detail[key] == "" ? "" : "; "), $3, $4, $5)
} END {
  for (i = 1; i <= k; i++) {
    split(order[i], f, ",")
    printf "| %s | %s | %.2f | %.2f | %+.2f | %s |\n", f[1], f[2], m[order[i]] / n[order[i]], b[order[i]] / n[order[i]],
           (m[order[i]] - b[order[i]]) / n[order[i]], detail[order[i]]
  }
}' "$csv"
echo "per-picture figures: $csv" >&2
