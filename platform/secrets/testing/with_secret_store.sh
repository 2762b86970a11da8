#!/bin/sh
# Runs a command on a private session bus that has a secret store of its own, unlocked, whose
# files lie in a scratch folder: the user's own keyring and bus are never touched. Exits 77 (a
# skipped test) when the bus or the store program is not installed.
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
    echo "no session bus or secret store program installed: skipped" >&2
    exit 77
fi
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT INT TERM
mkdir -m 700 "$dir/run" "$dir/data"
export HOME="$dir" XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/run" KV_TEST_SECRET_STORE=1
unset DBUS_SESSION_BUS_ADDRESS
# An empty unlock password makes the store ask on screen; any other one creates and opens it.
dbus-run-session -- sh -c 'printf "%s" scratch | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
exec "$@"' sh "$@"
status=$?
exit $status
