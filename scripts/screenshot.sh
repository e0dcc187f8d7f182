#!/usr/bin/env bash
# Starts the built standalone program on a virtual display, captures its window and writes
# docs/editor.png (the README's picture). Needs a build (scripts/build.sh) and the packages
# xvfb and x11-apps (xwd).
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
mkdir -p "$work/home/.config" "$(dirname "$output")"

# The wrapper's settings: window in the top-left corner, away from the pointer that the virtual
# display keeps in its centre (no tooltip), and input not muted (no notice bar over the editor).
cat > "$work/home/.config/Tavrin Plessa.settings" <<'SETTINGS'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="windowX" val="0"/>
  <VALUE name="windowY" val="0"/>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
SETTINGS

# The program runs on a black root window; after it has drawn, the whole screen is dumped and
# cropped to the window. HOME in the scratch folder keeps the user's standalone settings out.
HOME="$work/home" xvfb-run -a -s "-screen 0 1280x1024x24 -br" sh -c '
    "$1" & pid=$!
    sleep 3
    xwd -root -silent -out "$2"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
' sh "$program" "$work/screen.xwd"

python3 scripts/xwd_to_png.py "$work/screen.xwd" "$output"
