#!/usr/bin/env bash
# Runs a command in the environment the tests expect: a temporary HOME, a
# private D-Bus session with an unlocked gnome-keyring Secret Service, and a
# virtual X display (kept from resetting when its last client leaves, so a
# test connecting at that moment is not refused). Tests that must run without
# a Secret Service unset DBUS_SESSION_BUS_ADDRESS themselves.
set -euo pipefail
if [ "${VX_IN_TEST_ENV:-}" != "1" ]; then
  export VX_IN_TEST_ENV=1
  VX_TEST_HOME=$(mktemp -d /tmp/vx-test-home.XXXXXX)
  export VX_TEST_HOME
  trap 'rm -rf "$VX_TEST_HOME"' EXIT
  status=0
  xvfb-run -a -s "-screen 0 1280x720x24 -noreset" dbus-run-session -- "$0" "$@" || status=$?
  exit $status
fi
export HOME=$VX_TEST_HOME
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_RUNTIME_DIR=$HOME/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'pw\n' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
"$@"
