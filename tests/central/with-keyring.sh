#!/bin/sh
# Runs a command with a real Secret Service: a private session bus
# (dbus-run-session) with gnome-keyring-daemon's secrets component, unlocked,
# its keyring in a temporary home that is removed afterwards.
set -eu
home=$(mktemp -d /tmp/tl2-keyring.XXXXXX)
trap 'rm -rf "$home"' EXIT
HOME=$home XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home dbus-run-session -- sh -c '
  printf "keyring-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' sh "$@"
