#!/usr/bin/env bash
# `cmake --install` into a fresh prefix gives a working application: the files land where the
# desktop and the application look for them, and the installed program, started from another
# folder under a virtual X server, finds its Data.spa (it provisions the work folder), its
# language files (the window comes up in the language of the user's config.txt) and writes
# nothing into the prefix.
# Usage: install_test.sh <build folder>
set -euo pipefail
build=$1
scratch=$(mktemp -d)
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" > "$scratch/install.log"

for file in bin/norvale share/norvale/Data.spa share/norvale/lang/DE.txt share/norvale/lang/EN.txt \
            share/norvale/guide/EN.html share/norvale/guide/DE.html share/norvale/guide/model-licences.txt share/norvale/test-images/photo-cat.png \
            share/applications/norvale.desktop share/icons/hicolor/48x48/apps/norvale.png \
            share/icons/hicolor/256x256/apps/norvale.png; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done
[ -x "$prefix/bin/norvale" ] || fail "bin/norvale is not executable"
[ "$(identify -format '%wx%h' "$prefix/share/icons/hicolor/48x48/apps/norvale.png")" = 48x48 ] ||
  fail "the 48x48 icon has another size"
desktop="$prefix/share/applications/norvale.desktop"
grep -qx 'Exec=norvale %f' "$desktop" || fail "the desktop entry does not pass the picture"
grep -qx 'Icon=norvale' "$desktop" || fail "the desktop entry names another icon"
for type in image/png image/jpeg image/tiff image/webp; do
  grep -q "^MimeType=.*$type;" "$desktop" || fail "the desktop entry does not open $type"
done
if command -v desktop-file-validate > /dev/null; then desktop-file-validate "$desktop"; fi

# The user's files: a German config.txt, a private temporary folder for the work folder.
mkdir -p "$scratch/config/norvale" "$scratch/temp" "$scratch/elsewhere"
chmod 700 "$scratch/temp"
printf '128\r\n0\r\nDE\r\n' > "$scratch/config/norvale/config.txt"
before=$(cd "$prefix" && find . | sort)

cd "$scratch/elsewhere"
XDG_CONFIG_HOME="$scratch/config" TEMP="$scratch/temp" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
    "$1" > "$2/app.log" 2>&1 &
    echo $! > "$2/app.pid"
    xdotool search --sync --name "^Norvale KI-Hochskalierung und Entrauschen\$" > "$2/window" 2>/dev/null &
    waiter=$!
    i=0
    while kill -0 $waiter 2>/dev/null && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
    kill $waiter 2>/dev/null
    kill "$(cat "$2/app.pid")"
  ' sh "$prefix/bin/norvale" "$scratch"

[ -s "$scratch/window" ] || { cat "$scratch/app.log" >&2; fail "no window with the German title came up"; }
[ -x "$scratch/temp/QIRO/qiro" ] || fail "the work folder was not provisioned from the installed Data.spa"
[ -s "$scratch/temp/QIRO/models/gen.param" ] || fail "the models were not provisioned"
after=$(cd "$prefix" && find . | sort)
[ "$before" = "$after" ] || fail "the application wrote into its installation folder"
echo "installed application works from $prefix"
