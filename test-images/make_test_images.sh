#!/usr/bin/env bash
# Makes the pictures in this folder. The photographs come from Debian's python3-skimage package
# (scikit-image's sample data, CC0); the drawing is drawn here. Needs ImageMagick and apt-get.
#   ./make_test_images.sh            (writes into the folder of this script)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && apt-get download python3-skimage >/dev/null && dpkg-deb -x python3-skimage_*.deb pkg)
data="$work/pkg/usr/lib/python3/dist-packages/skimage/data"

# A photograph: the cat "Chelsea" (CC0, Stefan van der Walt).
convert "$data/chelsea.png" -resize 320x -strip "$here/photo-cat.png"

# A JPEG with strong artefacts: the coffee cup (CC0, Rachel Michetti) at quality 10.
convert "$data/coffee.png" -resize 320x -strip -quality 10 "$here/jpeg-artifacts-coffee.jpg"

# A dithered picture: the same cat reduced to 16 colours with Floyd-Steinberg dithering.
convert "$data/chelsea.png" -resize 240x -dither FloydSteinberg -colors 16 -strip "$here/dithered-cat.png"

# Something to remove: the coffee photograph with a date stamp and a scribble across it.
convert "$data/coffee.png" -resize 320x -strip \
  -fill none -stroke "rgb(255,40,40)" -strokewidth 4 -draw "path 'M 30,40 C 90,10 140,90 200,50'" \
  -stroke none -fill "rgb(255,160,0)" -font DejaVu-Sans-Bold -pointsize 22 -annotate +170+200 "2024-05-17" \
  "$here/repaint-coffee.png"

# A flat-colour drawing, drawn here: sky, sun, hills and a house with black outlines.
convert -size 256x192 xc:"rgb(120,190,250)" -stroke black -strokewidth 3 \
  -fill "rgb(255,220,40)" -draw "circle 205,45 205,75" \
  -fill "rgb(60,170,70)" -draw "ellipse 70,210 140,90 180,360" \
  -fill "rgb(40,140,60)" -draw "ellipse 210,215 120,80 180,360" \
  -fill "rgb(240,240,230)" -draw "rectangle 90,100 170,165" \
  -fill "rgb(200,50,50)" -draw "polygon 80,102 130,60 180,102" \
  -fill "rgb(120,70,30)" -draw "rectangle 118,128 142,165" \
  -fill "rgb(120,190,250)" -draw "rectangle 98,112 114,128" -draw "rectangle 148,112 164,128" \
  -strip "$here/drawing-house.png"
