#!/usr/bin/env bash
# Prepares this user's installation and runs the system in the foreground
# from the program folder given as $1:
#   - the drive root, "C:\tmp" (crash dumps) and the system libraries in the
#     mapped system folder, as an installer would lay them out;
#   - the data folder "C:\ProgramData\VellacorTolvanestMain" with the TLS
#     credentials (scripts/make-tls-credentials.sh, only when missing);
#   - the stand-in signing component, registered by the build's ComRegistry.ini;
#   - an example allow-list of page origins (AllowedOrigins.txt in the program
#     folder, or $TOLVANEST_ALLOWED_ORIGINS), only when there is none yet.
# It then prints the service's URLs, where the log settings file goes and a
# curl line that opens a session, and runs the tray monitor
# VellacorTolvanestMonitor.exe, which starts the service VellacorTolvanestMain.exe
# and starts it again whenever it ends. Ctrl-C (or SIGTERM) quits the monitor,
# which stops the service first.
set -euo pipefail
bin="$(cd "$1" && pwd)"
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

say() { printf 'tolvanest: %s\n' "$*"; }

# The folders, as the platform layer finds them (README: folders and
# environment variables).
drive="${TOLVANEST_DRIVE:-${XDG_DATA_HOME:-$HOME/.local/share}/tolvanest/drive_c}"
windir="${TOLVANEST_WINDIR:-$drive/Windows}"
programdata="${TOLVANEST_PROGRAMDATA:-$drive/ProgramData}"
if [ -n "${TOLVANEST_TEMP:-}" ]; then
  temp="$TOLVANEST_TEMP"
elif [ -n "${XDG_RUNTIME_DIR:-}" ]; then
  temp="$XDG_RUNTIME_DIR/tolvanest/temp"
else
  temp="/tmp/tolvanest-$(id -u)"
fi
if [ -n "${TOLVANEST_RUNTIME:-}" ]; then
  runtime="$TOLVANEST_RUNTIME"
elif [ -n "${XDG_RUNTIME_DIR:-}" ]; then
  runtime="$XDG_RUNTIME_DIR/tolvanest"
else
  runtime="/tmp/tolvanest-$(id -u)/runtime"
fi
data="$programdata/VellacorTolvanestMain"

# What an installer would set up: the crash-dump folder "C:\tmp" in the drive
# root and the platform layer's system libraries in the mapped system folder.
mkdir -p "$drive" && chmod 0700 "$drive"
mkdir -p -m 0700 "$drive/tmp"
mkdir -p "$windir/System32"
install -m 0755 "$bin/../system32/"*.dll "$windir/System32/"
for program in VellacorTolvanestMain.exe VellacorTolvanestMonitor.exe; do
  if [ ! -x "$bin/$program" ]; then
    say "$program is not built in $bin"
    exit 1
  fi
done

# The data folder (this user's only) and the installation's TLS credentials.
mkdir -p "$programdata"
mkdir -p -m 0700 "$data"
"$top/scripts/make-tls-credentials.sh" "$data"
ca="$data/tls/ca-cert.pem"

# The stand-in component: the build registers it in the program folder.
if [ ! -f "$bin/ComRegistry.ini" ]; then
  say "no ComRegistry.ini in $bin: the stand-in component is not registered (rebuild)"
  exit 1
fi

# The pages that may open sessions.
page_origin="https://localhost:8443"
origins="${TOLVANEST_ALLOWED_ORIGINS:-$bin/AllowedOrigins.txt}"
if [ ! -e "$origins" ]; then
  umask_saved="$(umask)"
  umask 077
  cat >"$origins" <<EOF
# The page origins that may open sessions, one per line: scheme://host[:port].
# '#' starts a comment. A host "*.example.com" allows every subdomain of
# example.com. Without this file, or without any origin in it, every page is
# refused. Change it with any editor while the service runs (it is read for
# every new session); keep it writable by you alone, or it is ignored.
# Another file can be named with the environment variable
# TOLVANEST_ALLOWED_ORIGINS.
$page_origin
EOF
  umask "$umask_saved"
  say "example allow-list written: $origins"
elif ! grep -Eq "^[[:space:]]*$page_origin[[:space:]]*(#.*)?$" "$origins"; then
  say "note: $origins does not allow $page_origin; the curl line below will be refused (61012)"
fi

# The ports, and the request the curl line sends: a flat JSON object, Base64,
# with '+', '/' and '=' escaped for the form body.
read -r port _ <<<"${TOLVANEST_PORTS:-56489 56589 56689}"
ports="${TOLVANEST_PORTS:-56489 56589 56689}"
request='{"FunctionName":"Echo","PathID":"FB7383CA46A949168E1DCCFB45911CEC","minServerVersion":"1.0.23.0510"}'
parameter="$(printf '%s' "$request" | base64 -w0 | sed -e 's/+/%2B/g' -e 's#/#%2F#g' -e 's/=/%3D/g')"

cat <<EOF

The service listens on 127.0.0.1 and [::1], ports $ports
(TOLVANEST_PORTS="<p1> <p2> <p3>" chooses others):
  https://localhost:$port/

Open a session with Echo (the request is $request):
  curl -sS --cacert '$ca' -H 'Host: localhost:$port' -H 'Origin: $page_origin' --data 'Parameter=$parameter' https://localhost:$port/
The reply is a JSON object of Base64 values: "result": "MA==" is "0" (success),
"SessionID" names the new session (send it back as "SessionId").

Logging is off until a log settings file VellacorTolvanest.ini exists, in the
program folder ($bin), the Windows folder ($windir)
or the user temp folder ($temp). It must be writable by you alone. Example:
  [VellacorTolvanest]
  Log File=C:\\tmp\\Tolvanest.log
  Log MaxSize=10485760
  Log Level=5
("C:\\tmp" is $drive/tmp; the date is added to the file name.)

Allowed page origins: $origins
Crash dumps: $drive/tmp

The tray monitor runs in the foreground and keeps the service running: it
starts it, and starts it again whenever it ends; after eight launches of one
run that all ended it gives up until the monitor is started again. Only one
monitor runs per session; another one started meanwhile ends after 2 seconds
without doing anything. What the tray icon shows is recorded in
$runtime/icons/journal.
Stop the monitor and the service with Ctrl-C.

EOF
exec "$bin/VellacorTolvanestMonitor.exe"
