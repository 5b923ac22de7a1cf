#!/usr/bin/env bash
# Builds the Debian package and tests it: control fields, contents, lintian,
# and the installed server playing a game from a fresh home in a scratch root.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/test-environment.sh
./scripts/setup.sh
./scripts/build.sh
build_dir=${NUMORA_BUILD_DIR:-build}
cmake --build "$build_dir" --target package
deb=$(ls -t "$build_dir"/numora_*_amd64.deb | head -n 1)
echo "== $deb"
python3 -B packaging/tests/package_test.py --deb "$deb"
