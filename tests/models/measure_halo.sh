#!/usr/bin/env bash
# Measures how much tile context (halo) a deep model needs: runs the engine untiled and with small
# tiles for a range of halo values on real pictures and prints the largest 8-bit difference between
# the two results. The recipe's halo is the smallest value that stays within one grey level on every
# picture, plus a margin.
# Usage: measure_halo.sh BUILD_DIR PICTURES_DIR MODEL SCALE TILE "HALOS..." [WORK_DIR]
#   e.g. measure_halo.sh build /tmp/pics gen 4 32 "4 8 12 16 24"
set -euo pipefail
build=$1 pics=$2 model=$3 scale=$4 tile=$5 halos=$6
work=${7:-$(mktemp -d)}
qiro="$build/app/qiro"
mkdir -p "$work/models"
ln -sf "$(realpath "$build/models/$model.bin")" "$work/models/$model.bin"

for p in "$pics"/photos/*.png "$pics"/drawings/*.png; do
  name=$(basename "$p" .png)
  w=$(identify -format %w "$p"); h=$(identify -format %h "$p")
  convert "$p" -filter Catrom -resize "$((w / scale))x$((h / scale))!" "PNG24:$work/$name.lr.png"
  "$qiro" -i "$work/$name.lr.png" -t 0 -o "$work/$name.whole.png" -g 0 -m "$build/models" -n "$model" >/dev/null
done

for halo in $halos; do
  sed -E "s/^model (.*)/model \1 halo=$halo/; s/ halo=[0-9]+ halo=/ halo=/" "$build/models/$model.param" \
    > "$work/models/$model.param"
  worst=0
  for p in "$pics"/photos/*.png "$pics"/drawings/*.png; do
    name=$(basename "$p" .png)
    "$qiro" -i "$work/$name.lr.png" -t "$tile" -o "$work/$name.tiled.png" -g 0 -m "$work/models" -n "$model" >/dev/null
    # Peak absolute error, normalised to 0..1; as grey levels.
    pae=$(compare -metric PAE "$work/$name.tiled.png" "$work/$name.whole.png" null: 2>&1 | sed -E 's/.*\(([0-9.e+-]+)\).*/\1/' || true)
    levels=$(awk -v v="$pae" 'BEGIN { printf "%d", v * 255 + 0.5 }')
    [ "$levels" -gt "$worst" ] && worst=$levels
  done
  echo "$model tile=$tile halo=$halo: largest difference $worst grey levels"
done
