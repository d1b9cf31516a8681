#!/usr/bin/env bash
# Builds and runs the whole test suite in the three configurations: the
# normal build, the collector-stress build (a collection at every allocation
# that may collect) and the build with AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
run() {
  local dir=$1
  shift
  echo "== $dir $*"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  ninja -C "$dir"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}
run build
run build-stress -DTARN_GC_STRESS=ON
run build-asan -DTARN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
