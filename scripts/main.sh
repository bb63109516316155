#!/usr/bin/env bash
# Installs the dependencies, builds the whole tree in release mode and runs
# the main job: the local Movari service with a demo account, and the
# VexaDrive tray application signed in against it.
#
#   bash scripts/main.sh            start the service and the application; the
#                                   application shows its tray item and a sign-in
#                                   window. The service (and a session bus the
#                                   script started) keeps running while the
#                                   application restarts itself (log out, signing
#                                   in again); Ctrl-C or its "退出" menu item ends
#                                   both
#   bash scripts/main.sh --check    headless: start the service on free ports and
#                                   the application offscreen in a private D-Bus
#                                   session; the application signs the demo account
#                                   in through its own sign-in path and syncs one
#                                   file each way; exit 0 only when both arrived
#                                   (also VX_MAIN_CHECK=1)
#   bash scripts/main.sh --check-restart
#                                   the check, then the sync folder is removed: the
#                                   application logs out through its own
#                                   "sign in again" path and restarts, the relaunched
#                                   instance signs in again and syncs one more file
#                                   each way, with the same service process alive
#                                   throughout
#
# VX_MAIN_BUILD_DIR names another build tree (default build/release);
# VX_MAIN_SKIP_BUILD=1 uses it as it is, without installing or building.
#
# The demo account is "demo" with the fixed password "movari-demo", a local
# demo value documented here. Still, no password, client secret or token is
# ever put on a command line (any local user reads those in ps): the service
# and the application read the password from files, and curl reads the
# secrets of the check from files (mode 0600, in a private folder removed on
# exit). Tokens are never printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
check=${VX_MAIN_CHECK:-0}
restart_check=0
session=0
for arg in "$@"; do
  case "$arg" in
    --check) check=1 ;;
    --check-restart) check=1; restart_check=1 ;;
    --check-session) session=1 ;;  # internal: the check inside its D-Bus session
    *) echo "usage: $0 [--check | --check-restart]" >&2; exit 2 ;;
  esac
done

build=${VX_MAIN_BUILD_DIR:-$root/build/release}
service=$build/localservice/movari-localservice
app=$build/app/VexaDrive
demo_user=demo
demo_password=movari-demo

# Files this script writes (passwords, tokens, logs) are private to the
# user; the application gets the user's own umask back, so the files and
# folders it syncs get the modes the user's other programs give theirs. The
# check's inner run is started under the private umask and learns the
# user's from the outer one.
user_umask=${VX_MAIN_USER_UMASK:-$(umask)}
export VX_MAIN_USER_UMASK=$user_umask
umask 077

# export_service_env, wait_for_service, fetch_token_header
source "$root/scripts/service-functions.sh"

