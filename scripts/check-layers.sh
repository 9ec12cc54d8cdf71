#!/usr/bin/env bash
# Fails when a folder includes a header of a layer above it (README: "Layers").
# The build's layer checks (tolvanest_layer) catch calls upward; this catches
# includes, which could bring code from above inline. Tests, fuzzers and
# benchmarks may include anything.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"

# What each folder may include, itself included.
declare -A allowed=(
  [Platform]="Platform"
  [QelLog]="Platform QelLog"
  [Qel]="Platform Qel"
  [TolvanestUtil]="Platform QelLog TolvanestUtil"
  [StandInComponent]="Platform StandInComponent"
  [AdapterProject]="Platform QelLog TolvanestUtil AdapterProject"
  [TolvanestSession]="Platform QelLog TolvanestUtil TolvanestSession"
  [Tolvanest]="Platform QelLog Qel TolvanestUtil TolvanestSession Tolvanest"
  [TolvanestMonitor]="Platform QelLog TolvanestUtil TolvanestMonitor"
)
# The log front end and what lies beneath it in TolvanestUtil/: these files
# include no other file of that folder.
log_layer='TolvanestUtil/(Log|ProgramFolders|CodePage|CodePageMonitor|CodePageServiceAdapter)\.(h|cpp)'

status=0
for folder in "${!allowed[@]}"; do
  while IFS= read -r line; do
    file="${line%%:*}"
    included="$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$line")"
    top_folder="${included%%/*}"
    ok=0
    for permitted in ${allowed[$folder]}; do
      [ "$top_folder" = "$permitted" ] && ok=1
    done
    if [ "$ok" = 1 ] && [[ "$file" =~ ^$log_layer$ ]] && [ "$top_folder" = TolvanestUtil ] &&
       ! [[ "$included" =~ ^$log_layer$ ]]; then
      ok=0
    fi
    if [ "$ok" = 0 ]; then
      echo "check-layers: $file includes $included, which lies above it" >&2
      status=1
    fi
  done < <(git ls-files -co --exclude-standard -- "$folder/*.h" "$folder/*.cpp" ":!:$folder/tests/**" \
             ":!:$folder/**/tests/**" | xargs -r grep -HE '^#include "[A-Za-z0-9_]+/' || true)
done
[ "$status" = 0 ] && echo "check-layers: every folder includes only its own layer and those beneath it"
exit "$status"
