#!/usr/bin/env bash
# Installs what is missing, builds, assembles the distribution tree and starts
# the launcher from it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
dist="$PWD/${NUMORA_BUILD_DIR:-build}/dist"
cd "$dist"
for program in ./NumoraLauncher ./bin/numora_s; do
  if [ -x "$program" ]; then
    echo "Starting $program from $dist"
    exec "$program"
  fi
done
echo "The distribution tree is ready in $dist; no program has been built yet."
