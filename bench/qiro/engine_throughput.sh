#!/usr/bin/env bash
# Whole-process engine throughput on this machine, next to the oneDNN convolution peak measured in
# the same run:
#   - per converted model and number format (float32, forced with QIRO_FLOAT32=1, and the engine's
#     own choice, bf16 where the processor has it): qiro on a 256x256 picture (-t 0), wall time
#     including start-up, model loading, PNG decoding and encoding; input megapixels per second
#     and achieved GFLOP/s (2 x the multiply-adds per input pixel, from qiro_model_cost) and the
#     share of the matching peak;
#   - the same on one thread against CPU time (robust when the machine is shared);
#   - peak memory of the heaviest networks (pho4, gen) on a 1000x1000 picture at -t 256;
#   - the fixed cost of a run: process start (qiro --help), the whole process on a 16x16 picture,
#     and its parts in one process (qiro_fixed_cost: model load, executor, first and second run).
# Usage: bench/qiro/engine_throughput.sh [--level ISA] [--cores LIST] [BUILD_DIR] [MODEL...]
#   --level  runs everything, the peaks included, at that instruction-set level (QIRO_MAX_CPU_ISA
#            and ONEDNN_MAX_CPU_ISA: SSE41, AVX2, AVX512_CORE, AVX512_CORE_BF16, ...); the bf16 rows
#            are the engine's own choice, float32 below AVX512_CORE_BF16
#   --cores  pins the whole run to those cores (taskset list); threads follow
set -euo pipefail
if [ -z "${NORVALE_PINNED:-}" ]; then
  # Pinned as a whole, the conv peaks included: run again under taskset with the same options.
  for ((k = 1; k <= $#; ++k)); do
    if [ "${!k}" = --cores ]; then
      next=$((k + 1))
      NORVALE_PINNED=1 exec taskset -c "${!next}" bash "$0" "$@"
    fi
  done
fi
source "$(dirname "$0")/options.sh" "$@"
echo "level: ${level:-native}; cores: $(taskset -pc $$ | cut -d: -f2 | sed 's/^ *//'); $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
qiro="$build/app/qiro"
modeldir="$build/models"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A deterministic photo-like test picture: smooth fractal noise.
convert -seed 7 -size 256x256 plasma:fractal "$work/in256.png"
convert -seed 8 -size 1000x1000 plasma:fractal "$work/in1000.png"
convert -seed 9 -size 16x16 plasma:fractal "$work/in16.png"

# The peak twice: with all threads, against wall time (the figure the targets are about), and on one
# thread against its CPU time, which stays meaningful when other work shares the machine.
bench_csv() { "$build/bench/qiro_conv_bench" --benchmark_filter="$1/256" --benchmark_min_time=2 \
  --benchmark_format=csv 2>/dev/null | grep "$1/"; }
flops256=$(awk 'BEGIN { print 2 * 9 * 64 * 64 * 256 * 256 }')
# csv columns: name, iterations, real_time, cpu_time, time_unit, ..., GFLOP/s (last)
peak_f32=$(bench_csv BM_Conv3x3Peak | awk -F, '{ print $NF }')
peak1_f32=$(OMP_NUM_THREADS=1 bench_csv BM_Conv3x3Peak | awk -F, -v f="$flops256" '{ print f / ($4 / 1000) / 1e9 }')
peak_bf16=$(bench_csv BM_Conv3x3PeakBf16 | awk -F, '{ print $NF }')
peak1_bf16=$(OMP_NUM_THREADS=1 bench_csv BM_Conv3x3PeakBf16 | awk -F, -v f="$flops256" '{ print f / ($4 / 1000) / 1e9 }')
echo "oneDNN 3x3 conv 64->64 peak (256x256), float32: ${peak_f32} GFLOP/s wall, all threads; ${peak1_f32} GFLOP/s per CPU second, one thread"
echo "the same with bf16 inputs and weights: ${peak_bf16} GFLOP/s wall; ${peak1_bf16} GFLOP/s per CPU second, one thread"
echo "(bf16 columns use the bf16 peak; on a processor without native bf16 the engine's own choice is float32)"
# What bounds the GAN-trained photo network: its dense blocks' convs have 32 outputs.
for cin in 64 128 192; do
  dense=$("$build/bench/qiro_conv_bench" --benchmark_filter="BM_Conv3x3DenseBf16/256/$cin/" --benchmark_min_time=2 \
    --benchmark_format=csv 2>/dev/null | grep "BM_Conv3x3DenseBf16/" | awk -F, '{ print $NF }')
  echo "bf16 3x3 conv ${cin}->32 (a dense-block conv, 256x256): ${dense} GFLOP/s wall"
done
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %-7s %8s %8s %9s %8s | %8s %10s %8s\n' model format "wall s" "MP/s" "GFLOP/s" "of peak" "1-thr s" \
  "GFLOP/cpu" "of peak"
for m in "${models[@]}"; do
for format in float32 bf16; do
  if [ "$format" = float32 ]; then force=1; peak=$peak_f32; peak1=$peak1_f32; else force=0; peak=$peak_bf16; peak1=$peak1_bf16; fi
  [ -f "$modeldir/$m.param" ] || { echo "$m: not converted"; continue; }
  macs=$("$build/bench/qiro_model_cost" "$modeldir" "$m" | awk -v m="$m" '$1 == m { print $3 }')
  best=""
  for run in 1 2; do
    QIRO_FLOAT32=$force /usr/bin/time -f '%e %U %S' -o "$work/time" "$qiro" -i "$work/in256.png" -t 0 -o "$work/out.png" -g 0 \
      -m "$modeldir" -n "$m" > "$work/log" || { echo "$m: failed: $(tail -1 "$work/log")"; continue 2; }
    read -r wall user sys < "$work/time"
    if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$wall; fi
  done
  QIRO_FLOAT32=$force OMP_NUM_THREADS=1 /usr/bin/time -f '%e %U %S' -o "$work/time" "$qiro" -i "$work/in256.png" -t 0 \
    -o "$work/out.png" -g 0 -m "$modeldir" -n "$m" > "$work/log"
  read -r wall1 user1 sys1 < "$work/time"
  awk -v m="$m" -v fmt="$format" -v t="$best" -v c="$(awk -v u="$user1" -v s="$sys1" 'BEGIN { print u + s }')" -v macs="$macs" \
    -v peak="$peak" -v peak1="$peak1" 'BEGIN {
    flop = 2 * macs * 65536; mp = 65536 / t / 1e6; gf = flop / t / 1e9; gc = flop / c / 1e9;
    printf "%-8s %-7s %8.2f %8.3f %9.1f %7.0f%% | %8.2f %10.1f %7.0f%%\n", m, fmt, t, mp, gf, 100 * gf / peak, c, gc, 100 * gc / peak1 }'
done
done

# Peak memory of the heaviest networks on a 1000x1000 picture at -t 256 (the run's arena and the
# result), in the engine's own format choice.
for m in pho4 gen; do
  [ -f "$modeldir/$m.param" ] && [[ " ${models[*]} " == *" $m "* ]] || continue
  /usr/bin/time -v -o "$work/mem" "$qiro" -i "$work/in1000.png" -t 256 -o "$work/out.png" -g 0 -m "$modeldir" \
    -n "$m" > "$work/log"
  awk -v m="$m" '/Maximum resident set size/ { printf "%s, 1000x1000 at -t 256: peak memory %.0f MB\n", m, $NF / 1024 }
       /Elapsed \(wall clock\)/ { print m ", 1000x1000 at -t 256: wall " $NF }' "$work/mem"
done

# What a run costs before its pixels do: the best of five, each in a fresh process.
best_wall() {
  local best="" t
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f '%e' -o "$work/time" "$@" > /dev/null 2>&1 || return 1
    t=$(cat "$work/time")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}
echo "process start (qiro --help): $(best_wall "$qiro" --help) s wall"
printf '%-8s %9s | %15s %15s %15s %15s\n' model "16x16 s" "load ms wall/cpu" "executor" "first run" "second run"
for m in "${models[@]}"; do
  [ -f "$modeldir/$m.param" ] || continue
  whole=$(best_wall "$qiro" -i "$work/in16.png" -t 0 -o "$work/out.png" -g 0 -m "$modeldir" -n "$m") || whole=failed
  parts=$("$build/bench/qiro_fixed_cost" "$modeldir" "$m" | awk '{ printf "%7.1f %7.1f %7.1f %7.1f %7.1f %7.1f %7.1f %7.1f", $2, $3, $4, $5, $6, $7, $8, $9 }')
  printf '%-8s %9s | %s\n' "$m" "$whole" "$parts"
done
