#!/usr/bin/env bash
# Fetches the held-out pictures for the quality table from Debian packages and prepares them:
#   photos:   scikit-image's sample photographs (python3-skimage): astronaut (NASA, public domain),
#             chelsea and coffee (CC0), rocket (SpaceX, public domain), hubble_deep_field (NASA,
#             public domain); centre crops of 384x256.
#   drawings: Open Clip Art Library drawings (openclipart-svg, public domain dedication), rendered
#             with rsvg-convert (librsvg2-bin) to fit 520x340 on white, centre crops of 384x256.
# Usage: quality_pictures.sh OUT_DIR      (creates OUT_DIR/photos and OUT_DIR/drawings)
set -euo pipefail
out=${1:?usage: quality_pictures.sh OUT_DIR}
mkdir -p "$out/debs" "$out/photos" "$out/drawings"
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is missing: apt-get install librsvg2-bin" >&2; exit 1; }
command -v convert >/dev/null || { echo "ImageMagick is missing: run scripts/setup.sh" >&2; exit 1; }

(cd "$out/debs" && for p in python3-skimage openclipart-svg; do
   ls ${p}_*.deb >/dev/null 2>&1 || apt-get download "$p" >/dev/null
 done)
for d in "$out"/debs/*.deb; do dpkg -x "$d" "$out/debs/x"; done

data="$out/debs/x/usr/lib/python3/dist-packages/skimage/data"
for f in astronaut.png chelsea.png coffee.png rocket.jpg hubble_deep_field.jpg; do
  convert "$data/$f" -gravity center -crop 384x256+0+0 +repage -strip "PNG24:$out/photos/${f%.*}.png"
done

svg="$out/debs/x/usr/share/openclipart/svg"
for f in animals/bison_leif_lodahl_01.svg animals/crawfish1_ganson.svg animals/baby-tux_alex_kuehne_01.svg \
         animals/emperor_penguin_ralf_ste_01.svg people/a_boy_plays_soccer_01.svg transportation/Evel_Knievel.svg; do
  name=$(basename "$f" .svg)
  rsvg-convert -w 520 -h 340 --keep-aspect-ratio -b white "$svg/$f" -o "$out/drawings/$name.tmp.png"
  convert "$out/drawings/$name.tmp.png" -background white -alpha remove -gravity center -extent 384x256 -strip \
    "PNG24:$out/drawings/$name.png"
  rm "$out/drawings/$name.tmp.png"
done
ls "$out/photos" "$out/drawings"
