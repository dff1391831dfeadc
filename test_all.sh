#!/usr/bin/env bash
# Configures, builds and tests every preset: Linux, Linux with sanitizers, and
# the 32-bit Windows DLLs under Wine. Fails when any step or test fails.
set -euo pipefail
cd "$(dirname "$0")"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
presets="${TAV_PRESETS:-linux linux-asan win32}"
for preset in $presets; do
  echo "=== $preset ==="
  cmake --workflow --preset "$preset"
done
