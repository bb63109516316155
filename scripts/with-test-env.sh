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
  # The session bus starts a missing service on demand in its own
  # environment: it gets the test home (never the machine user's keyrings),
  # and a Secret Service started there unlocks the test keyring as the one
  # started below does, so a keyring daemon that goes away mid-run comes
  # back with the same items instead of waiting for an unlock answer no one
  # gives.
  mkdir -p "$VX_TEST_HOME/.local/share/dbus-1/services" "$VX_TEST_HOME/run"
  chmod 700 "$VX_TEST_HOME/run"
  printf '%s\n' '#!/bin/sh' \
    "printf 'pw\\n' | exec /usr/bin/gnome-keyring-daemon --foreground --unlock --components=secrets" \
    >"$VX_TEST_HOME/secret-service.sh"
  printf '%s\n' '[D-BUS Service]' 'Name=org.freedesktop.secrets' \
    "Exec=/bin/sh $VX_TEST_HOME/secret-service.sh" \
    >"$VX_TEST_HOME/.local/share/dbus-1/services/org.freedesktop.secrets.service"
  status=0
  HOME=$VX_TEST_HOME XDG_DATA_HOME=$VX_TEST_HOME/.local/share XDG_RUNTIME_DIR=$VX_TEST_HOME/run \
    xvfb-run -a -s "-screen 0 1280x720x24 -noreset" dbus-run-session -- "$0" "$@" || status=$?
  exit $status
fi
export HOME=$VX_TEST_HOME
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_RUNTIME_DIR=$HOME/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'pw\n' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
# The daemon takes its bus name just after it answered: a test asking
# before that would have the bus start a second one.
for _ in $(seq 1 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets >/dev/null 2>&1 && break
  sleep 0.1
done
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
"$@"
