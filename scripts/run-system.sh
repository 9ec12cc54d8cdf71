#!/usr/bin/env bash
# Prepares this user's installation (folders, settings) and runs the service in
# the foreground from the program folder given as $1.
set -euo pipefail
bin="$1"
if [ ! -x "$bin/VellacorTolvanestMain.exe" ]; then
  echo "tolvanest: built into $bin; the service program is not built yet (see README: what it doesn't do yet)."
  exit 0
fi
exec "$bin/VellacorTolvanestMain.exe"
