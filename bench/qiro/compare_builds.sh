#!/usr/bin/env bash
# Two builds of the engine side by side, for a change that must keep results and not lose speed:
# per converted model, the whole qiro process on the same picture, the runs of the two builds
# interleaved (so that a machine shared with other work slows both alike), the best wall time of
# each, their ratio, the peak memory of each, and whether the two results are the same bytes.
# Usage: bench/qiro/compare_builds.sh [--level ISA] [--cores LIST] [--size WxH] [--runs N]
#                                     BASE_BUILD NEW_BUILD [MODEL...]
#   --runs   runs per build and model (default 3); the best of them counts
# Both builds' models are run from the NEW build's models folder unless the base has its own
# (the model files are the same when the converter did not change).
set -euo pipefail
runs=3
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
set -- "${args[@]}"
if [ -z "${NORVALE_PINNED:-}" ]; then
  for ((k = 1; k <= $#; ++k)); do
    if [ "${!k}" = --cores ]; then
      next=$((k + 1))
      NORVALE_PINNED=1 exec taskset -c "${!next}" bash "$0" --runs "$runs" "$@"
    fi
  done
fi
source "$(dirname "$0")/options.sh" "$@"
base=$build
new=$(cd "${models[0]:?usage: compare_builds.sh BASE_BUILD NEW_BUILD [MODEL...]}" && pwd)
models=("${models[@]:1}")
((${#models[@]})) || mapfile -t models < <(awk '!/^#/ && $5 == "recipe" { print $1 }' \
  "$(dirname "${BASH_SOURCE[0]}")/../../models/manifest.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -seed 7 -size "$size" plasma:fractal "$work/in.png"
echo "level: ${level:-native}; cores: $(taskset -pc $$ | cut -d: -f2 | sed 's/^ *//'); $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); picture $size; best of $runs"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %9s %9s %7s | %9s %9s | %s\n' model "base s" "new s" "new/base" "base MB" "new MB" result

# One run: wall seconds and peak resident kilobytes, the result left in $work/<tag>.png.
run_one() {
  local build=$1 tag=$2 model=$3
  /usr/bin/time -f '%e %M' -o "$work/time" "$build/app/qiro" -i "$work/in.png" -t 0 -o "$work/$tag.png" -g 0 \
    -m "$build/models" -n "$model" > "$work/log" 2>&1 || { echo "failed: $(tail -1 "$work/log")"; return 1; }
  cat "$work/time"
}

for m in "${models[@]}"; do
  [ -f "$new/models/$m.param" ] || { echo "$m: not converted"; continue; }
  best_base="" best_new="" mem_base="" mem_new=""
  for ((r = 0; r < runs; ++r)); do
    read -r t k < <(run_one "$base" base "$m") || { echo "$m: base failed"; continue 2; }
    if [ -z "$best_base" ] || awk -v a="$t" -v b="$best_base" 'BEGIN { exit !(a < b) }'; then best_base=$t; fi
    mem_base=$k
    read -r t k < <(run_one "$new" new "$m") || { echo "$m: new failed"; continue 2; }
    if [ -z "$best_new" ] || awk -v a="$t" -v b="$best_new" 'BEGIN { exit !(a < b) }'; then best_new=$t; fi
    mem_new=$k
  done
  if cmp -s "$work/base.png" "$work/new.png"; then same="same bytes"; else same="DIFFERENT"; fi
  awk -v m="$m" -v a="$best_base" -v b="$best_new" -v ka="$mem_base" -v kb="$mem_new" -v s="$same" 'BEGIN {
    printf "%-8s %9.2f %9.2f %7.2f | %9.0f %9.0f | %s\n", m, a, b, b / a, ka / 1024, kb / 1024, s }'
done
