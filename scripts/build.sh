#!/usr/bin/env bash
# Configures and builds Numora into build/, assembling the distribution tree in build/dist.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${NUMORA_BUILD_DIR:-build}
. scripts/compiler-cache.sh
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${compiler_cache[@]}" "$@" > "$build_dir.configure.log" 2>&1 \
  || { cat "$build_dir.configure.log"; exit 1; }
cmake --build "$build_dir" -j"$(nproc)"
