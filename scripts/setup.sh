#!/usr/bin/env bash
# Installs what building, testing and playing Numora need, when it is missing.
# Safe to run again: it installs nothing that is already there.
set -euo pipefail

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

packages=(
  build-essential cmake pkg-config ccache
  qt6-base-dev qt6-multimedia-dev qt6-qpa-plugins qt6-translations-l10n libgl-dev
  qt6-httpserver-dev qt6-websockets-dev python3-fonttools python3-brotli
  libgtest-dev libbenchmark-dev
  fonts-noto-cjk
  xvfb xauth xdotool x11-apps x11-utils imagemagick openbox strace
  chromium chromium-driver python3-selenium
  dpkg-dev file librsvg2-bin lintian desktop-file-utils
  locales
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A comma-decimal locale, so the tests can show numbers never take the locale's comma.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
