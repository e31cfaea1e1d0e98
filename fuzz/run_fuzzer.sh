#!/usr/bin/env bash
# Fuzzes one target for a fixed time and fails on any finding (crash, sanitizer report, leak,
# an input slower than 10 s or one that needs more than 2 GB).
# Usage: run_fuzzer.sh <fuzzer> <seconds> <max input bytes> <work folder> <seed folder>...
# New inputs go to <work folder>/corpus, kept between runs; findings to <work folder>/findings.
set -euo pipefail
fuzzer=$1 seconds=$2 max_len=$3 work=$4
shift 4
mkdir -p "$work/corpus" "$work/findings"
seeds=()
for folder in "$@"; do
  [ -d "$folder" ] && seeds+=("$folder")
done
exec "$fuzzer" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/findings/" "$work/corpus" "${seeds[@]}"
