#!/usr/bin/env bash
# Measures models' quality and cost and prints markdown tables for docs/QUALITY.md.
#
# Protocols (every score is PSNR over RGB and SSIM against the original, an 8-pixel border ignored;
# PSNR and SSIM come from quality_metric.js):
#   clean   the original shrunk by the model's scale with bicubic (ImageMagick's Catmull-Rom, kernel
#           widened when shrinking), enlarged by the model (qiro -t 0). Baseline: ImageMagick's
#           3-lobe Lanczos enlargement of the same small picture.
#   real    as clean, but the small picture is saved as JPEG quality 75 (ImageMagick's defaults,
#           4:2:0 chroma) before the model sees it. Baseline: Lanczos enlargement of that JPEG.
#   zoom2   4x models at the x2 zoom, as the application serves it: the original shrunk by 2 with
#           bicubic, enlarged by the model, its result shrunk by 2 with Mitchell. Baseline: Lanczos 2x.
#   jpeg    1x models: the original saved as JPEG quality 20 and, separately, 40, cleaned by the
#           model. Baseline: the JPEG itself.
#   dither  the original reduced to 16 colours with Floyd-Steinberg dithering, run through the model
#           and shrunk back by the model's scale with Mitchell, as the application does for
#           Dithered Colors. Baseline: the dithered picture.
#   cost    multiply-adds per input pixel, added up over the recipe's chain (a network after a 2x
#           network runs on 4 times the pixels), and the measured seconds of one `qiro -t 0` run on
#           a 256x256 input (the centre of the set's first picture), best of COST_RUNS runs (default
#           2), given as seconds per input megapixel.
#   table   prints the tables of everything measured so far in WORK_DIR.
#
# Usage: quality_table.sh [-e QIRO] [-m MODELS_DIR] [-r RECIPES_DIRS] [-w WORK_DIR] PICTURES_DIR PROTOCOL SET MODEL...
#   PICTURES_DIR is made by quality_pictures.sh; SET is a folder in it (selection/photos,
#   heldout/drawings, heldout/text, ...). MODELS_DIR holds MODEL.param and MODEL.bin (default
#   build/models). RECIPES_DIRS (colon-separated, default models/candidates:models/recipes) holds
#   MODEL.recipe, read for the cost. WORK_DIR (default build/quality) keeps quality.csv, cost.csv and
#   every result picture (out/PROTOCOL/SET/MODEL/PICTURE.png); a measurement made again replaces
#   the old one in the tables.
#   Prints the table of this run's measurements; `quality_table.sh -w WORK_DIR PICTURES_DIR table`
#   prints all of them.
# Takes minutes (a 384x256 picture is a 96x64 input at 4x); not part of the test suite. Run one at a
# time: the cost figures are only meaningful on an otherwise idle machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
qiro="$repo/build/app/qiro"
models="$repo/build/models"
recipes="$repo/models/candidates:$repo/models/recipes"
work="$repo/build/quality"
usage="usage: quality_table.sh [-e QIRO] [-m MODELS_DIR] [-r RECIPES_DIRS] [-w WORK_DIR] PICTURES_DIR PROTOCOL SET MODEL..."
while getopts e:m:r:w: opt; do
  case $opt in
    e) qiro=$OPTARG ;;
    m) models=$OPTARG ;;
    r) recipes=$OPTARG ;;
    w) work=$OPTARG ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
pics=${1:?$usage}
protocol=${2:?$usage}
set=${3:-}
shift 3 || shift $#
mkdir -p "$work"
csv="$work/quality.csv"
costcsv="$work/cost.csv"
[ -f "$csv" ] || echo "protocol,set,model,picture,psnr,ssim,base_psnr,base_ssim" > "$csv"
[ -f "$costcsv" ] || echo "model,scale,macs_per_pixel,seconds_256,s_per_mp,load" > "$costcsv"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
command -v node >/dev/null || { echo "node is missing" >&2; exit 1; }

