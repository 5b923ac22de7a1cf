#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan and runs every test there.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/test-environment.sh
./scripts/setup.sh
NUMORA_BUILD_DIR=build-asan ./scripts/build.sh -DNUMORA_SANITIZE=ON -DNUMORA_BUILD_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=Debug
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# Leaks inside system libraries are not ours; programs the tests start inherit this.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Tests that bound a program's memory leave the bound out under the sanitizers.
export NUMORA_SANITIZED=1
cd build-asan
ctest --output-on-failure -j"$(nproc)" --timeout 600
