#!/usr/bin/env bash
# scripts/run.sh hands the application its pictures as full paths: a name relative to the
# caller's folder must still name the same file once the script has changed folder. The set-up,
# CMake and the application are stand-ins here; the script itself is the real one.
# Usage: run_script_test.sh <source folder>
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

tree="$scratch/tree"
mkdir -p "$tree/scripts" "$tree/build/app" "$scratch/bin" "$scratch/pictures/sub"
cp "$source_dir/scripts/run.sh" "$tree/scripts/run.sh"
printf '#!/bin/sh\nexit 0\n' > "$tree/scripts/setup.sh"
printf '#!/bin/sh\nexit 0\n' > "$scratch/bin/cmake"
# The stand-in application writes its folder and its arguments, one per line.
cat > "$tree/build/app/norvale" <<'APP'
#!/bin/sh
{ pwd; for a in "$@"; do printf '%s\n' "$a"; done; } > "$RECORD"
APP
chmod +x "$scratch/bin/cmake" "$tree/build/app/norvale"
: > "$scratch/pictures/sub/a picture.png"
: > "$scratch/pictures/top.png"

cd "$scratch/pictures"
RECORD="$scratch/record" PATH="$scratch/bin:$PATH" \
  bash "$tree/scripts/run.sh" "sub/a picture.png" "$scratch/pictures/top.png" -style missing.png

expected="$tree/build/app
$scratch/pictures/sub/a picture.png
$scratch/pictures/top.png
-style
missing.png"
actual=$(cat "$scratch/record")
if [ "$actual" != "$expected" ]; then
  printf 'expected:\n%s\nactual:\n%s\n' "$expected" "$actual" >&2
  exit 1
fi
echo "run.sh passes full paths"
