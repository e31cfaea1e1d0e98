#!/usr/bin/env bash
# Fetches the pictures for the quality table from Debian packages (apt-get download and dpkg -x, no
# install) and prepares them, all 384x256 RGB PNGs, in two sets that share no picture:
#
#   OUT_DIR/selection/   used to choose the network behind each menu method
#     photos:   scikit-image samples (python3-skimage): astronaut (NASA, public domain), chelsea and
#               coffee (CC0), rocket (SpaceX, public domain), hubble_deep_field (NASA, public domain);
#               centre crops at full size.
#     drawings: six Open Clip Art Library drawings (openclipart-svg, public domain dedication),
#               rendered with rsvg-convert (librsvg2-bin) to fit 520x340 on white, centre crops.
#     text:     four pictures rendered with ImageMagick in DejaVu fonts (fonts-dejavu-core, free
#               licence of Bitstream Vera with public domain changes), four sizes each (26 to 76
#               pixels): on white, on a cream background, white outlined text on the coffee photo,
#               and dark text on the lightened astronaut photo.
#   OUT_DIR/heldout/     the only set whose numbers are reported as results; never used to choose
#     photos:   raccoon face (python3-scipy's scipy/misc/face.dat, public domain, halved),
#               motorcycle_left (scikit-image, Middlebury stereo data, shrunk to 60 %), ihc
#               (scikit-image, no known copyright restrictions), retina (scikit-image, CC0, shrunk to
#               40 %, the crop at +40+126 to hold the optic disc), camera (scikit-image, CC0,
#               greyscale, shrunk to 75 %); centre crops otherwise.
#     texture:  the texture subset: face and ihc as above, and scikit-image's brick, grass and gravel
#               (CC0, greyscale, centre crops at full size).
#     drawings: six other Open Clip Art Library drawings, prepared as above.
#     text:     four pictures in Liberation fonts (fonts-liberation, SIL Open Font License 1.1) with
#               other words and colours: on white, on pale blue, white outlined text on the
#               motorcycle photo, dark text on the lightened raccoon photo.
#
# Usage: quality_pictures.sh OUT_DIR
# Needs ImageMagick, rsvg-convert (librsvg2-bin) and python3 (standard library only, to unpack
# face.dat). Not part of the test suite.
set -euo pipefail
out=${1:?usage: quality_pictures.sh OUT_DIR}
mkdir -p "$out/debs"
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is missing: apt-get install librsvg2-bin" >&2; exit 1; }
command -v convert >/dev/null || { echo "ImageMagick is missing: run scripts/setup.sh" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is missing" >&2; exit 1; }

(cd "$out/debs" && for p in python3-skimage python3-scipy openclipart-svg fonts-dejavu-core fonts-liberation; do
   ls ${p}_*.deb >/dev/null 2>&1 || apt-get download "$p" >/dev/null
 done)
for d in "$out"/debs/*.deb; do dpkg -x "$d" "$out/debs/x"; done
x="$out/debs/x"
skdata="$x/usr/lib/python3/dist-packages/skimage/data"
svg="$x/usr/share/openclipart/svg"
fonts="$x/usr/share/fonts/truetype"

photo() {  # set source_file name shrink_percent [crop_offset: +X+Y from the top left; default centre]
  mkdir -p "$out/$1/photos"
  local where=(-gravity center -crop 384x256+0+0)
  [ $# -ge 5 ] && where=(-crop "384x256$5")
  convert "$2" -colorspace sRGB -type TrueColor -resize "$4%" "${where[@]}" +repage -strip \
    "PNG24:$out/$1/photos/$3.png"
}

# The texture subset of the held-out photos, where a network's own detail shows most: fur, tissue,
# brick, grass and gravel.
texture() {  # source_file name shrink_percent
  mkdir -p "$out/heldout/texture"
  convert "$1" -colorspace sRGB -type TrueColor -resize "$3%" -gravity center -crop 384x256+0+0 +repage -strip \
    "PNG24:$out/heldout/texture/$2.png"
}

drawing() {  # set svg_path
  local name
  name=$(basename "$2" .svg)
  mkdir -p "$out/$1/drawings"
  rsvg-convert -w 520 -h 340 --keep-aspect-ratio -b white "$svg/$2" -o "$out/$1/drawings/$name.tmp.png"
  convert "$out/$1/drawings/$name.tmp.png" -background white -alpha remove -gravity center -extent 384x256 -strip \
    "PNG24:$out/$1/drawings/$name.png"
  rm "$out/$1/drawings/$name.tmp.png"
}

# text set name background font colour outline line1 line2 line3 line4
#   background: an ImageMagick colour, or a photo file (lightened by 55 % when outline is "none").
#   Four lines at 26, 38, 54 and 76 pixels.
text() {
  local set=$1 name=$2 bg=$3 font=$4 fill=$5 outline=$6
  mkdir -p "$out/$set/text"
  local base=(-size 384x256 "xc:$bg")
  if [ -f "$bg" ]; then
    base=("$bg")
    [ "$outline" = none ] && base+=(-fill white -colorize 55%)
  fi
  local stroke=()
  [ "$outline" != none ] && stroke=(-stroke "$outline" -strokewidth 2)
  convert "${base[@]}" -gravity northwest -font "$fonts/$font" -fill "$fill" "${stroke[@]}" \
    -pointsize 26 -annotate +8+6 "$7" -pointsize 38 -annotate +8+40 "$8" \
    -pointsize 54 -annotate +8+86 "$9" -pointsize 76 -annotate +8+150 "${10}" \
    -type TrueColor -strip "PNG24:$out/$set/text/$name.png"
}

# --- selection set ---
for f in astronaut.png chelsea.png coffee.png rocket.jpg hubble_deep_field.jpg; do
  photo selection "$skdata/$f" "${f%.*}" 100
done
for f in animals/bison_leif_lodahl_01.svg animals/crawfish1_ganson.svg animals/baby-tux_alex_kuehne_01.svg \
         animals/emperor_penguin_ralf_ste_01.svg people/a_boy_plays_soccer_01.svg transportation/Evel_Knievel.svg; do
  drawing selection "$f"
done
sp="$out/selection/photos"
text selection sans_white white dejavu/DejaVuSans.ttf black none \
  'Pack my box with five' 'liquor jugs: 01234' 'Sphinx of' 'quartz'
text selection serif_cream '#f4ecd8' dejavu/DejaVuSerif.ttf '#1a2a5a' none \
  'How vexingly quick daft' 'zebras jump! 6789' 'Jackdaws' 'love my'
text selection bold_on_coffee "$sp/coffee.png" dejavu/DejaVuSans-Bold.ttf white black \
  'Waltz, bad nymph, for' 'quick jigs vex.' 'Glib jocks' 'quiz'
text selection mono_on_astronaut "$sp/astronaut.png" dejavu/DejaVuSansMono.ttf black none \
  'int main(void) {' 'return 0x2A;' '} // ok' '$ ls'

# --- held-out set ---
python3 - "$x/usr/lib/python3/dist-packages/scipy/misc/face.dat" "$out/debs/face.ppm" <<'EOF'
import bz2, sys
data = bz2.decompress(open(sys.argv[1], 'rb').read())
assert len(data) == 768 * 1024 * 3, 'face.dat is not a 1024x768 RGB picture'
open(sys.argv[2], 'wb').write(b'P6\n1024 768\n255\n' + data)
EOF
photo heldout "$out/debs/face.ppm" face 50
photo heldout "$skdata/motorcycle_left.png" motorcycle_left 60
photo heldout "$skdata/ihc.png" ihc 100
photo heldout "$skdata/retina.jpg" retina 40 +40+126
photo heldout "$skdata/camera.png" camera 75
texture "$out/debs/face.ppm" face 50
texture "$skdata/ihc.png" ihc 100
for f in brick grass gravel; do
  texture "$skdata/$f.png" "$f" 100
done
for f in animals/sailor_monkey_nicu_bucul_01.svg animals/mammals/cartoon_squirrel_mike_sm1.svg \
         animals/mammals/camel_head_01.svg people/beach_trip_ganson.svg \
         transportation/toyota_land_cruiser_ganson.svg food/pizza_pepperoni.svg; do
  drawing heldout "$f"
done
hp="$out/heldout/photos"
text heldout sans_white white liberation/LiberationSans-Regular.ttf black none \
  'The five boxing wizards' 'jump quickly: 555-0199' 'Big fjords vex' 'WALTZ'
text heldout serif_blue '#dde8f4' liberation/LiberationSerif-Regular.ttf '#6a1010' none \
  'Amazingly few discotheques' 'provide jukeboxes.' 'Grumpy wizards' 'make'
text heldout bold_on_motorcycle "$hp/motorcycle_left.png" liberation/LiberationSans-Bold.ttf white black \
  'Two driven jocks help' 'fax my big quiz.' 'SALE 40%' 'Hey!'
text heldout mono_on_face "$hp/face.png" liberation/LiberationMono-Regular.ttf black none \
  'for (i = 0; i < n;' 'i++) sum += a[i];' 'x = 7 * y;' 'END'

for s in selection heldout; do
  for k in photos texture drawings text; do
    [ -d "$out/$s/$k" ] && echo "$s/$k: $(ls "$out/$s/$k" | tr '\n' ' ')"
  done
done
