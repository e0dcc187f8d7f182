#!/usr/bin/env bash
# What the open editor costs, in percent of one core: the CPU time (user and system, read from
# /proc/<pid>/stat and /proc/<pid>/task/*/stat, not wall time) over SECONDS (default 20), each
# program on a virtual display of its own (xvfb-run):
#  1. the standalone program, idle: its window open, no audio device, nothing playing;
#  2. tavrin_editor_load: the editor open while a voice-like signal plays through the processor
#     in real time on a thread of its own ("audio"); the editor's cost is the process's less that
#     thread's.
# A benchmark, not a test: the machine's load shows in the figures, so run it when the machine is
# quiet (it prints the load average) and repeat. Needs a build (scripts/build.sh) and xvfb.
#
#   scripts/editor-cost.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-20}"
settle=4
standalone="$(find build -type f -name "Tavrin Plessa" -perm -u+x -path "*Standalone*" | head -n 1)"
load_program=build/bench/tavrin_editor_load
if [ -z "$standalone" ] || [ ! -x "$load_program" ]; then
    echo "no standalone program or build/bench/tavrin_editor_load: run scripts/build.sh first" >&2
    exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
. scripts/standalone-home.sh
make_standalone_home "$work/home"

# Starts a program on its own virtual display, lets it settle, and prints the clock ticks its
# process, its main (message) thread and its thread named "audio" used over the measured seconds.
measure() {
    HOME="$work/home" xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
        # utime + stime of a stat file; the name in parentheses may hold spaces.
        ticks() { sed "s/^.*) //" "$1" 2>/dev/null | awk "{ print \$12 + \$13 }"; }
        audio_ticks() {
            for task in /proc/$1/task/*; do
                if [ "$(cat "$task/comm" 2>/dev/null)" = audio ]; then ticks "$task/stat"; return; fi
            done
            echo 0
        }
        "$1" & pid=$!
        sleep "$2"
        p0=$(ticks /proc/$pid/stat); m0=$(ticks /proc/$pid/task/$pid/stat); a0=$(audio_ticks $pid)
        sleep "$3"
        p1=$(ticks /proc/$pid/stat); m1=$(ticks /proc/$pid/task/$pid/stat); a1=$(audio_ticks $pid)
        kill $pid
        wait $pid 2>/dev/null || true
        echo $((p1 - p0)) $((m1 - m0)) $((a1 - a0))
    ' sh "$1" "$settle" "$seconds"
}

percent() { awk -v t="$1" -v hz="$(getconf CLK_TCK)" -v s="$seconds" 'BEGIN { printf "%.2f", 100 * t / hz / s }'; }

echo "load average before: $(cut -d " " -f 1-3 /proc/loadavg) ($(nproc) cores)"

read -r process main _ < <(measure "$standalone")
echo "standalone, idle:              $(percent "$process") % of a core (message thread $(percent "$main") %) over $seconds s"

read -r process main audio < <(measure "$load_program")
echo "editor with audio playing:     $(percent $((process - audio))) % of a core (message thread $(percent "$main") %), audio thread $(percent "$audio") %, over $seconds s"

echo "load average after:  $(cut -d " " -f 1-3 /proc/loadavg)"
