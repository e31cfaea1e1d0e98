#!/usr/bin/env bash
# Whole-process engine throughput on this machine, next to the oneDNN convolution peak measured in
# the same run:
#   - per converted model: qiro on a 256x256 picture (-t 0), wall time including start-up, model
#     loading, PNG decoding and encoding; input megapixels per second and achieved GFLOP/s
#     (2 x the multiply-adds per input pixel, from qiro_model_cost) and the share of the peak;
#   - peak memory of gen on a 1000x1000 picture at -t 256.
# Usage: bench/qiro/engine_throughput.sh [BUILD_DIR] [MODEL...]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
models=("$@")
((${#models[@]})) || models=(gen pho2 type pho3 pho4 cartoon cart2 cart3 cart4 jpg1 gif4)
qiro="$build/app/qiro"
modeldir="$build/models"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A deterministic photo-like test picture: smooth fractal noise.
convert -seed 7 -size 256x256 plasma:fractal "$work/in256.png"
convert -seed 8 -size 1000x1000 plasma:fractal "$work/in1000.png"

peak=$("$build/bench/qiro_conv_bench" --benchmark_filter='Conv3x3Peak/256' --benchmark_min_time=2 \
  --benchmark_format=csv 2>/dev/null | awk -F, '/Conv3x3Peak/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9.e+]+$/) v = $i } END { print v }')
# The csv's last numeric column is the GFLOP/s counter.
echo "oneDNN 3x3 conv 64->64 peak (256x256): ${peak} GFLOP/s"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %10s %10s %10s %10s %8s\n' model "wall s" "cpu s" "MP/s" "GFLOP/s" "of peak"
for m in "${models[@]}"; do
  [ -f "$modeldir/$m.param" ] || { echo "$m: not converted"; continue; }
  macs=$("$build/bench/qiro_model_cost" "$modeldir" "$m" | awk -v m="$m" '$1 == m { print $3 }')
  best=""
  bestcpu=""
  for run in 1 2 3; do
    /usr/bin/time -f '%e %U %S' -o "$work/time" "$qiro" -i "$work/in256.png" -t 0 -o "$work/out.png" -g 0 \
      -m "$modeldir" -n "$m" > "$work/log" || { echo "$m: failed: $(tail -1 "$work/log")"; continue 2; }
    read -r wall user sys < "$work/time"
    if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$wall
      bestcpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
    fi
  done
  awk -v m="$m" -v t="$best" -v c="$bestcpu" -v macs="$macs" -v peak="$peak" 'BEGIN {
    mp = 65536 / t / 1e6; gf = 2 * macs * 65536 / t / 1e9;
    printf "%-8s %10.2f %10.2f %10.3f %10.1f %7.0f%%\n", m, t, c, mp, gf, 100 * gf / peak }'
done

if [ -f "$modeldir/gen.param" ] && [[ " ${models[*]} " == *" gen "* ]]; then
  /usr/bin/time -v -o "$work/mem" "$qiro" -i "$work/in1000.png" -t 256 -o "$work/out.png" -g 0 -m "$modeldir" \
    -n gen > "$work/log"
  awk '/Maximum resident set size/ { printf "gen, 1000x1000 at -t 256: peak memory %.0f MB\n", $NF / 1024 }
       /Elapsed \(wall clock\)/ { print "gen, 1000x1000 at -t 256: wall " $NF }' "$work/mem"
fi
