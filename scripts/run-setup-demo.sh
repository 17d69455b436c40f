#!/usr/bin/env bash
# Starts the configuration program on a fresh copy of a demo setup, so a new
# user sees real settings and the repository is never changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
demo="$root/demo-run/setup"
rm -rf "$demo"
"$root/build/bin/setupdemo" "$demo"
echo
echo "Starting vsetup on $demo"
cd "$demo"
VELDRA="$demo" exec "$root/build/bin/vsetup" "$@"
