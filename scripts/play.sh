#!/usr/bin/env bash
# Installs what is missing, builds, assembles the distribution tree and starts
# the launcher from it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
dist="$PWD/${NUMORA_BUILD_DIR:-build}/dist"
cd "$dist"
# Started from here, the programs look for servers on this machine only, so
# that trying the game out sends nothing onto the network. Players on other
# machines still join by typing this machine's address;
# NUMORA_DISCOVERY=network ./scripts/play.sh searches the network as the
# installed game does.
export NUMORA_DISCOVERY="${NUMORA_DISCOVERY:-loopback}"
echo "Server discovery: NUMORA_DISCOVERY=$NUMORA_DISCOVERY"
for program in ./NumoraLauncher ./bin/numora_s; do
  if [ -x "$program" ]; then
    echo "Starting $program from $dist"
    exec "$program"
  fi
done
echo "The distribution tree is ready in $dist; no program has been built yet."
