#!/usr/bin/env bash
# Copies the tree's sources and the layer check to a temporary directory,
# checks that the copy passes, then plants include cycles between modules of
# one folder, one at a time, and expects the check to fail on each and to
# name the planted include.
set -euo pipefail
root=${1:?usage: planted_module_cycle.sh SOURCE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

copyTree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/scripts"
  cp "$root/CMakeLists.txt" "$work/tree/"
  cp "$root/scripts/check-layers.sh" "$work/tree/scripts/"
  (cd "$root" && find . -path './build*' -prune -o \( -name '*.h' -o -name '*.cpp' \) -print |
     tar -cf - -T -) | tar -C "$work/tree" -xf -
}
# include FILE HEADER: adds an include of HEADER at the top of FILE.
include() { sed -i "1i #include \"$2\"" "$work/tree/$1"; }

failures=0
expectFailure() {
  local what=$1 expected=$2 out
  if out=$(bash "$work/tree/scripts/check-layers.sh" 2>&1); then
    echo "FAIL: $what: the check passed"
    failures=$((failures + 1))
  elif [[ $out != *"$expected"* ]]; then
    echo "FAIL: $what: the check did not name \"$expected\":"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}

copyTree
bash "$work/tree/scripts/check-layers.sh" >/dev/null 2>&1 || { echo "FAIL: the copy of the tree does not pass"; exit 1; }

# Two modules of a folder that include one another, header to source.
include foundation/crc32.cpp foundation/byteset.h
include foundation/byteset.h foundation/crc32.h
expectFailure "two modules of foundation/" "foundation/crc32.cpp:1 includes foundation/byteset.h"

# Two headers of ui/ that include one another.
copyTree
include ui/screen.h ui/boxes.h
expectFailure "two headers of ui/" "ui/screen.h:1 includes ui/boxes.h"

# One include that closes a ring of three modules (node_manager includes
# node_options, which includes pick_lists).
copyTree
include setup/pick_lists.cpp setup/node_manager.h
expectFailure "a ring of three modules of setup/" "setup/pick_lists.cpp:1 includes setup/node_manager.h"

[ "$failures" -eq 0 ]
