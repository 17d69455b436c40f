#!/usr/bin/env bash
# Starts the update utility on a fresh copy of demo data, so a new user sees
# real work and the repository is never changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
demo="$root/demo-run/data"
rm -rf "$demo"
"$root/build/bin/mkdemo" "$demo"
echo
echo "Starting vdrupdate on $demo"
cd "$demo"
VELDRA="$demo" exec "$root/build/bin/vdrupdate" "$@"
