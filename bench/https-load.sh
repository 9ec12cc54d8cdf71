#!/usr/bin/env bash
# HTTPS load benchmark on loopback with wrk (not a test; nothing is asserted).
#
# Side by side in one run:
#   service    the front end in the HTTPS test host (sessions, the adapter and the
#              stand-in component behind it; logging off, as by default),
#              answering "Echo" on one open session
#   front end  the same front end with a dispatcher that only answers
#              {"result": "0"} (bench/FrontEndOnlyHost.cpp): its own share
#   floor      the bare daemon below making the library calls every answered
#              request of the front end makes (a post processor with its 8 KiB
#              buffer, the header lookups, the reply's own text and three
#              headers) around the same fixed text: the floor under the front
#              end that the service's own code cannot go below
#   bare       a minimal libmicrohttpd + GnuTLS daemon with the same flags (the
#              same epoll loop), TLS credentials and priority string,
#              answering a fixed text
# each over keep-alive connections and over a new connection per request
# ("Connection: close"), for each number of connections, then the ratios to
# the bare stack. Last, a new session per new connection: every request opens
# a session (no "SessionId"; the service copies, loads and starts an adapter
# for it, evicting the oldest of its 32 sessions), each on a connection of its
# own, beside the front end and the bare stack answering the same request.
#
# Usage: bench/https-load.sh [seconds per run, default 10] [connections, default "8 64"]
# Each configuration runs ROUNDS times (default 3), the four servers taking
# turns (in the opposite order every other round), and the medians are shown,
# beside each server's CPU time (user and system, all its threads) per
# request: on a busy machine the rates swing, and the CPU time per request
# with them, if less. The ratios to the bare stack are the medians of each
# round's ratio, the rates of one round being measured closest in time.
# Builds a Release tree in build/bench-https; installs wrk (Debian package) when
# it is missing. Environment: WRK_THREADS (default 2), ROUNDS (default 3),
# KEY=ec|rsa (default ec), ROWS (default "keep-alive new-connection
# new-session": which rows to run; "instructions" adds the row below).
#
# ROWS=instructions: instructions per keep-alive Echo, which unlike the rates
# do not swing with the machine's load. Each server is started once more
# under valgrind's callgrind (installed when missing) on ports of its own;
# after a warm-up its counters are zeroed, wrk sends Echo over one keep-alive
# connection for the given seconds, and every instruction the process ran is
# counted per request, less the connection's TLS handshake. Valgrind counts
# each byte a "rep stosb" fills as one instruction (a CPU fills 32 or more at
# a time), so memset's share is shown apart.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-10}"
connection_counts="${2:-8 64}"
threads="${WRK_THREADS:-2}"
rounds="${ROUNDS:-3}"
rows="${ROWS:-keep-alive new-connection new-session}"
key="${KEY:-ec}"
build="$top/build/bench-https"

say() { printf 'https-load: %s\n' "$*"; }

install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
install_missing wrk curl gnutls-bin
case " $rows " in *" instructions "*) install_missing valgrind ;; esac

say "building (Release) in $build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANEST_TESTS=OFF -DTOLVANEST_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target \
  TolvanestHttpsTestHost https_front_end_only bare_https_server VellacorCAPIATLAdapter StandInComponent \
  advapi32 >/dev/null

