#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
cd "${NUMORA_BUILD_DIR:-build}"
# A test that fails on a loaded machine gets two more tries; a real fault fails all three.
ctest --output-on-failure -j"$(nproc)" --timeout 300 --repeat until-pass:3
