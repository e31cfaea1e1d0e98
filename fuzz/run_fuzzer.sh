#!/usr/bin/env bash
# Fuzzes one target for a fixed time and fails on any finding (crash, sanitizer report, leak,
# an input slower than 10 s or one that needs more than 2 GB).
# Usage: run_fuzzer.sh <fuzzer> <seconds> <max input bytes> <work folder> <seed folder>...
# New inputs go to <work folder>/corpus, kept between runs; findings to <work folder>/findings;
# the fuzzer's whole output to <work folder>/last-run.log, shown when it fails.
set -uo pipefail
fuzzer=$1 seconds=$2 max_len=$3 work=$4
shift 4
mkdir -p "$work/corpus" "$work/findings"
seeds=()
for folder in "$@"; do
  [ -d "$folder" ] && seeds+=("$folder")
done
"$fuzzer" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/findings/" "$work/corpus" "${seeds[@]}" \
  >"$work/last-run.log" 2>&1
status=$?
if [ "$status" -ne 0 ]; then
  cat "$work/last-run.log"
  echo "$(basename "$fuzzer"): finding kept in $work/findings/"
  exit "$status"
fi
# One line for the summary scripts/harden.sh prints.
stat() { sed -n "s/^stat::$1: *//p" "$work/last-run.log"; }
echo "$(basename "$fuzzer") runs=$(stat number_of_executed_units) per_second=$(stat average_exec_per_sec)" \
  "new_inputs=$(stat new_units_added) peak_rss_mb=$(stat peak_rss_mb)" | tee "$work/summary.txt"
