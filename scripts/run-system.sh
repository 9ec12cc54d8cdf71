#!/usr/bin/env bash
# Prepares this user's installation (folders, settings) and runs the service in
# the foreground from the program folder given as $1.
set -euo pipefail
bin="$1"

# What an installer would set up: the crash-dump folder "C:\tmp" in the drive
# root and the platform layer's system libraries in the mapped system folder.
drive="${TOLVANEST_DRIVE:-${XDG_DATA_HOME:-$HOME/.local/share}/tolvanest/drive_c}"
windir="${TOLVANEST_WINDIR:-$drive/Windows}"
mkdir -p "$drive" && chmod 0700 "$drive"
mkdir -p -m 0700 "$drive/tmp"
mkdir -p "$windir/System32"
install -m 0755 "$bin/../system32/"*.dll "$windir/System32/"
if [ ! -x "$bin/VellacorTolvanestMain.exe" ]; then
  echo "tolvanest: built into $bin; the service program is not built yet (see README: what it doesn't do yet)."
  exit 0
fi
exec "$bin/VellacorTolvanestMain.exe"
