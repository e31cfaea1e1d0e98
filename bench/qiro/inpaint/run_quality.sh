#!/usr/bin/env bash
# Builds nothing: runs the quality table and the timing benchmark from a build folder.
# Usage: run_quality.sh <build folder>
set -euo pipefail
build=${1:?usage: run_quality.sh <build folder>}
here=$(cd "$(dirname "$0")" && pwd)
pictures="$build/bench/inpaint-pictures"
"$here/make_pictures.sh" "$pictures"
"$build/bench/qiro_inpaint_quality" "$pictures"
"$build/bench/qiro_inpaint_bench"
