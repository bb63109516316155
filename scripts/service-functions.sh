# shellcheck shell=bash
# Shell functions for the scripts that run the local Movari service and
# sign in against it (scripts/main.sh, app/tests/reconnect_check.sh).
# Sourced: it defines functions only and sets no shell option.

# Exports the MOVARI_* lines of the service's banner (file $1) without
# evaluating anything it printed.
export_service_env() {
  local name value
  while IFS='=' read -r name value; do
    case "$name" in
      MOVARI_*) [[ "$name" =~ ^MOVARI_[A-Z_]+$ ]] && export "$name=$value" ;;
    esac
  done < <(sed -n 's/^  export //p' "$1")
}

# Waits up to $3 tenths of a second (default 150) until the banner of the
# service (output file $1, pid $2) names its address. When the service ends
# or the time is up, shows its output without any token line and fails.
wait_for_service() {
  local tenths=${3:-150}
  for _ in $(seq 1 "$tenths"); do
    grep -q '^  export MOVARI_SERVICE_URL=' "$1" && return 0
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  echo "The local service did not start:" >&2
  grep -v -i 'token' "$1" >&2 || true
  return 1
}

# Signs user $2 in at $MOVARI_SERVICE_URL with the password grant and
# writes the bearer header for curl ("-H @file") into $1/token-header.
# The password and the client secret are read from $1/password and
# $1/client-secret, so no secret is put on a command line; the token goes
# from the reply into the header file and is never printed. Fails when no
# token came back.
fetch_token_header() {
  local work=$1 user=$2
  curl -sS --max-time 10 -o "$work/grant.json" "$MOVARI_SERVICE_URL/oauth/access_token" \
    --data-urlencode client_id=demo-client --data-urlencode "client_secret@$work/client-secret" \
    --data-urlencode site=ALL --data-urlencode grant_type=password \
    --data-urlencode "username=$user" --data-urlencode "password@$work/password"
  sed -n 's/.*"access_token":"\([0-9a-f]*\)".*/Authorization: Bearer \1/p' "$work/grant.json" \
    >"$work/token-header"
  [ -s "$work/token-header" ]
}
