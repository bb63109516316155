#!/usr/bin/env bash
# Stores a file on the service side of the main job, as another device of
# the demo account would: VexaDrive then downloads it into the sync folder.
#
#   bash scripts/put-on-service.sh FILE [PATH]
#
# PATH is where it goes in the demo account's storage ("/notes/a.txt";
# default: "/" and the file's name); missing folders are made. The script
# signs in as "demo" with the password the main job keeps in its private
# service folder (VX_LOCALSERVICE_DATA, default build/localservice-data), so
# no password, client secret or token is put on a command line or printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -f "$1" ]; then
  echo "usage: $0 FILE [PATH]" >&2
  exit 2
fi
file=$1
target=${2:-/$(basename "$file")}
[ "${target#/}" != "$target" ] || target=/$target
data=${VX_LOCALSERVICE_DATA:-$root/build/localservice-data}
# shellcheck source=scripts/service-functions.sh
source "$root/scripts/service-functions.sh"
if [ ! -s "$data/service.log" ] || [ ! -s "$data/demo-password" ]; then
  echo "The main job's service is not running here (no $data/service.log):" >&2
  echo "start it with  bash scripts/main.sh" >&2
  exit 1
fi
export_service_env "$data/service.log"

umask 077
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The secrets go from file to file (head and printf are not given them as
# arguments; printf is the shell's own).
head -n 1 "$data/demo-password" | tr -d '\n' >"$work/password"
printf '%s' "demo-secret" >"$work/client-secret"
if ! fetch_token_header "$work" demo; then
  echo "The service refused the demo account's sign-in." >&2
  exit 1
fi
# The path in the address: every byte but the unreserved ones and "/"
# percent-encoded, so any name (spaces, Chinese) arrives as it is.
encoded=""
LC_ALL=C
for ((i = 0; i < ${#target}; i++)); do
  c=${target:i:1}
  case "$c" in
    [A-Za-z0-9._~/-]) encoded+=$c ;;
    *) encoded+=$(printf '%%%02X' "'$c") ;;
  esac
done
status=$(curl -sS --max-time 60 -o "$work/reply" -w '%{http_code}' -H "@$work/token-header" \
  -X PUT --data-binary "@$file" "$MOVARI_SERVICE_URL/plain$encoded")
if [ "$status" != "201" ]; then
  echo "The service refused the file ($status): $(cat "$work/reply")" >&2
  exit 1
fi
echo "Stored $target on the service; VexaDrive downloads it into the sync folder."
