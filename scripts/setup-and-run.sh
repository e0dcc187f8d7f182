#!/usr/bin/env bash
# On a fresh Debian 12 machine: installs the dependencies, builds, and starts the
# standalone program when it has been built.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh

standalone="build/processor/TavrinPlessa_artefacts/Release/Standalone/Tavrin Plessa"
if [ -x "$standalone" ]; then
    exec "$standalone"
else
    echo "Built. Run the tests with: ctest --test-dir build --output-on-failure -j$(nproc)"
fi
