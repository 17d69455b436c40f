#!/usr/bin/env bash
# Fails when ARCHITECTURE.md names a folder or module that is not there:
# every name in backticks with a "/" in it must be a folder of the tree, a
# module (folder/module.h or folder/module.cpp) or, named with its ending, a
# file (tic/main.cpp).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
doc=${1:-ARCHITECTURE.md}
[ -f "$doc" ] || { echo "check-architecture: no $doc" >&2; exit 2; }
missing=0
while IFS= read -r name; do
  if [ -d "${name%/}" ]; then
    continue
  elif [[ $name == *.* ]]; then
    [ -e "$name" ] && continue
  else
    [ -e "$name.h" ] || [ -e "$name.cpp" ] && continue
  fi
  echo "check-architecture: $doc names $name, which is not in the tree" >&2
  missing=$((missing + 1))
done < <(grep -o '`[a-z_]*/[A-Za-z_./]*`' "$doc" | tr -d '`' | sort -u)
if [ "$missing" -gt 0 ]; then
  echo "check-architecture: $missing name(s) of $doc not found" >&2
  exit 1
fi
echo "check-architecture: every folder and module of $doc exists"
