#!/usr/bin/env bash
# Builds an optimised tree and prints every benchmark figure as "name: value".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${VX_BENCH_BUILD_DIR:-$root/build/bench}
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=OFF -DVX_BUILD_BENCH=ON
for b in "$build"/bench/*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  "$b"
done