# Every process of this job that runs the application or is about to: the
# application marks nothing itself, but its restarts go through a helper
# that inherits the environment, so a process whose environment carries
# this job's VX_MAIN_JOB_ID and whose arguments name the program is either
# an instance or a pending relaunch of it. Reads /proc only (no process
# whose arguments name the program is started for the look-up).
job_processes() {
  local prog=$1 f pid arg found
  local -a args envs
  for f in /proc/[0-9]*; do
    pid=${f#/proc/}
    [ "$pid" = "$$" ] && continue
    { mapfile -d '' args <"$f/cmdline"; } 2>/dev/null || continue
    found=0
    for arg in "${args[@]}"; do [ "$arg" = "$prog" ] && { found=1; break; }; done
    [ "$found" = "1" ] || continue
    { mapfile -d '' envs <"$f/environ"; } 2>/dev/null || continue
    for arg in "${envs[@]}"; do
      [ "$arg" = "VX_MAIN_JOB_ID=$VX_MAIN_JOB_ID" ] && { echo "$pid"; break; }
    done
  done
  # The loops' status is that of their last test: when the last process
  # looked at runs the same program for someone else, it is false, and the
  # callers run under set -e.
  return 0
}

# Waits until no instance of the application runs and no restart of it is
# pending (a restart's helper waits 3 s before it starts the new instance).
wait_for_application_end() {
  while [ -n "$(job_processes "$app")" ]; do sleep 0.5; done
}

# Asks every instance (and pending restart) to end, then waits for them.
stop_application() {
  local pids
  pids=$(job_processes "$app")
  [ -n "$pids" ] || return 0
  # shellcheck disable=SC2086
  kill -TERM $pids 2>/dev/null || true
  for _ in $(seq 1 100); do
    [ -n "$(job_processes "$app")" ] || return 0
    sleep 0.1
  done
  pids=$(job_processes "$app")
  # shellcheck disable=SC2086
  [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
}

# Runs the application until it ends for good: its restarts (log out,
# signing in again, a database recovery) start a new instance that this
# waits for too. Only then may the job stop the service and the bus.
run_application_job() {
  (
    umask "$user_umask"
    exec "$app"
  ) &
  wait $! || true
  wait_for_application_end
}

if [ "$session" = "1" ]; then
  # ---- the check, inside its private D-Bus session ----
  work=$VX_CHECK_WORK
  export_service_env "$work/service.log"
  export QT_QPA_PLATFORM=offscreen
  export VX_SIGNIN_ACCOUNT=$demo_user VX_SIGNIN_PASSWORD_FILE=$work/password-line
  export VX_SIGNIN_ROOT=$work/VexaDrive
  sync_root=$VX_SIGNIN_ROOT
  # The application runs as in the main job, which stops the service once
  # the application has ended.
  (
    run_application_job
    kill "$VX_CHECK_SERVICE_PID" 2>/dev/null || true
  ) >"$work/app.log" 2>&1 &
  job_pid=$!
  trap 'stop_application; wait "$job_pid" 2>/dev/null || true' EXIT
  # The first instance.
  app_pid=""
  for _ in $(seq 1 100); do
    app_pid=$(job_processes "$app" | head -n 1)
    [ -n "$app_pid" ] && break
    sleep 0.1
  done
  if [ -z "$app_pid" ]; then
    echo "Check failed: VexaDrive did not start:" >&2
    tail -20 "$work/app.log" >&2
    exit 1
  fi
  # Waits until the log holds $1 lines saying the demo account signed in
  # and the sync folder is set up.
  wait_for_sign_in() {
    for _ in $(seq 1 900); do
      if [ "$(grep -c '^headless sign-in: signed in' "$work/app.log")" -ge "$1" ] &&
          [ -d "$sync_root/.movari.cache" ]; then
        return 0
      fi
      kill -0 "$app_pid" 2>/dev/null || [ -n "$(job_processes "$app")" ] || break
      sleep 0.1
    done
    echo "Check failed: VexaDrive did not sign the demo account in:" >&2
    tail -20 "$work/app.log" >&2
    return 1
  }
  wait_for_sign_in 1 || exit 1
  echo "VexaDrive signed the demo account in and syncs $sync_root."
  # A token of the check's own for the service's plain file path; it goes
  # from the reply into a header file, never onto a command line.
  if ! fetch_token_header "$work" "$demo_user"; then
    echo "Check failed: the check's own sign-in was refused." >&2
    exit 1
  fi
  # Writes one file into the sync folder and another onto the service
  # (names ending in $1) and waits until each has arrived on the other side.
  sync_each_way() {
    local up_name="from-this-computer$1.txt" down_name="from-the-service$1.txt"
    local up_text down_text up=0 down=0
    up_text="made on this computer $(date +%s%N)"
    down_text="made on the service $(date +%s%N)"
    printf '%s' "$up_text" >"$sync_root/$up_name"
    printf '%s' "$down_text" >"$work/down.txt"
    curl -sS --max-time 10 -o /dev/null -H "@$work/token-header" -X PUT \
      --data-binary "@$work/down.txt" "$MOVARI_SERVICE_URL/plain/$down_name"
    for _ in $(seq 1 120); do
      if [ "$up" = "0" ] && curl -sS --max-time 5 -o "$work/up.txt" -H "@$work/token-header" \
          "$MOVARI_SERVICE_URL/plain/$up_name" 2>/dev/null &&
          [ "$(cat "$work/up.txt")" = "$up_text" ]; then
        up=1; echo "The local file arrived on the service."
      fi
      if [ "$down" = "0" ] && [ -f "$sync_root/$down_name" ] &&
          [ "$(cat "$sync_root/$down_name")" = "$down_text" ]; then
        down=1; echo "The service's file arrived in the local folder."
        local want have
        want=$(printf '%o' $((0666 & ~8#$user_umask)))
        have=$(stat -c %a "$sync_root/$down_name")
        if [ "$have" != "$want" ]; then
          echo "Check failed: the downloaded file has mode $have; the umask $user_umask gives $want." >&2
          return 1
        fi
      fi
      [ "$up" = "1" ] && [ "$down" = "1" ] && return 0
      kill -0 "$app_pid" 2>/dev/null || [ -n "$(job_processes "$app")" ] || break
      sleep 1
    done
    echo "Check failed: upload arrived: $up, download arrived: $down. Last lines of VexaDrive:" >&2
    tail -20 "$work/app.log" >&2
    tail -30 "$HOME/.movari/Logs/"*.log >&2 2>/dev/null || true
    return 1
  }
  sync_each_way "" || exit 1
  if [ "${VX_CHECK_RESTART:-0}" = "1" ]; then
    # The sync folder goes away: the application has nobody to ask, so it
    # takes the "sign in again" path: log out, restart, sign in again.
    rm -rf "$sync_root"
    for _ in $(seq 1 600); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$app_pid" 2>/dev/null; then
      echo "Check failed: VexaDrive did not restart after its sync folder was removed:" >&2
      tail -20 "$work/app.log" >&2
      exit 1
    fi
    echo "VexaDrive logged out and restarts itself."
    if ! kill -0 "$job_pid" 2>/dev/null; then
      echo "Check failed: the job ended with the first instance and stopped the service." >&2
      exit 1
    fi
    wait_for_sign_in 2 || exit 1
    echo "The relaunched VexaDrive signed the demo account in again."
    sync_each_way "-after-restart" || exit 1
    if ! kill -0 "$VX_CHECK_SERVICE_PID" 2>/dev/null; then
      echo "Check failed: the service process did not stay alive." >&2
      exit 1
    fi
    echo "The same service process ($VX_CHECK_SERVICE_PID) served both instances."
  fi
  exit 0
fi

if [ "${VX_MAIN_SKIP_BUILD:-0}" != "1" ]; then
  "$root/scripts/install-deps.sh"
  "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=OFF -DVX_BUILD_BENCH=OFF
  echo "VexaDrive and movari-localservice built in $build."
fi
# Restarts start the program by its resolved path; the job finds its
# instances by that path and by this job's mark in their environment.
app=$(readlink -f "$app")
export VX_MAIN_JOB_ID="main-$$-$(date +%s%N)"

if [ "$check" = "1" ]; then
  # ---- --check: free ports, throw-away folders, a private D-Bus session ----
  work=$(mktemp -d)
  pid=""
  cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
  }
  trap cleanup EXIT
  printf '%s\n' "$demo_password" >"$work/password-line"
  printf '%s' "$demo_password" >"$work/password"
  printf '%s' "demo-secret" >"$work/client-secret"
  "$service" --data-dir "$work/data" --http-port 0 --https-port 0 \
    --account "$demo_user" --password-file "$work/password-line" >"$work/service.log" 2>&1 &
  pid=$!
  wait_for_service "$work/service.log" "$pid"
  # The service's banner, without its admin token.
  grep -v -i 'token' "$work/service.log" || true
  status=0
  # The session bus daemon is chatty on standard error; its lines and the
  # check's own errors are shown only when the check fails.
  # A home of its own, set before the session starts so that whatever the
  # bus starts (a keyring) stays inside it too.
  mkdir -p "$work/home" "$work/run"
  chmod 700 "$work/run"
  VX_CHECK_WORK=$work VX_CHECK_RESTART=$restart_check VX_CHECK_SERVICE_PID=$pid HOME=$work/home XDG_CONFIG_HOME=$work/home/.config \
    XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache \
    XDG_RUNTIME_DIR=$work/run dbus-run-session -- bash "$0" --check-session \
    2>"$work/session.err" || status=$?
  if [ "$status" = "0" ] && [ "$restart_check" = "1" ]; then
    echo "Check passed: VexaDrive synced a file each way, logged out, restarted, signed in again"
    echo "and synced a file each way again, with the same service running throughout."
  elif [ "$status" = "0" ]; then
    echo "Check passed: VexaDrive signed the demo account in and synced a file each way."
  else
    grep -v -e '^dbus-daemon' -e 'gcr-prompter' -e 'Gtk-WARNING' -e 'couldn.t initialize prompt' \
      -e '^$' "$work/session.err" >&2 || true
  fi
  exit "$status"
fi

# ---- the main job: service and application ----
data=${VX_LOCALSERVICE_DATA:-$root/build/localservice-data}
mkdir -p "$data"
# The password goes to the service through a file in its private data
# folder, not through its command line.
printf '%s\n' "$demo_password" >"$data/demo-password"
cast_screen=880100  # the receiving screen of the casting demo (below)
"$service" --data-dir "$data" --account "$demo_user" --password-file "$data/demo-password" \
  --cast-screen "$cast_screen" >"$data/service.log" 2>&1 &
pid=$!
bus_pid=""
receiver_pid=""
# Ends the application (every instance and pending restart), then the
# casting demo's receiver, the service and the session bus this job started.
end_job() {
  trap - EXIT INT TERM
  stop_application
  if [ -n "$receiver_pid" ]; then
    kill "$receiver_pid" 2>/dev/null || true
    wait "$receiver_pid" 2>/dev/null || true
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -n "$bus_pid" ]; then kill "$bus_pid" 2>/dev/null || true; fi
}
trap end_job EXIT
trap 'echo; echo "Stopping VexaDrive and the service."; end_job; exit 130' INT TERM
wait_for_service "$data/service.log" "$pid"
export_service_env "$data/service.log"

# ---- casting demo: a screen to cast to, and a receiver recording the casts ----
# The service knows the screen number $cast_screen. ffmpeg listens where the
# application publishes (MOVARI_STREAMING_URL, any stream path below it) and
# writes every cast it receives to a file of its own under build/cast-demo.
cast_dir=$root/build/cast-demo
cast_url=${MOVARI_STREAMING_URL:-rtsp://127.0.0.1:1935/live/}
if command -v ffmpeg >/dev/null; then
  mkdir -p "$cast_dir"
  (
    ff=""
    trap '[ -n "$ff" ] && kill "$ff" 2>/dev/null; exit 0' TERM
    while true; do
      ffmpeg -nostdin -loglevel error -y -rtsp_flags listen -timeout -1 -i "${cast_url}cast" \
        -c copy "$cast_dir/cast-$(date +%Y%m%d-%H%M%S).mkv" >>"$cast_dir/receiver.log" 2>&1 &
      ff=$!
      wait "$ff" || sleep 1
    done
  ) &
  receiver_pid=$!
  echo "Casting demo: choose the casting item of the tray menu (or press its hot key),"
  echo "type the screen number $cast_screen and press Return; end the cast from the close tab"
  echo "at the right edge of the screen. Each cast is recorded to $cast_dir/cast-*.mkv:"
  echo "play it with  ffplay $cast_dir/cast-<time>.mkv"
else
  echo "Casting demo: ffmpeg is missing, so no receiver records casts (screen $cast_screen)."
fi
echo "The local Movari service runs at $MOVARI_SERVICE_URL (data in $data)."
echo "Demo account: $demo_user, password $demo_password (a fixed local demo value)."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "There is no display, so VexaDrive cannot show itself here. Run it on a"
  echo "virtual display instead:  xvfb-run -a bash scripts/main.sh"
  echo "or check it headless:     bash scripts/main.sh --check"
  echo "The service keeps running until Ctrl-C."
  wait "$pid"
  exit 0
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  # No session bus (a bare X server such as xvfb-run's): one of the job's
  # own, kept across the application's restarts, so that a second start, the
  # file-manager commands and the notifications find the running instance.
  bus_info=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  DBUS_SESSION_BUS_ADDRESS=$(printf '%s\n' "$bus_info" | sed -n 1p)
  bus_pid=$(printf '%s\n' "$bus_info" | sed -n 2p)
  export DBUS_SESSION_BUS_ADDRESS
  echo "There was no session bus, so the job started its own. The keyring it starts may ask"
  echo "for a password to keep VexaDrive's sign-in; if it is cancelled, VexaDrive keeps the"
  echo "sign-in in memory only (never in a file) and asks again at its next start."
  echo "To run VexaDrive --command from another terminal, first give it this bus:"
  echo "  export DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS'"
fi
echo "Starting VexaDrive: sign in with the demo account in its wizard; the sync folder"
echo "it proposes is ~/VexaDrive. Quit it from its tray menu (or, without a tray, its"
echo "window's menu) or with Ctrl-C; the service runs on while VexaDrive restarts itself."
# The first instance is this job's child; restarts are found by their mark.
run_application_job
echo "VexaDrive has ended; stopping the service."