# A throw-away installation: its own drive, folders, credentials, allow-list.
work="$(mktemp -d "${TMPDIR:-/tmp}/tolvanest-https-load-XXXXXX")"
pids=()
cleanup() {
  local fd
  for fd in 6 7 8 9; do eval "exec $fd>&-" 2>/dev/null || true; done
  local pid
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

export TOLVANEST_DRIVE="$work/drive_c"
export TOLVANEST_PROGRAMDATA="$TOLVANEST_DRIVE/ProgramData"
export TOLVANEST_WINDIR="$TOLVANEST_DRIVE/Windows"
export TOLVANEST_DESKTOP="$work/desktop"
export TOLVANEST_TEMP="$work/temp"
export TOLVANEST_RUNTIME="$work/runtime"
export HOME="$TOLVANEST_DRIVE/Users/bench"
mkdir -p "$TOLVANEST_WINDIR/System32" "$TOLVANEST_PROGRAMDATA" "$TOLVANEST_DESKTOP" "$HOME"
mkdir -p -m 0700 "$TOLVANEST_TEMP" "$TOLVANEST_RUNTIME"
cp "$build/system32/"*.dll "$TOLVANEST_WINDIR/System32/"
data="$TOLVANEST_PROGRAMDATA/VellacorTolvanestMain"
"$top/scripts/make-tls-credentials.sh" "$data" >/dev/null
origin="https://bench.example"
printf '%s\n' "$origin" >"$work/AllowedOrigins.txt"
chmod 600 "$work/AllowedOrigins.txt"
export TOLVANEST_ALLOWED_ORIGINS="$work/AllowedOrigins.txt"
case "$key" in
  rsa) export TOLVANEST_OSVERSION="5.1.2600 x86" ;;
  *)   export TOLVANEST_OSVERSION="10.0.19045" ;;
esac

# Three free ports for the service, one for the bare daemon.
free_port() {
  local port
  while :; do
    port=$(( 20000 + RANDOM % 12000 ))
    ss -Htan "( sport = :$port )" 2>/dev/null | grep -q . || { echo "$port"; return; }
  done
}
p1=$(free_port); p2=$(free_port); p3=$(free_port); bare_port=$(free_port)
f1=$(free_port); f2=$(free_port); f3=$(free_port); floor_port=$(free_port)
export TOLVANEST_PORTS="$p1 $p2 $p3"

# Each server runs until its standard input (a FIFO held open here) closes.
mkfifo "$work/service.in" "$work/frontend.in" "$work/bare.in" "$work/floor.in"
"$build/bin/TolvanestHttpsTestHost.exe" <"$work/service.in" >"$work/service.out" 2>"$work/service.err" &
pids+=($!)
exec 7>"$work/service.in"
TOLVANEST_PORTS="$f1 $f2 $f3" "$build/bench/https_front_end_only" \
  <"$work/frontend.in" >"$work/frontend.out" 2>"$work/frontend.err" &
pids+=($!)
exec 9>"$work/frontend.in"
"$build/bench/bare_https_server" "$bare_port" "$data/tls/$key-cert.pem" "$data/tls/$key-key.pem" \
  <"$work/bare.in" >"$work/bare.out" 2>"$work/bare.err" &
pids+=($!)
exec 8>"$work/bare.in"
"$build/bench/bare_https_server" --library-calls "$floor_port" "$data/tls/$key-cert.pem" "$data/tls/$key-key.pem" \
  <"$work/floor.in" >"$work/floor.out" 2>"$work/floor.err" &
pids+=($!)
exec 6>"$work/floor.in"
for f in service frontend bare floor; do
  for _ in $(seq 100); do grep -q RUNNING "$work/$f.out" 2>/dev/null && break; sleep 0.1; done
  grep -q RUNNING "$work/$f.out" || { say "$f did not start"; cat "$work/$f.out" "$work/$f.err" >&2; exit 1; }
done

