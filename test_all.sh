#!/usr/bin/env bash
# Configures, builds and tests every preset: Linux, Linux with sanitizers, and
# the 32-bit Windows DLLs under Wine. Fails when any step or test fails.
set -euo pipefail
cd "$(dirname "$0")"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
presets="${TAV_PRESETS:-linux linux-asan win32}"
mkdir -p build
# The presets build with Ninja; a build folder that another generator made is
# configured afresh instead of failing.
fresh_generator() {
  local cache="build/$1/CMakeCache.txt"
  if [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
    rm -rf "$cache" "build/$1/CMakeFiles"
  fi
}
passed=0
failed=0
for preset in $presets; do
  echo "=== $preset ==="
  fresh_generator "$preset"
  cmake --workflow --preset "$preset" 2>&1 | tee "build/$preset.log"
  # ctest's summary: "N% tests passed, F tests failed out of T".
  summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "build/$preset.log" | tail -n 1)
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
done
# The fuzz targets: built by their preset (clang, libFuzzer, sanitizers), then
# each run for a bounded time from the corpus, all at once. TAV_FUZZ_SECONDS
# sets the time (60 by default); 0 skips the fuzz build and runs.
fuzz_seconds="${TAV_FUZZ_SECONDS:-60}"
if [ "$fuzz_seconds" != 0 ]; then
  echo "=== fuzz ==="
  fresh_generator fuzz
  cmake --workflow --preset fuzz
  fuzz/run_fuzzers.sh build/fuzz "$fuzz_seconds"
fi
echo "tests: $passed passed, $failed failed"
