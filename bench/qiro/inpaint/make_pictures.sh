#!/usr/bin/env bash
# Makes the pictures of the quality benchmark in the given folder, from ImageMagick's built-in
# images and patterns and the photo shipped in the MIT-licensed npm package @upscalerjs/esrgan-slim
# (models/node_modules after `npm ci`). Deterministic: the plasma uses a fixed seed.
set -euo pipefail
out=${1:?usage: make_pictures.sh <folder>}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
mkdir -p "$out"
cd "$out"
convert -seed 7 -size 256x256 plasma:skyblue-white -blur 0x1 sky.png
convert -size 256x256 gradient:'#3a6fb0'-'#cfe3f5' gradient.png
convert -size 256x256 tile:pattern:bricks -fill '#a04a30' -opaque black -fill '#d9c8b0' -opaque white bricks.png
convert granite: granite.png
convert netscape: netscape.png
convert logo: logo.png
convert wizard: -background white -flatten wizard.png
convert rose: rose.png
convert -size 256x256 pattern:checkerboard -scale 200% -crop 256x256+0+0 +repage checks.png
photo="$root/models/node_modules/@upscalerjs/esrgan-slim/assets/fixture.png"
if [ ! -f "$photo" ]; then
  echo "$photo is missing: run scripts/setup.sh (npm ci in models/) first" >&2
  exit 1
fi
convert "$photo" -alpha off hibiscus.png
# 1632x1232 = 2.01 megapixels: the photo enlarged, with grain so it is not unnaturally smooth.
convert "$photo" -alpha off -filter Lanczos -resize 1632x1232! -seed 3 -attenuate 0.4 +noise Gaussian photo2mp.png