# "PSNR SSIM" of $1 against $2 over the pictures without their 8-pixel border.
metric() {
  convert "$1" -shave 8x8 -type TrueColor "PPM:$tmp/a.ppm"
  convert "$2" -shave 8x8 -type TrueColor "PPM:$tmp/b.ppm"
  node "$here/quality_metric.js" "$tmp/a.ppm" "$tmp/b.ppm"
}

scale_of() {  # model -> its scale, from the model file's header
  sed -n 's/^model scale=\([0-9]*\).*/\1/p' "$models/$1.param" | head -1
}

run_model() {  # model input output; fails (status 1) when the engine does
  "$qiro" -i "$2" -t 0 -o "$3" -g 0 -m "$models" -n "$1" > "$tmp/qiro.log" 2>&1 && return 0
  echo "qiro failed: $1 on $2: $(tail -1 "$tmp/qiro.log")" >&2
  return 1
}

record() {  # protocol model picture result original baseline
  local m b
  m=$(metric "$4" "$5"); b=$(metric "$6" "$5")
  echo "$1,$set,$2,$3,${m% *},${m#* },${b% *},${b#* }" >> "$csv"
  echo "$1,$set,$2,$3,${m% *},${m#* },${b% *},${b#* }" >> "$tmp/this.csv"
}

# Multiply-adds per input pixel of one network step of a recipe, and its scale: "MACS SCALE".
# Text-param networks: the figures worked out for each family (docs/QUALITY.md lists them; our own
# trained networks are "unknown" here: bench/qiro/model_cost counts them); Anime4K
# networks: docs/MODELS.md (per pass).
step_cost() {
  case $1 in
    */realesrgan-x4plus) echo "17900000 4" ;;
    */realesrgan-x4plus-anime) echo "5700000 4" ;;
    */realesrgan-x4fast) echo "1200000 4" ;;
    */realesr-animevideov3-x4) echo "620000 4" ;;
    */real-cugan/*/up4x-*) echo "1070000 4" ;;
    */real-cugan/*/up2x-*) echo "770000 2" ;;
    */models-cunet/*scale2.0x_model) echo "770000 2" ;;
    */models-cunet/noise*_model) echo "270000 1" ;;
    */models-upconv_7_*/scale2.0x_model) echo "551856 2" ;;  # six 3x3 convs 3-16-32-64-128-128-256, 4x4 deconv 256-3
    */cnn-2x-l-*) echo "8472 2" ;;
    */cnn-2x-m-*) echo "2508 2" ;;
    */cnn-2x-s-*) echo "1548 2" ;;
    */cnn-restore-l-*) echo "4104 1" ;;
    *) echo "unknown 1" ;;
  esac
}

macs_of() {  # model -> multiply-adds per input pixel of the whole chain ("?" when not known)
  local dir recipe="" total=0 area=1 step c s
  IFS=: read -ra dirs <<< "$recipes"
  for dir in "${dirs[@]}"; do [ -f "$dir/$1.recipe" ] && { recipe="$dir/$1.recipe"; break; }; done
  [ -n "$recipe" ] || { echo "?"; return; }
  while read -r kind step _; do
    case $kind in net|anime4k|trained) ;; *) continue ;; esac
    read -r c s <<< "$(step_cost "$step")"
    [ "$c" = unknown ] && { echo "?"; return; }
    total=$((total + c * area))
    area=$((area * s * s))
  done < "$recipe"
  echo "$total"
}

