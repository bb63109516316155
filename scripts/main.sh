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
# The demo account is "demo" with the fixed password "movari-demo". It is a
# local demo on 127.0.0.1 only, so the password is given on the command line
# and documented here; real accounts take --password-env or --password-file.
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

if [ "$check" != "1" ]; then
  data=${VX_LOCALSERVICE_DATA:-$root/build/localservice-data}
  echo "Starting the local Movari service (data in $data)."
  echo "Demo account: $demo_user, password $demo_password (a fixed local demo value)."
  exec "$service" --data-dir "$data" --account "$demo_user:$demo_password"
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
"$service" --data-dir "$work/data" --http-port 0 --https-port 0 \
  --account "$demo_user:$demo_password" >"$log" 2>&1 &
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
cat "$log"
grant=$(curl -sS --max-time 10 "$url/oauth/access_token" \
  --data-urlencode client_id=demo-client --data-urlencode client_secret=demo-secret \
  --data-urlencode site=ALL --data-urlencode grant_type=password \
  --data-urlencode "username=$demo_user" --data-urlencode "password=$demo_password")
token=$(printf '%s' "$grant" | sed -n 's/.*"access_token":"\([0-9a-f]*\)".*/\1/p')
if [ -z "$token" ]; then
  echo "Check failed: the demo sign-in was refused: $grant" >&2
  exit 1
fi
headers=$(curl -sS --max-time 10 -D - -o "$work/summary.json" "$url/clouddrive" \
  -H "t: 1600" -H "ct: 4" -H "accessToken: $token" -X POST --data "")
if printf '%s' "$headers" | grep -qi '^e:' || ! grep -q '"msg"' "$work/summary.json"; then
  echo "Check failed: the account summary was refused." >&2
  exit 1
fi
echo "Check passed: the demo account signed in at $url and read its summary."
