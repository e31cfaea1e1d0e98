#!/usr/bin/env bash
# The hardening gates: the libraries, the engine, the tools and their tests built with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer, every suite run under them, then every fuzz
# target for its budget (NORVALE_FUZZ_SECONDS each, default 60; 30 under 8 cores). Fails on any
# report.
# The comparisons of whole real networks (labels real-engine and heavy) are left out: they spend
# their time in oneDNN, which is not instrumented, and the plain build runs them.
# Usage: scripts/harden.sh [build-folder]   (default: build-harden)
# NORVALE_SETUP_DONE=1 skips the setup, for a caller that has just run it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build-harden"}
if [ "${NORVALE_SETUP_DONE:-0}" != 1 ]; then bash "$here/scripts/setup.sh"; fi
# On a machine of few cores the gates alone would take most of CI's time. There each fuzz target
# gets half the budget, and the op table runs under the sanitizers at the lowest CPU level and at
# the processor's own (each level's kernels are checked for results by the plain build; machines
# of 8 cores or more run all four here too).
small_machine=0
[ "$(nproc)" -lt 8 ] && small_machine=1
fuzz_seconds=${NORVALE_FUZZ_SECONDS:-$([ $small_machine = 1 ] && echo 30 || echo 60)}
skip="real-engine|heavy"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DNORVALE_FUZZ=ON -DNORVALE_BUILD_BENCH=OFF \
  -DNORVALE_PARTS="imaging;runtime;i18n;qiro;tools;models;engine" \
  -DNORVALE_FUZZ_SECONDS="$fuzz_seconds"
cmake --build "$build" -j"$(nproc)"
# Any sanitizer report ends the process with a failure, and with a stack to read in the log.
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Mesa's software Vulkan driver holds memory through pointers in its own static data. The Vulkan
# loader unloads the driver when the engine's instance goes, and LeakSanitizer, which looks at exit,
# then counts that memory as lost (with the preload below, none is). Preloaded, the driver stays
# mapped to the end, as it is for the whole of a run.
for manifest in /usr/share/vulkan/icd.d/lvp_icd.*.json; do
  [ -f "$manifest" ] || continue
  driver=$(sed -n 's/.*"library_path": *"\([^"]*\)".*/\1/p' "$manifest")
  if [ -f "$driver" ]; then export LD_PRELOAD="$driver${LD_PRELOAD:+:$LD_PRELOAD}"; fi
done
skip_names=()
[ $small_machine = 1 ] && skip_names=(-E "^qiro_ops_test@(AVX2|AVX512_CORE)$")
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -LE "$skip" "${skip_names[@]}"
echo "Fuzzing, this run:"
cat "$build"/fuzz/*/summary.txt
