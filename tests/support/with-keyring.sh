#!/bin/sh
# Runs a command inside its own D-Bus session with an unlocked, throw-away desktop keyring.
# Usage: dbus-run-session -- with-keyring.sh COMMAND...
set -e
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home"
printf 'keyring-password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
VANTLE_SECRET_SERVICE_TEST=1 "$@"
