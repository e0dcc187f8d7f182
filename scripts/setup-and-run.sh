#!/usr/bin/env bash
# On a fresh Debian 12 machine: installs the dependencies, builds, and starts the
# standalone program when it has been built.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh

artefacts="build/processor/TavrinPlessa_artefacts/Release"
standalone="$artefacts/Standalone/Tavrin Plessa"
if [ -d "$artefacts/VST3/Tavrin Plessa.vst3" ]; then
    echo "VST3 plug-in: $artefacts/VST3/Tavrin Plessa.vst3 (copy it into ~/.vst3 to install it)"
fi
if [ -x "$standalone" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "$standalone"
elif [ -x "$standalone" ]; then
    echo "Standalone program: $standalone (needs a display; none found, so it was not started)"
fi
echo "Run the tests with: ctest --test-dir build --output-on-failure -j$(nproc)"
