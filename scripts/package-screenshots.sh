#!/usr/bin/env bash
# Pictures of the installed package for docs/screenshots: the help page as
# headless Chromium renders it, and the launcher started from its desktop
# entry with gtk-launch under Xvfb. The package is unpacked into a scratch
# root; nothing is installed on this machine.
#   scripts/package-screenshots.sh [numora_*.deb]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/test-environment.sh
out="$PWD/docs/screenshots"
deb=${1:-$(ls -t "${NUMORA_BUILD_DIR:-build}"/numora_*_amd64.deb | head -n 1)}
deb=$(realpath "$deb")
for p in chromium libgtk-3-bin; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' \
    || { echo "needs the Debian package $p" >&2; exit 1; }
done
scratch=$(mktemp -d /tmp/numora_shots.XXXXXX)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$scratch/root"
usr="$scratch/root/usr"
mkdir -p "$scratch/home"

# The help page, as a browser shows it. Chromium runs as root only without its sandbox.
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
HOME="$scratch/home" chromium --headless "${sandbox[@]}" --disable-gpu --hide-scrollbars \
  --window-size=1200,1600 --screenshot="$out/help.png" "file://$usr/share/numora/index.htm" \
  2> "$scratch/chromium.log" || { cat "$scratch/chromium.log" >&2; exit 1; }
echo "wrote $out/help.png"

# The launcher from the menu: gtk-launch finds numora.desktop among the
# applications and runs its Exec line.
display=:$((90 + RANDOM % 100))
# -noreset: the server would reset when the probe below leaves it, and the
# launcher, connecting during the reset, would find no display.
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp -noreset > "$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do DISPLAY=$display xdotool getdisplaygeometry > /dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY=$display HOME="$scratch/home" XDG_DATA_DIRS="$usr/share" \
  PATH="$usr/games:$PATH" QT_QPA_PLATFORM=xcb
gtk-launch numora > "$scratch/launch.log" 2>&1
window=
for _ in $(seq 200); do
  window=$(xdotool search --name '^Numora$' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the launcher did not open" >&2; cat "$scratch/launch.log" >&2; exit 1; }
# Drawn once it is mapped and has painted.
xdotool search --sync --onlyvisible --name '^Numora$' > /dev/null
sleep 1
import -window "$window" "$out/launcher-menu.png"
echo "wrote $out/launcher-menu.png"
xdotool windowclose "$window" 2>/dev/null || true
ls -la "$HOME/.local/share/numora"
