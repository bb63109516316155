#!/usr/bin/env bash
# Installs the dependencies, builds the whole tree in release mode and runs
# the main job: the local Movari service with a demo account, in the foreground
# until Ctrl-C.
#
#   bash scripts/main.sh            start and keep running (Ctrl-C stops it)
#   bash scripts/main.sh --check    start on free ports, sign the demo account in
#                                   once, ask for its summary, stop; exit 0 when
#                                   both answers are right (also VX_MAIN_CHECK=1)
#
# The demo account is "demo" with the fixed password "movari-demo", a local
# demo value documented here. Still, no password, client secret or token is
# ever put on a command line (any local user reads those in ps): the service
# reads the password from a file, and curl reads the secrets of the check
# from files (mode 0600, in a private folder removed on exit). Tokens are
# never printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
check=${VX_MAIN_CHECK:-0}
for arg in "$@"; do
  case "$arg" in
    --check) check=1 ;;
    *) echo "usage: $0 [--check]" >&2; exit 2 ;;
  esac
done

"$root/scripts/install-deps.sh"
build=${VX_MAIN_BUILD_DIR:-$root/build/release}
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=OFF -DVX_BUILD_BENCH=OFF
echo "VexaDrive and movari-localservice built in $build."

service=$build/localservice/movari-localservice
demo_user=demo
demo_password=movari-demo

# Files written from here on are private to the user.
umask 077

if [ "$check" != "1" ]; then
  data=${VX_LOCALSERVICE_DATA:-$root/build/localservice-data}
  mkdir -p "$data"
  # The password goes to the service through a file in its private data
  # folder, not through its command line.
  printf '%s\n' "$demo_password" >"$data/demo-password"
  echo "Starting the local Movari service (data in $data)."
  echo "Demo account: $demo_user, password $demo_password (a fixed local demo value)."
  exec "$service" --data-dir "$data" --account "$demo_user" --password-file "$data/demo-password"
fi

# --check: free ports, a throw-away data dir, one sign-in and one command.
work=$(mktemp -d)
log=$work/service.log
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# Secrets for the service and for curl, one per file (no trailing newline
# where curl reads the whole file as a value).
printf '%s\n' "$demo_password" >"$work/password-line"
printf '%s' "$demo_password" >"$work/password"
printf '%s' "demo-secret" >"$work/client-secret"
"$service" --data-dir "$work/data" --http-port 0 --https-port 0 \
  --account "$demo_user" --password-file "$work/password-line" >"$log" 2>&1 &
pid=$!
url=""
for _ in $(seq 1 100); do
  url=$(sed -n 's/^  export MOVARI_SERVICE_URL=//p' "$log")
  [ -n "$url" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "The local service did not start:" >&2
  cat "$log" >&2
  exit 1
fi
# The service's banner, without its admin token.
grep -v -i 'token' "$log" || true
# name@file: curl reads the value from the file and URL-encodes it.
curl -sS --max-time 10 -o "$work/grant.json" "$url/oauth/access_token" \
  --data-urlencode client_id=demo-client --data-urlencode "client_secret@$work/client-secret" \
  --data-urlencode site=ALL --data-urlencode grant_type=password \
  --data-urlencode "username=$demo_user" --data-urlencode "password@$work/password"
# The token goes from the reply straight into a header file for the next
# call; it never passes through a command line or the terminal.
sed -n 's/.*"access_token":"\([0-9a-f]*\)".*/accessToken: \1/p' "$work/grant.json" \
  >"$work/token-header"
if [ ! -s "$work/token-header" ]; then
  # The reply of a refused sign-in carries no token; show only its error.
  reason=$(grep -o '"error"[^,}]*' "$work/grant.json" || echo "no readable reply")
  echo "Check failed: the demo sign-in was refused ($reason)." >&2
  exit 1
fi
headers=$(curl -sS --max-time 10 -D - -o "$work/summary.json" "$url/clouddrive" \
  -H "t: 1600" -H "ct: 4" -H "@$work/token-header" -X POST --data "")
if printf '%s' "$headers" | grep -qi '^e:' || ! grep -q '"msg"' "$work/summary.json"; then
  echo "Check failed: the account summary was refused." >&2
  exit 1
fi
echo "Check passed: the demo account signed in at $url and read its summary."