enlarge() {  # protocol(clean|real) model
  local s; s=$(scale_of "$2")
  [ "$s" -gt 1 ] || { echo "$2 is a 1x model: no $1 protocol" >&2; return; }
  local tag="$1 ${s}x" dir="$work/out/$1-${s}x/$set/$2"
  mkdir -p "$dir"
  for p in "$pics/$set"/*.png; do
    local name w h small
    name=$(basename "$p" .png)
    w=$(identify -format %w "$p"); h=$(identify -format %h "$p")
    convert "$p" -filter Catrom -resize "$((w / s))x$((h / s))!" "PNG24:$tmp/lr.png"
    small="$tmp/lr.png"
    if [ "$1" = real ]; then convert "$tmp/lr.png" -quality 75 "$tmp/lr.jpg"; small="$tmp/lr.jpg"; fi
    run_model "$2" "$small" "$dir/$name.png" || continue
    convert "$small" -filter Lanczos -resize "${w}x${h}!" "PNG24:$tmp/lz.png"
    record "$tag" "$2" "$name" "$dir/$name.png" "$p" "$tmp/lz.png"
  done
}

zoom2() {  # model: the x2 zoom as the application serves it from a 4x model
  local s; s=$(scale_of "$1")
  [ "$s" -eq 4 ] || { echo "$1 is not a 4x model: no zoom2 protocol" >&2; return; }
  local dir="$work/out/zoom2/$set/$1"
  mkdir -p "$dir"
  for p in "$pics/$set"/*.png; do
    local name w h
    name=$(basename "$p" .png)
    w=$(identify -format %w "$p"); h=$(identify -format %h "$p")
    convert "$p" -filter Catrom -resize "$((w / 2))x$((h / 2))!" "PNG24:$tmp/lr.png"
    run_model "$1" "$tmp/lr.png" "$tmp/big.png" || continue
    convert "$tmp/big.png" -filter Mitchell -resize "${w}x${h}!" "PNG24:$dir/$name.png"
    convert "$tmp/lr.png" -filter Lanczos -resize "${w}x${h}!" "PNG24:$tmp/lz.png"
    record "clean 2x (zoom x2 of a 4x model)" "$1" "$name" "$dir/$name.png" "$p" "$tmp/lz.png"
  done
}

restore_jpeg() {  # model
  local s; s=$(scale_of "$1")
  [ "$s" -eq 1 ] || { echo "$1 is not a 1x model: no jpeg protocol" >&2; return; }
  for q in 20 40; do
    local dir="$work/out/jpeg-q$q/$set/$1"
    mkdir -p "$dir"
    for p in "$pics/$set"/*.png; do
      local name; name=$(basename "$p" .png)
      convert "$p" -quality "$q" "$tmp/q.jpg"
      run_model "$1" "$tmp/q.jpg" "$dir/$name.png" || continue
      record "jpeg q$q" "$1" "$name" "$dir/$name.png" "$p" "$tmp/q.jpg"
    done
  done
}

undither() {  # model
  local s dir="$work/out/dither/$set/$1"; s=$(scale_of "$1")
  mkdir -p "$dir"
  for p in "$pics/$set"/*.png; do
    local name w h
    name=$(basename "$p" .png)
    w=$(identify -format %w "$p"); h=$(identify -format %h "$p")
    convert "$p" -dither FloydSteinberg -colors 16 "PNG24:$tmp/dith.png"
    run_model "$1" "$tmp/dith.png" "$tmp/big.png" || continue
    convert "$tmp/big.png" -filter Mitchell -resize "${w}x${h}!" "PNG24:$dir/$name.png"
    record dither "$1" "$name" "$dir/$name.png" "$p" "$tmp/dith.png"
  done
}

cost() {  # model
  local first s macs best="" t0 t1 i
  first=$(ls "$pics/$set"/*.png | head -1)
  convert "$first" -gravity center -crop 256x256+0+0 +repage "PNG24:$tmp/c256.png"
  s=$(scale_of "$1"); macs=$(macs_of "$1")
  for ((i = 0; i < ${COST_RUNS:-2}; i++)); do
    t0=$(date +%s.%N)
    run_model "$1" "$tmp/c256.png" "$tmp/cost.png" || return 0
    t1=$(date +%s.%N)
    best=$(echo "$t0 $t1 $best" | awk '{ d = $2 - $1; if ($3 != "" && $3 < d) d = $3; printf "%.3f", d }')
  done
  local load; load=$(cut -d' ' -f1 /proc/loadavg)
  echo "$1,$s,$macs,$best,$(awk -v t="$best" 'BEGIN { printf "%.1f", t / 0.065536 }'),$load" >> "$costcsv"
  echo "$1,$s,$macs,$best,$(awk -v t="$best" 'BEGIN { printf "%.1f", t / 0.065536 }'),$load" >> "$tmp/thiscost.csv"
}

print_quality() {  # csv file
  awk -F, '$1 != "protocol" {
    key = $1 SUBSEP $2 SUBSEP $3; pk = key SUBSEP $4
    if (!(key in seen)) { seen[key] = 1; keys[++nk] = key }
    if (!(pk in row)) { pics[key] = pics[key] (pics[key] == "" ? "" : ",") $4 }
    row[pk] = $5 "," $6 "," $7 "," $8
  } END {
    for (i = 1; i <= nk; i++) {
      split(keys[i], f, SUBSEP)
      np = split(pics[keys[i]], pl, ",")
      mp = ms = bp = bs = 0; detail = ""
      for (j = 1; j <= np; j++) {
        split(row[keys[i] SUBSEP pl[j]], v, ",")
        mp += v[1]; ms += v[2]; bp += v[3]; bs += v[4]
        detail = detail sprintf("%s%s %.2f / %.2f", (j > 1 ? "; " : ""), pl[j], v[1], v[3])
      }
      printf "%s\t%s\t%.4f\t| %s | %s | %.2f | %.4f | %.2f | %.4f | %+.2f | %+.4f | %s |\n", f[1], f[2], mp / np,
             f[3], f[2], mp / np, ms / np, bp / np, bs / np, (mp - bp) / np, (ms - bs) / np, detail
    }
  }' "$1" | sort -t$'\t' -k1,1 -k2,2 -k3,3gr | awk -F'\t' '{
    if ($1 != last) {
      printf "\n### %s\n\n| model | pictures | PSNR (dB) | SSIM | baseline PSNR | baseline SSIM | gain (dB) | SSIM gain | per picture: PSNR model / baseline |\n|---|---|---|---|---|---|---|---|---|\n", $1
      last = $1
    }
    print $4
  }'
}

print_cost() {  # csv file
  echo
  echo "### cost"
  echo
  echo "| model | scale | multiply-adds per input pixel | seconds for 256x256 | seconds per input megapixel | load average then |"
  echo "|---|---|---|---|---|---|"
  awk -F, '$1 != "model" { r[$1] = $0; if (!($1 in s)) o[++n] = $1; s[$1] = 1 }
    END { for (i = 1; i <= n; i++) { split(r[o[i]], f, ","); m = f[3]
            if (m != "?") m = (m < 100000 ? sprintf("%.1f k", m / 1e3) : sprintf("%.2f M", m / 1e6))
            printf "| %s | %s | %s | %s | %s | %s |\n", f[1], f[2], m, f[4], f[5], f[6] } }' "$1"
}

case $protocol in
  table)
    print_quality "$csv"
    [ "$(wc -l < "$costcsv")" -gt 1 ] && print_cost "$costcsv"
    exit 0 ;;
  clean|real|zoom2|jpeg|dither|cost) ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
[ -n "$set" ] && [ -d "$pics/$set" ] || { echo "no picture set '$set' in $pics" >&2; exit 2; }
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
[ -x "$qiro" ] || { echo "no engine at $qiro: build the qiro target" >&2; exit 1; }
for m in "$@"; do
  [ -f "$models/$m.param" ] || { echo "no model $m in $models" >&2; exit 1; }
done
for m in "$@"; do
  case $protocol in
    clean|real) enlarge "$protocol" "$m" ;;
    zoom2) zoom2 "$m" ;;
    jpeg) restore_jpeg "$m" ;;
    dither) undither "$m" ;;
    cost) cost "$m" ;;
  esac
done
if [ "$protocol" = cost ]; then
  [ -f "$tmp/thiscost.csv" ] && print_cost "$tmp/thiscost.csv"
else
  [ -f "$tmp/this.csv" ] && print_quality "$tmp/this.csv"
fi
echo "all figures: $csv $costcsv" >&2
