#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs each for a while.
#   scripts/fuzz.sh [seconds per target] [target ...]
# Crashes land in build-fuzz/findings/<target>/; keep each as a regression case.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/test-environment.sh
seconds=${1:-60}
shift || true
./scripts/setup.sh
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
for p in clang-14 libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' \
    || { "${sudo_cmd[@]}" apt-get update -qq; DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "$p"; }
done
build=build-fuzz
# The fonts of the race chart's picture: caches of the system's libraries
# that live until the end, as in the sanitized tests.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
. scripts/compiler-cache.sh
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" "${compiler_cache[@]}" -DNUMORA_FUZZ=ON -DNUMORA_BUILD_TESTS=OFF \
  -DNUMORA_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$build.configure.log" 2>&1 \
  || { cat "$build.configure.log"; exit 1; }
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(sed -n 's/^numora_add_fuzzer(\([a-z_]*\) .*/\1/p' fuzz/CMakeLists.txt)
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"
for t in "${targets[@]}"; do
  corpus="fuzz/corpus/${t%_fuzz}"
  work="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$work" "$findings"
  echo "== $t: ${seconds}s"
  "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/" -print_final_stats=1 "$work" "$corpus" 2>&1 | tail -n 12
done
