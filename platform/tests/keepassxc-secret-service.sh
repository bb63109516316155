#!/usr/bin/env bash
# Starts KeePassXC as the Secret Service of the current session bus (a
# private test bus: DBUS_SESSION_BUS_ADDRESS) on the current X display, with
# a new database of its own in FOLDER whose group "Secret Service" is
# exposed. Prints "ready" once the name is owned and the default collection
# is open; KeePassXC's process id is in FOLDER/keepassxc.pid and its output
# in FOLDER/keepassxc.log. Ends with 1 (and the log on stderr) otherwise.
# With --lock, locks the database of the KeePassXC running on the current
# bus (as it is after a desktop login) and prints "locked" once it is.
# With --unlock, answers KeePassXC's own "Unlock Database" window (up within
# 30 s) as its user would: types the database password into it, and prints
# "unlocked" once the database reports itself open.
# With --start, starts KeePassXC again on the database an earlier run set
# up in FOLDER (after it was ended), as a password manager starting with
# the desktop; prints "ready" as above.
#
#   keepassxc-secret-service.sh FOLDER
#   keepassxc-secret-service.sh --lock FOLDER
#   keepassxc-secret-service.sh --unlock FOLDER
#   keepassxc-secret-service.sh --start FOLDER
set -euo pipefail
locked() {
  dbus-send --session --print-reply --dest=org.freedesktop.secrets \
    /org/freedesktop/secrets/aliases/default org.freedesktop.DBus.Properties.Get \
    string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null | grep -q "boolean $1"
}
if [ "$1" = --lock ]; then
  dbus-send --session --print-reply --dest=org.keepassxc.KeePassXC.MainWindow /keepassxc \
    org.keepassxc.KeePassXC.MainWindow.lockAllDatabases >/dev/null
  for _ in $(seq 1 100); do
    if locked true; then
      echo locked
      exit 0
    fi
    sleep 0.1
  done
  echo "the database did not lock" >&2
  exit 1
fi
if [ "$1" = --unlock ]; then
  # On a busy machine the window may be up before its password field takes
  # keys, and typed keys can be lost: the answer counts only once the
  # database reports itself unlocked; otherwise the field is cleared and the
  # password typed again.
  for _ in 1 2 3; do
    window=
    for _ in $(seq 1 300); do
      window=$(xdotool search --onlyvisible --name '^Unlock Database' 2>/dev/null | head -1 || true)
      [ -n "$window" ] && break
      locked false && break
      sleep 0.1
    done
    if [ -z "$window" ]; then
      locked false && { echo unlocked; exit 0; }
      echo "no unlock window" >&2
      exit 1
    fi
    xdotool windowfocus --sync "$window" || true
    xdotool key --window "$window" ctrl+a BackSpace
    # The password reaches the window on standard input, never as an argument.
    xdotool type --window "$window" --file - <"$2/password"
    xdotool key --window "$window" Return
    for _ in $(seq 1 100); do
      locked false && { echo unlocked; exit 0; }
      sleep 0.1
    done
  done
  echo "the database did not unlock" >&2
  exit 1
fi
restart=false
if [ "$1" = --start ]; then
  restart=true
  shift
fi
folder=$1
password=test-database-password
mkdir -p "$folder/home" "$folder/config/keepassxc" "$folder/runtime" "$folder/tmp"
chmod 700 "$folder/runtime"
export HOME=$folder/home XDG_CONFIG_HOME=$folder/config XDG_RUNTIME_DIR=$folder/runtime
export XDG_CACHE_HOME=$folder/home/.cache XDG_DATA_HOME=$folder/home/.local/share
# KeePassXC keeps its one-instance lock in the temp folder: one of its own.
export TMPDIR=$folder/tmp
cd "$folder"

if ! $restart; then
printf '%s\n%s\n' "$password" "$password" | keepassxc-cli db-create -q -p -t 100 base.kdbx
printf '%s\n' "$password" | keepassxc-cli mkdir -q base.kdbx "Secret Service"
# Which group the Secret Service sees is kept in the database's own custom
# data, which keepassxc-cli cannot set: it goes in through an XML export.
printf '%s\n' "$password" | keepassxc-cli export -q -f xml base.kdbx >base.xml
b64=$(grep -B1 '<Name>Secret Service</Name>' base.xml | sed -n 's:.*<UUID>\(.*\)</UUID>.*:\1:p')
hex=$(printf '%s' "$b64" | base64 -d | od -An -tx1 | tr -d ' \n')
uuid="{${hex:0:8}-${hex:8:4}-${hex:12:4}-${hex:16:4}-${hex:20:12}}"
sed "s:</Meta>:<CustomData><Item><Key>FDO_SECRETS_EXPOSED_GROUP</Key><Value>$uuid</Value></Item></CustomData></Meta>:" \
  base.xml >exposed.xml
printf '%s\n%s\n' "$password" "$password" | keepassxc-cli import -q -p exposed.xml secrets.kdbx
rm -f base.kdbx base.xml exposed.xml

cat >"$XDG_CONFIG_HOME/keepassxc/keepassxc.ini" <<INI
[General]
ConfigVersion=2
AutoSaveAfterEveryChange=true
[FdoSecrets]
Enabled=true
ShowNotification=false
ConfirmAccessItem=false
ConfirmDeleteItem=false
[GUI]
ShowTrayIcon=false
CheckForUpdates=false
INI
printf '%s' "$password" >password
fi
# On the X display (not off screen): its unlock window is answered there.
QT_QPA_PLATFORM=xcb keepassxc --pw-stdin "$folder/secrets.kdbx" <password >keepassxc.log 2>&1 &
echo $! >keepassxc.pid

fail() {
  echo "$1" >&2
  cat keepassxc.log >&2
  exit 1
}
# Nothing is asked of the service's name before KeePassXC owns it: a call
# to an unowned name may start another keyring from the bus's service files.
owned=false
for _ in $(seq 1 300); do
  kill -0 "$(cat keepassxc.pid)" 2>/dev/null || fail "keepassxc ended"
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true'; then
    owned=true
    break
  fi
  sleep 0.1
done
$owned || fail "keepassxc did not take the Secret Service name"
for _ in $(seq 1 300); do
  if locked false; then
    echo ready
    exit 0
  fi
  sleep 0.1
done
fail "keepassxc's database did not open"
