#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it from its own folder (it finds
# lang/, test-images/, guide/ and Data.spa relative to itself). Arguments go to norvale.
set -euo pipefail
# The application starts from its own folder: a picture named relative to the caller's folder is
# turned into a full path before anything changes folder.
arguments=()
for argument in "$@"; do
  case "$argument" in
    -* | /*) ;;
    *) [ -e "$argument" ] && argument="$PWD/$argument" ;;
  esac
  arguments+=("$argument")
done
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"
bash "$here/scripts/setup.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)" --target norvale_app
cd "$build/app"
exec ./norvale "${arguments[@]}"
