#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then the hardening gates
# (scripts/harden.sh: sanitizers and fuzzing, in <build-folder>-harden).
# Usage: scripts/test.sh [build-folder]   (default: build)
# NORVALE_HARDEN=0 skips the gates, for a quicker run while working.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
bash "$here/scripts/setup.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
if [ "${NORVALE_HARDEN:-1}" != 0 ]; then
  NORVALE_SETUP_DONE=1 bash "$here/scripts/harden.sh" "$build-harden"
fi
