#!/usr/bin/env bash
# Installs the dependencies, builds a release tree and runs the main job.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${VX_MAIN_BUILD_DIR:-$root/build/release}
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=OFF -DVX_BUILD_BENCH=OFF
echo "VexaDrive built in $build."
