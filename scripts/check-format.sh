#!/usr/bin/env bash
# Fails when a C or C++ file of the repository drifts from .clang-format.
#   scripts/check-format.sh         list the files that drift, exit 1 if any
#   scripts/check-format.sh --fix   reformat them in place
# The formatter is pinned by name (Debian 12's clang-format-14): another
# version formats some constructs differently and would flag clean files.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
formatter=clang-format-14
command -v "$formatter" >/dev/null || { echo "check-format: $formatter is not installed" >&2; exit 2; }

mapfile -t files < <(git ls-files -co --exclude-standard -- '*.c' '*.cpp' '*.h' ':!:fuzz/corpus/**')
if [ "${1:-}" = "--fix" ]; then
    "$formatter" -i --style=file "${files[@]}"
    exit 0
fi
drift=()
for f in "${files[@]}"; do
    [ -f "$f" ] || continue
    if ! "$formatter" --style=file --dry-run -Werror "$f" >/dev/null 2>&1; then
        drift+=("$f")
    fi
done
if [ ${#drift[@]} -ne 0 ]; then
    echo "check-format: these files drift from .clang-format (scripts/check-format.sh --fix):" >&2
    printf '  %s\n' "${drift[@]}" >&2
    exit 1
fi
echo "check-format: ${#files[@]} files match .clang-format"
