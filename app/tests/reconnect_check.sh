#!/usr/bin/env bash
# VexaDrive comes back by itself after the service, or the proxy it reaches
# the service through, went away and came back.
#
#   reconnect_check.sh APP SERVICE direct   the service process is stopped and
#                                            started again on the same port and data
#   reconnect_check.sh APP SERVICE proxy    the application goes through a
#                                            tinyproxy that is stopped and started
#                                            again on the same port
#
# In proxy mode the proxy is named only in the environment and the account is
# new to the application: its requests after the sign-in must pass the proxy
# (a new account follows the system's proxy settings). At the end the user
# chooses "不使用代理": with the environment's proxy gone, a file still
# reaches the service directly.
#
# The application runs offscreen in a D-Bus session and a home of its own and
# signs the demo account in through its headless sign-in. A file written into
# the sync folder during the outage must be on the service within 30 s of the
# return, and a file put on the service afterwards must arrive in the folder.
# No password or token is put on a command line.
set -euo pipefail
app=$1
service=$2
mode=$3
session=${4:-}
demo_user=demo
umask 077

# export_service_env, wait_for_service, fetch_token_header
source "$(cd "$(dirname "$0")/../.." && pwd)/scripts/service-functions.sh"

# Waits (up to $3 tenths of a second) for the command "$@:4" to succeed.
wait_for() {
  local what=$1 pid=$2 tenths=$3
  shift 3
  for _ in $(seq 1 "$tenths"); do
    "$@" && return 0
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "Timed out waiting for: $what" >&2
  return 1
}

accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

start_service() {  # $1: port (0 = any), $2: log file
  : >"$2"
  "$service" --data-dir "$work/data" --http-port "$1" --no-https \
    --account "$demo_user" --password-file "$work/password-line" >"$2" 2>&1 &
  service_pid=$!
  wait_for_service "$2" "$service_pid" 300
}

stop_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

start_proxy() {
  local conf=$work/tinyproxy.conf
  {
    echo "Port $proxy_port"
    echo "Listen 127.0.0.1"
    echo "Timeout 120"
    echo "MaxClients 40"
    echo "Allow 127.0.0.1"
    # One "Request (...)" line per request it passes on, on its output.
    echo "LogLevel Connect"
    if [ "$(id -u)" = "0" ]; then echo "User nobody"; echo "Group nogroup"; fi
  } >"$conf"
  chmod 644 "$conf"
  tinyproxy -d -c "$conf" >>"$work/proxy.log" 2>&1 &
  proxy_pid=$!
  wait_for "tinyproxy on port $proxy_port" "$proxy_pid" 100 accepts "$proxy_port"
}

token_for_check() { fetch_token_header "$work" "$demo_user"; }

# The service holds file $1 with the text $2 (plain file path, no proxy).
on_service() {
  curl -sS --noproxy '*' --max-time 5 -o "$work/fetched" -H "@$work/token-header" \
    "$MOVARI_SERVICE_URL/plain/$1" 2>/dev/null && [ "$(cat "$work/fetched")" = "$2" ]
}
put_on_service() {
  printf '%s' "$2" >"$work/put-body"
  curl -sS --noproxy '*' --max-time 10 -f -o /dev/null -H "@$work/token-header" -X PUT \
    --data-binary "@$work/put-body" "$MOVARI_SERVICE_URL/plain/$1"
}
in_folder() { [ -f "$sync_root/$1" ] && [ "$(cat "$sync_root/$1")" = "$2" ]; }
signed_in() {
  grep -q '^headless sign-in: signed in' "$work/app.log" && [ -d "$sync_root/.movari.cache" ]
}
probing() { grep -q 'network probe: ' "$HOME/.movari/Logs/"*.log 2>/dev/null; }
proxied_requests() { grep -c 'Request (' "$work/proxy.log" 2>/dev/null || true; }

fail() {
  echo "FAILED: $*" >&2
  echo "---- VexaDrive output" >&2
  tail -30 "$work/app.log" >&2 || true
  echo "---- VexaDrive log" >&2
  tail -60 "$HOME/.movari/Logs/"*.log >&2 2>/dev/null || true
  exit 1
}

