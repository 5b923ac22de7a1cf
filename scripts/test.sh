#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/test-environment.sh
./scripts/setup.sh
./scripts/build.sh
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
cd "${NUMORA_BUILD_DIR:-build}"
# No test gets a second try: one that needs it has a fault to find.
ctest --output-on-failure -j"$(nproc)" --timeout 300
