#!/usr/bin/env bash
# Where a whole qiro run's time goes, per network: oneDNN's convs (and the 1x1 convs behind the
# deconvs), oneDNN's other primitives (reorders, concats), and everything else: what runs between
# the convs (crops, adds, the squeeze-and-excitation pieces, the deconvs' column adds, mirror
# padding, the small-channel kernels), start-up, model loading and the PNG files. The primitives'
# times are oneDNN's own (ONEDNN_VERBOSE=1, which waits for each primitive); the run's wall time is
# taken in the same process. The start-up and file share is the whole process on a 16x16 picture.
#
# Usage: bench/qiro/between_convs.sh [--level ISA] [--cores LIST] [BUILD_DIR] [MODEL...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
default_cores=0,1
source "$here/options.sh" "$@"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -seed 7 -size 256x256 plasma:fractal -depth 8 "$work/in.png"
convert -seed 9 -size 16x16 plasma:fractal -depth 8 "$work/in16.png"
run() {  # picture -> wall seconds, oneDNN's log in $work/log
  ONEDNN_VERBOSE=${verbose:-0} QIRO_FLOAT32=${QIRO_FLOAT32:-1} /usr/bin/time -f '%e' -o "$work/time" \
    taskset -c "$cores" "$build/app/qiro" -i "$1" -t 0 -o "$work/out.png" -g 0 -m "$build/models" -n "$m" > "$work/log"
  cat "$work/time"
}
echo "level ${level:-native}, cores ${cores}, 256x256, float32; load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %8s %8s %8s %8s %12s\n' model "wall s" convs "other dnn" "16x16 s" "between convs"
for m in "${models[@]}"; do
  fixed=$(run "$work/in16.png")
  wall=$(verbose=1 run "$work/in.png")
  awk -F, -v m="$m" -v wall="$wall" -v fixed="$fixed" '
    /^onednn_verbose,exec/ { if ($4 == "convolution") conv += $NF; else other += $NF }
    END { conv /= 1000; other /= 1000; rest = wall - conv - other - fixed; if (rest < 0) rest = 0;
      printf "%-8s %8.2f %7.0f%% %8.0f%% %8.2f %11.0f%%\n", m, wall, 100 * conv / wall, 100 * other / wall, fixed,
        100 * rest / wall }' "$work/log"
done
