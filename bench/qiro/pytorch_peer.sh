#!/usr/bin/env bash
# qiro beside PyTorch on the same weights, input, cores and threads, in one run.
#
# For each network: qiro's whole process (start-up, model load, PNG decode and encode, -t 0; the
# best of two) in float32 and, where the processor has native bf16, in the engine's own choice;
# PyTorch's forward pass alone (bench/qiro/pytorch_peer.py: Debian's python3-torch, our reading of
# the same model files; the best of two after a warm-up) in float32; the ratio PyTorch time / qiro
# time (above 1: qiro is faster), and the largest difference between the two float32 results inside
# the halo, in grey levels (0 or 1: both ran the same network; more only where qiro cut the picture
# into bands, as the squeeze-and-excitation layers then average over a band, not the picture);
# and qiro's share of the oneDNN 3x3 64->64 conv peak measured at the same level on the same cores
# in this run (float32, and bf16 for the engine's own choice where it is native).
#
# Usage: bench/qiro/pytorch_peer.sh [--level ISA] [--cores LIST] [--size WxH] [BUILD_DIR] [MODEL...]
#   --level  caps qiro's kernels and oneDNN (QIRO_MAX_CPU_ISA: SSE41, AVX2, AVX512_CORE, ...)
#   --cores  the cores both run on (taskset list, default 0,1); threads = their number
#   --size   the picture (default 256x256)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
default_cores=0,1
source "$here/options.sh" "$@"
/usr/bin/python3 -c "import torch" 2>/dev/null || { echo "pytorch_peer: needs Debian's python3-torch (apt-get install python3-torch)"; exit 1; }
threads=$(taskset -c "$cores" nproc)
export OMP_NUM_THREADS=$threads
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# 8-bit samples: the peer reads 8-bit RGB, as the engine does from an 8-bit file.
convert -seed 7 -size "$size" plasma:fractal -depth 8 "$work/in.png"
# The engine's own choice is bf16 where the processor has native bf16 and the level allows it.
native_bf16=0
if grep -qw avx512_bf16 /proc/cpuinfo; then
  case "${level^^}" in "" | ALL | AVX512_CORE_BF16 | AVX512_CORE_AMX) native_bf16=1 ;; esac
fi

best_qiro() {  # format -> best wall seconds of two runs
  local force=$1 best="" t
  for _ in 1 2; do
    QIRO_FLOAT32=$force /usr/bin/time -f '%e' -o "$work/time" taskset -c "$cores" "$build/app/qiro" -i "$work/in.png" \
      -t 0 -o "$work/out-$force.png" -g 0 -m "$build/models" -n "$m" > "$work/log" || { echo failed; return; }
    t=$(cat "$work/time")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

# The conv peaks at this level on these cores, and each network's multiply-adds per input pixel.
peak_of() { taskset -c "$cores" "$build/bench/qiro_conv_bench" --benchmark_filter="^$1/256/" --benchmark_min_time=2 \
  --benchmark_format=csv 2>/dev/null | grep "$1/" | awk -F, '{ print $NF }'; }
peak_f32=$(peak_of BM_Conv3x3Peak)
peak_own=$peak_f32
[ "$native_bf16" = 0 ] || peak_own=$(peak_of BM_Conv3x3PeakBf16)
pixels=$(echo "$size" | awk -Fx '{ print $1 * $2 }')
echo "picture ${size}, cores ${cores} (${threads} threads), level ${level:-native}, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "oneDNN 3x3 conv 64->64 peak at 256x256: float32 ${peak_f32} GFLOP/s, own choice ${peak_own} GFLOP/s"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %10s %10s %10s %9s %9s %8s %8s %8s\n' model "qiro f32 s" "qiro own s" "PyTorch s" "ratio f32" "ratio own" \
  "f32 peak" "own peak" maxdiff
for m in "${models[@]}"; do
  [ -f "$build/models/$m.param" ] || { echo "$m: not converted"; continue; }
  f32=$(best_qiro 1)
  own=$f32
  [ "$native_bf16" = 0 ] || own=$(best_qiro 0)
  # PyTorch keeps every tensor of the graph: the 8x network at 256x256 needs about 12 GB.
  peer=$(taskset -c "$cores" /usr/bin/python3 "$here/pytorch_peer.py" "$build/models" "$m" "$work/in.png" "$threads" \
    "$work/out-1.png" 2>&1 | tail -1) || true
  read -r _ word torch_s _ _ _ maxdiff <<< "$peer" || true
  if [ "${word:-}" != forward ]; then echo "$m: PyTorch failed: $peer"; continue; fi
  if [ "$f32" = failed ] || [ "$own" = failed ]; then echo "$m: qiro failed: $(tail -1 "$work/log")"; continue; fi
  macs=$("$build/bench/qiro_model_cost" "$build/models" "$m" | awk -v m="$m" '$1 == m { print $3 }')
  awk -v m="$m" -v a="$f32" -v o="$own" -v p="$torch_s" -v d="$maxdiff" -v macs="$macs" -v px="$pixels" \
    -v pf="$peak_f32" -v po="$peak_own" 'BEGIN { flop = 2 * macs * px / 1e9;
    printf "%-8s %10.2f %10.2f %10.2f %9.2f %9.2f %7.0f%% %7.0f%% %8s\n", m, a, o, p, p / a, p / o,
      100 * flop / a / pf, 100 * flop / o / po, d }'
done
