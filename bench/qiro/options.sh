# The options the engine benchmarks share; sourced as `source options.sh "$@"`, then
# `set -- "${rest[@]}"`. --level ISA caps the engine's kernels and oneDNN's (QIRO_MAX_CPU_ISA and
# ONEDNN_MAX_CPU_ISA: SSE41, AVX2, AVX512_CORE, AVX512_CORE_BF16, ...); --cores LIST the cores to pin
# to (a taskset list; the caller's default_cores when not given); --size WxH the picture (default
# 256x256). Then BUILD_DIR (default build) and the models (default: every network of the manifest).
level="" cores=${default_cores:-} size=256x256
while [ $# -gt 0 ]; do
  case "$1" in
    --level) level=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ -n "$level" ]; then export QIRO_MAX_CPU_ISA=$level ONEDNN_MAX_CPU_ISA=$level; fi
build=$(cd "${1:-build}" && pwd)
shift || true
models=("$@")
((${#models[@]})) || mapfile -t models < <(awk '!/^#/ && $5 == "recipe" { print $1 }' \
  "$(dirname "${BASH_SOURCE[0]}")/../../models/manifest.txt")