if [ "$session" = "--session" ]; then
  # ---- inside the private D-Bus session ----
  work=$VX_CHECK_WORK
  service_pid=$VX_SERVICE_PID
  proxy_pid=${VX_PROXY_PID:-}
  proxy_port=${VX_PROXY_PORT:-}
  export_service_env "$work/service.log"
  # An unlocked Secret Service of the session's own, so the tokens the
  # client refreshes are kept.
  eval "$(printf 'pw\n' | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  export QT_QPA_PLATFORM=offscreen
  export VX_SIGNIN_ACCOUNT=$demo_user VX_SIGNIN_PASSWORD_FILE=$work/password-line
  export VX_SIGNIN_ROOT=$work/VexaDrive
  sync_root=$VX_SIGNIN_ROOT
  app_env=(env)
  if [ "$mode" = "proxy" ]; then
    # The environment's proxy, which the client follows when the user chose
    # the system's proxy settings; nothing is exempt from it.
    app_env=(env "http_proxy=http://127.0.0.1:$proxy_port" "HTTP_PROXY=http://127.0.0.1:$proxy_port"
      no_proxy= NO_PROXY=)
  fi
  "${app_env[@]}" "$app" >"$work/app.log" 2>&1 &
  app_pid=$!
  # The service or proxy started again in here is this shell's to stop.
  trap 'stop_pid "$app_pid"; stop_pid "$proxy_pid"; stop_pid "$service_pid"' EXIT
  wait_for "the sign-in" "$app_pid" 900 signed_in || fail "VexaDrive did not sign in"
  token_for_check || fail "the check's own sign-in was refused"
  passed_at_sign_in=$(proxied_requests)
  stamp=$(date +%s%N)
  wait_for "a first file to sync" "$app_pid" 600 eval \
    'printf "%s" "before $stamp" >"$sync_root/before.txt"; on_service before.txt "before $stamp"' ||
    fail "the first file did not reach the service"
  if [ "$mode" = "proxy" ]; then
    # Nothing was changed in the preferences: the new account's requests
    # follow the environment's proxy after the sign-in too.
    [ "$(proxied_requests)" -gt "$passed_at_sign_in" ] ||
      fail "the new account's requests after the sign-in did not pass the environment's proxy"
    echo "The new account's requests after the sign-in passed the environment's proxy."
  fi

  # ---- the outage ----
  if [ "$mode" = "proxy" ]; then
    stop_pid "$proxy_pid"
  else
    stop_pid "$service_pid"
  fi
  printf '%s' "during $stamp" >"$sync_root/during-outage.txt"
  wait_for "the network probe" "$app_pid" 1200 probing || fail "VexaDrive never noticed the outage"

  # ---- the return ----
  if [ "$mode" = "proxy" ]; then
    start_proxy
  else
    start_service "$VX_SERVICE_PORT" "$work/service-again.log"
    token_for_check || fail "the check's sign-in after the restart was refused"
  fi
  back=$(date +%s)
  wait_for "the outage's file on the service" "$app_pid" 300 on_service during-outage.txt \
    "during $stamp" || fail "the file written during the outage was not on the service 30 s later"
  echo "The file written during the outage reached the service $(($(date +%s) - back)) s after the return."
  put_on_service after.txt "after $stamp" || fail "cannot put a file on the service"
  wait_for "the service's file in the folder" "$app_pid" 300 in_folder after.txt "after $stamp" ||
    fail "the service's file did not arrive"
  echo "The service's file arrived after the return."

  if [ "$mode" = "proxy" ]; then
    # The user chooses "不使用代理" (the preferences store row 0) and the
    # environment's proxy goes away: VexaDrive starts again and a new file
    # reaches the service without any proxy.
    stop_pid "$app_pid"
    python3 -c 'import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("update nd_user_setting_info set proxy_main_type = 0")
db.commit()' "$HOME/.movari/movari.db" || fail "cannot choose no proxy"
    stop_pid "$proxy_pid"
    proxy_pid=""
    "${app_env[@]}" "$app" >>"$work/app.log" 2>&1 &
    app_pid=$!
    wait_for "a file to sync without the proxy" "$app_pid" 600 eval \
      'printf "%s" "direct $stamp" >"$sync_root/direct.txt"; on_service direct.txt "direct $stamp"' ||
      fail "with no proxy chosen, the file did not reach the service directly"
    echo "With no proxy chosen, the file reached the service directly."
  fi
  exit 0
fi

# ---- outside: the service (and proxy), then the session ----
work=$(mktemp -d)
service_pid=""
proxy_pid=""
cleanup() {
  stop_pid "$proxy_pid"
  stop_pid "$service_pid"
  rm -rf "$work"
}
trap cleanup EXIT
printf '%s\n' movari-demo >"$work/password-line"
printf '%s' movari-demo >"$work/password"
printf '%s' demo-secret >"$work/client-secret"
start_service 0 "$work/service.log"
export_service_env "$work/service.log"
service_port=${MOVARI_SERVICE_URL##*:}
service_port=${service_port%%/*}
if [ "$mode" = "proxy" ]; then
  # A port below the range the system hands out to outgoing connections: a
  # port in that range can be taken by one (of any test running meanwhile)
  # without listening, between the look here and the proxy's start or its
  # restart on the same port.
  read -r ephemeral_low _ </proc/sys/net/ipv4/ip_local_port_range || ephemeral_low=32768
  [ "$ephemeral_low" -gt 11000 ] || ephemeral_low=32768
  proxy_port=""
  for _ in $(seq 1 50); do
    p=$((10000 + RANDOM % (ephemeral_low - 10000)))
    if ! accepts "$p"; then proxy_port=$p; break; fi
  done
  [ -n "$proxy_port" ] || fail "no free port for the proxy"
  start_proxy
fi
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run" "$work"
status=0
VX_CHECK_WORK=$work VX_SERVICE_PID=$service_pid VX_SERVICE_PORT=$service_port \
  VX_PROXY_PID=$proxy_pid VX_PROXY_PORT=${proxy_port:-} HOME=$work/home \
  XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
  XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run \
  dbus-run-session -- bash "$0" "$app" "$service" "$mode" --session 2>"$work/session.err" ||
  status=$?
if [ "$status" != "0" ]; then
  grep -v -e '^dbus-daemon' -e '^$' "$work/session.err" >&2 || true
fi
exit "$status"