# Open the session once; every measured request is an Echo on it.
pathid="FB7383CA46A949168E1DCCFB45911CEC"
parameter_of() { printf '%s' "$1" | base64 -w0; }
url_escaped() { printf '%s' "$1" | sed 's/+/%2B/g; s/\//%2F/g; s/=/%3D/g'; }
open_session() {  # port -> the id of a new session on the service listening there
  local opened session echo_parameter check
  opened="$(curl -sS --cacert "$data/tls/ca-cert.pem" -H "Origin: $origin" \
    --data-urlencode "Parameter=$(parameter_of "{\"FunctionName\":\"TolvanestEcho\",\"PathID\":\"$pathid\",\"minServerVersion\":\"1.0.0.0\"}")" \
    "https://127.0.0.1:$1/")"
  session="$(printf '%s' "$opened" | sed -n 's/.*"SessionID": "\([^"]*\)".*/\1/p' | base64 -d)"
  [ -n "$session" ] || { say "no session opened: $opened" >&2; return 1; }
  echo_parameter="$(parameter_of "{\"FunctionName\":\"Echo\",\"SessionId\":\"$session\"}")"
  check="$(curl -sS --cacert "$data/tls/ca-cert.pem" -H "Origin: $origin" --data-urlencode "Parameter=$echo_parameter" \
    "https://127.0.0.1:$1/")"
  printf '%s' "$check" | grep -q '"result": "MA=="' || { say "Echo on the session failed: $check" >&2; return 1; }
  printf '%s\n' "$session"
}
# wrk's request: a form POST of the Echo request, URL-escaped like a browser's.
write_echo_script() {  # session file
  cat >"$2" <<EOF
wrk.method = "POST"
wrk.body = "Parameter=$(url_escaped "$(parameter_of "{\"FunctionName\":\"Echo\",\"SessionId\":\"$1\"}")")"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Origin"] = "$origin"
wrk.headers["Connection"] = os.getenv("BENCH_CONNECTION")
EOF
}
session="$(open_session "$p1")"
write_echo_script "$session" "$work/echo.lua"

# A request that opens a new session, on a connection of its own.
open_parameter="$(parameter_of "{\"FunctionName\":\"TolvanestEcho\",\"PathID\":\"$pathid\",\"minServerVersion\":\"1.0.0.0\"}")"
open_escaped="$(url_escaped "$open_parameter")"
cat >"$work/open.lua" <<EOF
wrk.method = "POST"
wrk.body = "Parameter=$open_escaped"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Origin"] = "$origin"
wrk.headers["Connection"] = "close"
EOF

# Server CPU time in clock ticks (user + system, all threads).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
clock_ticks="$(getconf CLK_TCK)"

measure() {  # name url connection-header connections server-pid request -> "<requests/s> <CPU us per request>"
  local out before after
  before="$(cpu_ticks "$5")"
  out="$(BENCH_CONNECTION="$3" wrk -t"$threads" -c"$4" -d"${seconds}s" -s "$work/$6.lua" "$2" 2>&1)"
  after="$(cpu_ticks "$5")"
  printf '%s\n' "$out" >>"$work/wrk-$1.txt"
  local errors
  errors="$(printf '%s\n' "$out" | sed -n 's/.*Non-2xx or 3xx responses: *\([0-9]*\).*/\1/p')"
  [ -z "$errors" ] || say "$1: $errors replies were not 2xx" >&2
  printf '%s\n' "$out" | grep -q 'Socket errors' && say "$1: $(printf '%s\n' "$out" | grep 'Socket errors')" >&2
  printf '%s\n' "$out" | awk -v ticks="$((after - before))" -v hz="$clock_ticks" '
    / requests in / { requests = $1 }
    /^Requests\/sec:/ { rate = $2 }
    END { printf "%s %.1f\n", rate, (requests > 0) ? ticks * 1e6 / hz / requests : 0 }'
}

say "key $key, $threads wrk threads, connections: $connection_counts, ${seconds}s per run, $rounds rounds"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Each round's rate against the bare stack's in the same round, then the
# median of those ratios: the machine's speed drifts between rounds more than
# within one, and a pair from one round shares its drift.
round_ratios() {  # server file-of-"server rate cpu round"-lines
  awk -v server="$1" '$1 == server { rate[$4] = $2 } $1 == "bare" { bare[$4] = $2 }
    END { for (r in rate) if (bare[r] > 0) print rate[r] / bare[r] }' "$2" | median
}
row() {  # label connection-header connections [request: echo (default) or open]
  local round server url pid result request="${4:-echo}" order
  for round in $(seq "$rounds"); do
    # The turns run forwards in odd rounds and backwards in even ones, so no
    # server always runs right after the same one.
    order="service frontend floor bare"
    (( round % 2 )) || order="bare floor frontend service"
    for server in $order; do
      case "$server" in
        service) url="https://127.0.0.1:$p1/"; pid="${pids[0]}" ;;
        frontend) url="https://127.0.0.1:$f1/"; pid="${pids[1]}" ;;
        bare) url="https://127.0.0.1:$bare_port/"; pid="${pids[2]}" ;;
        floor) url="https://127.0.0.1:$floor_port/"; pid="${pids[3]}" ;;
      esac
      result="$(measure "$server-$request-$2-$3" "$url" "$2" "$3" "$pid" "$request")"
      printf '%s %s %s\n' "$server" "$result" "$round" >>"$work/row.txt"
    done
  done
  local s f l b sc fc lc bc
  s="$(awk '$1 == "service" { print $2 }' "$work/row.txt" | median)"
  f="$(awk '$1 == "frontend" { print $2 }' "$work/row.txt" | median)"
  l="$(awk '$1 == "floor" { print $2 }' "$work/row.txt" | median)"
  b="$(awk '$1 == "bare" { print $2 }' "$work/row.txt" | median)"
  local rs rf rl
  rs="$(round_ratios service "$work/row.txt")"
  rf="$(round_ratios frontend "$work/row.txt")"
  rl="$(round_ratios floor "$work/row.txt")"
  sc="$(awk '$1 == "service" { print $3 }' "$work/row.txt" | median)"
  fc="$(awk '$1 == "frontend" { print $3 }' "$work/row.txt" | median)"
  lc="$(awk '$1 == "floor" { print $3 }' "$work/row.txt" | median)"
  bc="$(awk '$1 == "bare" { print $3 }' "$work/row.txt" | median)"
  rm -f "$work/row.txt"
  printf '%-36s %9.0f %9.0f %9.0f %9.0f %8.2f %8.2f %8.2f   %7s %7s %7s %7s\n' "$1, $3 connections" "$s" "$f" "$l" "$b" \
    "$rs" "$rf" "$rl" "$sc" "$fc" "$lc" "$bc"
}
wants() { case " $rows " in *" $1 "*) return 0 ;; esac; return 1; }
if wants keep-alive || wants new-connection || wants new-session; then
  printf '\n%-36s %9s %9s %9s %9s %8s %8s %8s   %7s %7s %7s %7s\n' "median of the rounds" "service" "front end" \
    "floor" "bare" "svc/bare" "fe/bare" "flr/bare" "svc CPU" "fe CPU" "flr CPU" "bare CPU"
  printf '%-36s %9s %9s %9s %9s %8s %8s %8s   %7s %7s %7s %7s\n' "" "req/s" "req/s" "req/s" "req/s" "" "" "" \
    "us/req" "us/req" "us/req" "us/req"
