#!/usr/bin/env bash
# Pictures per minute of the GNU parallel recipe on this machine with 1 and 2 local workers
# (-S :, --jobs N): the same folder of pictures, the same method, a fresh output each time.
# Usage: pictures_per_minute.sh <app folder> [count] [size] [norvale-batch options...]
#        (defaults: 24 pictures of 256x256, --method pho3 --zoom 2)
set -euo pipefail
app=$1
count=${2:-24}
size=${3:-256}
shift $(( $# < 3 ? $# : 3 ))
options=("$@")
[ ${#options[@]} -gt 0 ] || options=(--method pho3 --zoom 2)
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/norvale-ppm.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/temp"
export TEMP="$work/temp" NORVALE_BATCH="$app/norvale-batch"
cd "$work"
mkdir pics
for i in $(seq "$count"); do convert -size "${size}x${size}" -seed "$i" plasma:fractal "pics/p$i.png"; done
# Provision the work folder once, so the first measurement does not pay for it.
"$NORVALE_BATCH" "${options[@]}" --output warm pics/p1.png > /dev/null
echo "pictures: $count of ${size}x${size}, ${options[*]}; $(nproc) processors visible"
for jobs in 1 2; do
  start=$(date +%s.%N)
  "$here/dist/scale-out/norvale-parallel" -S : --jobs "$jobs" --output "out$jobs" pics -- "${options[@]}" > /dev/null 2>&1
  end=$(date +%s.%N)
  done_count=$(find "out$jobs" -name '*-out.png' | wc -l)
  awk -v n="$done_count" -v s="$start" -v e="$end" -v j="$jobs" \
    'BEGIN { printf "%d worker(s): %d pictures in %.1f s = %.1f pictures per minute\n", j, n, e - s, n * 60 / (e - s) }'
done
