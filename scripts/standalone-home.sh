# Sourced by the scripts that start the standalone program on a virtual display. A scratch HOME
# for it keeps the user's own standalone settings out; its settings put the window at the top
# left, away from the pointer that the virtual display keeps in its centre (no tooltip), with the
# input not muted (no notice bar over the editor).
#
#   make_standalone_home FOLDER    (then run the program with HOME=FOLDER)
make_standalone_home() {
    mkdir -p "$1/.config"
    cat > "$1/.config/Tavrin Plessa.settings" <<'SETTINGS'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="windowX" val="0"/>
  <VALUE name="windowY" val="0"/>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
SETTINGS
}
