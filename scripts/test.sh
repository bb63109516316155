#!/usr/bin/env bash
# Installs the dependencies, builds once with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test in parallel inside a private
# D-Bus session with an unlocked Secret Service and a virtual X display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${VX_TEST_BUILD_DIR:-$root/build/asan}
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_SANITIZE=ON -DVX_BUILD_BENCH=ON
exec "$root/scripts/with-test-env.sh" ctest --test-dir "$build" -j"$(nproc)" --output-on-failure "$@"