fi
if wants keep-alive; then
  for connections in $connection_counts; do
    row "keep-alive" keep-alive "$connections"
  done
fi
if wants new-connection; then
  for connections in $connection_counts; do
    row "new connection per request" close "$connections"
  done
fi

# One server under callgrind -> "<requests> <instructions> <in the handshake> <in memset>".
count_instructions() {  # server
  local server="$1" port cmd=() vpid session requests profile
  port="$(free_port)"
  case "$server" in
    service) cmd=("$build/bin/TolvanestHttpsTestHost.exe") ;;
    frontend) cmd=("$build/bench/https_front_end_only") ;;
    floor) cmd=("$build/bench/bare_https_server" --library-calls "$port" "$data/tls/$key-cert.pem" "$data/tls/$key-key.pem") ;;
    bare) cmd=("$build/bench/bare_https_server" "$port" "$data/tls/$key-cert.pem" "$data/tls/$key-key.pem") ;;
  esac
  profile="$work/callgrind-$server.out"
  mkfifo "$work/callgrind-$server.in"
  TOLVANEST_PORTS="$port $(free_port) $(free_port)" valgrind --tool=callgrind --callgrind-out-file="$profile" "${cmd[@]}" \
    <"$work/callgrind-$server.in" >"$work/callgrind-$server.stdout" 2>"$work/callgrind-$server.err" &
  vpid=$!
  exec 5>"$work/callgrind-$server.in"
  for _ in $(seq 600); do grep -q RUNNING "$work/callgrind-$server.stdout" 2>/dev/null && break; sleep 0.1; done
  grep -q RUNNING "$work/callgrind-$server.stdout" || { say "$server did not start under valgrind" >&2; exit 1; }
  if [ "$server" = service ]; then
    session="$(open_session "$port")"
    write_echo_script "$session" "$work/echo-callgrind.lua"
  else
    cp "$work/echo.lua" "$work/echo-callgrind.lua"
  fi
  BENCH_CONNECTION=keep-alive wrk -t1 -c1 -d2s -s "$work/echo-callgrind.lua" "https://127.0.0.1:$port/" >/dev/null
  callgrind_control -z "$vpid" >/dev/null 2>&1
  requests="$(BENCH_CONNECTION=keep-alive wrk -t1 -c1 -d"${seconds}s" -s "$work/echo-callgrind.lua" \
    "https://127.0.0.1:$port/" | awk '/ requests in / { print $1 }')"
  callgrind_control -d "$vpid" >/dev/null 2>&1
  exec 5>&-
  wait "$vpid" || true
  # The dump taken right after the measured run is the profile's part 1.
  callgrind_annotate --inclusive=yes --threshold=100 "$profile.1" 2>/dev/null | awk -v requests="$requests" '
    { gsub(",", "", $1) }
    / PROGRAM TOTALS/ { total = $1 }
    /:gnutls_handshake / { handshake += $1 }
    /:__memset_[a-z0-9]*_unaligned_erms / { memset += $1 }
    END { printf "%d %d %d %d\n", requests, total, handshake, memset }'
}
if wants instructions; then
  printf '\n%-36s %9s %9s %9s %9s %8s %8s %8s\n' "instructions per keep-alive Echo" "service" "front end" "floor" \
    "bare" "bare/svc" "bare/fe" "bare/flr"
  declare -A all memsets
  for server in service frontend floor bare; do
    read -r requests total handshake memset < <(count_instructions "$server")
    [ "${requests:-0}" -gt 0 ] || { say "$server: no request counted" >&2; exit 1; }
    all[$server]=$(( (total - handshake) / requests ))
    memsets[$server]=$(( memset / requests ))
  done
  printf '%-36s %9d %9d %9d %9d %8s %8s %8s\n' "all, less the handshake" "${all[service]}" "${all[frontend]}" \
    "${all[floor]}" "${all[bare]}" "$(ratio "${all[bare]}" "${all[service]}")" \
    "$(ratio "${all[bare]}" "${all[frontend]}")" "$(ratio "${all[bare]}" "${all[floor]}")"
  printf '%-36s %9d %9d %9d %9d\n' "of these in memset (a byte each)" "${memsets[service]}" "${memsets[frontend]}" \
    "${memsets[floor]}" "${memsets[bare]}"
  printf '%-36s %9d %9d %9d %9d %8s %8s %8s\n' "all but memset" "$(( all[service] - memsets[service] ))" \
    "$(( all[frontend] - memsets[frontend] ))" "$(( all[floor] - memsets[floor] ))" "$(( all[bare] - memsets[bare] ))" \
    "$(ratio "$(( all[bare] - memsets[bare] ))" "$(( all[service] - memsets[service] ))")" \
    "$(ratio "$(( all[bare] - memsets[bare] ))" "$(( all[frontend] - memsets[frontend] ))")" \
    "$(ratio "$(( all[bare] - memsets[bare] ))" "$(( all[floor] - memsets[floor] ))")"
fi

# Last: the new sessions evict the one the rows above use.
if wants new-session; then
  for connections in $connection_counts; do
    row "new session per new connection" close "$connections" open
  done
fi
