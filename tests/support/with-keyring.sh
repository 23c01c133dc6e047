#!/bin/sh
# Runs a command inside its own D-Bus session with an unlocked, throw-away desktop keyring.
# Usage: dbus-run-session -- with-keyring.sh COMMAND...
set -e
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home"
printf 'keyring-password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
# The daemon answers before it owns its bus name; wait (bounded) until the secret service is there.
for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q 'boolean true'; then
        break
    fi
    sleep 0.1
done
VANTLE_SECRET_SERVICE_TEST=1 "$@"
