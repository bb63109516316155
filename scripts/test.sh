#!/usr/bin/env bash
# Installs the dependencies, builds once with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test in parallel inside a private
# D-Bus session with an unlocked Secret Service and a virtual X display.
#
# Most tests spend their time waiting for a timer or a peer, so more run at
# once than there are cores: VX_TEST_SLOTS_PER_CORE (default 3) per core,
# while a test that keeps a core busy takes that many slots (see
# vx_discover_tests in cmake/VexaDrive.cmake). VX_TEST_JOBS sets the number
# of tests at once instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${VX_TEST_BUILD_DIR:-$root/build/asan}
# A first build in a fresh tree (as on a fresh CI machine, whose compiler
# cache is empty) would only double every object on disk in the cache, and
# the build needs that disk; later runs in the same tree are incremental
# anyway. VX_TEST_CCACHE=1 keeps the cache on.
if [ ! -d "$build" ] && [ "${VX_TEST_CCACHE:-0}" != 1 ]; then
  export CCACHE_DISABLE=1
fi
echo "disk before the build: $(df -h --output=avail "$root" | tail -1) free"
slots=${VX_TEST_SLOTS_PER_CORE:-3}
jobs=${VX_TEST_JOBS:-$((slots * $(nproc)))}
# No test runs a benchmark program, so they are left out of this build:
# scripts/bench.sh builds them, optimised, in a tree of its own.
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_SANITIZE=ON -DVX_BUILD_BENCH=OFF \
  -DVX_TEST_SLOTS_PER_CORE="$slots"
echo "disk after the build: $(df -h --output=avail "$root" | tail -1) free, build tree $(du -sh "$build" | cut -f1)"
exec "$root/scripts/with-test-env.sh" ctest --test-dir "$build" -j"$jobs" --output-on-failure "$@"
