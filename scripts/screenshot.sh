#!/usr/bin/env bash
# Starts the built standalone program on a virtual display, captures its window and writes
# docs/editor.png (the README's picture). Needs a build (scripts/build.sh) and the packages
# xvfb and x11-apps (xwd); with xdotool it also opens the key and scale card and the About page
# and writes tuning.png and about.png beside OUTPUT.
#
#   scripts/screenshot.sh [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."

output="${1:-docs/editor.png}"
program="$(find build -type f -name "Tavrin Plessa" -perm -u+x -path "*Standalone*" | head -n 1)"
if [ -z "$program" ]; then
    echo "no standalone program under build/: run scripts/build.sh first" >&2
    exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$(dirname "$output")"
. scripts/standalone-home.sh
make_standalone_home "$work/home"

# The program runs on a black root window; after it has drawn, the whole screen is dumped and
# cropped to the window.
HOME="$work/home" xvfb-run -a -s "-screen 0 1280x1024x24 -br" sh -c '
    "$1" & pid=$!
    sleep 3
    xwd -root -silent -out "$2"
    # The panels, by clicks at screen points: the editor sits 1 px right of the window edge and
    # below its 26 px title bar. A right-click on TUNE (editor 279, 211) opens the key and scale
    # card; a click outside the card closes it; the brand button (editor 100, 26) opens About.
    if command -v xdotool >/dev/null 2>&1; then
        xdotool mousemove 280 238 click 3 && sleep 1
        xwd -root -silent -out "$3"
        xdotool mousemove 21 47 click 1 && sleep 0.5
        xdotool mousemove 101 53 click 1 && sleep 1
        xwd -root -silent -out "$4"
    fi
    kill "$pid"
    wait "$pid" 2>/dev/null || true
' sh "$program" "$work/screen.xwd" "$work/tuning.xwd" "$work/about.xwd"

python3 scripts/xwd_to_png.py "$work/screen.xwd" "$output"
for panel in tuning about; do
    if [ -f "$work/$panel.xwd" ]; then
        python3 scripts/xwd_to_png.py "$work/$panel.xwd" "$(dirname "$output")/$panel.png"
    fi
done
