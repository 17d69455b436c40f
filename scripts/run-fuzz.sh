#!/usr/bin/env bash
# Runs every fuzz target for a few seconds on a copy of its seed corpus
# (fuzz/corpus/NAME), several at a time; fails when any target finds a crash.
set -euo pipefail
bindir=$(cd "$1" && pwd)
seconds=${2:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
targets=("$bindir"/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets built" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)
run_one() {
  local t=$1 name corpus
  name=$(basename "$t"); name=${name#fuzz_}
  corpus="$work/$name"
  mkdir -p "$corpus" "$work/$name.cwd"
  [ -d "$root/fuzz/corpus/$name" ] && cp -r "$root/fuzz/corpus/$name/." "$corpus/"
  if (cd "$work/$name.cwd" && "$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=0 "$corpus" >"$work/$name.log" 2>&1); then
    echo "fuzz $name: ok" >"$work/$name.result"
  else
    { echo "fuzz $name: FAILED"; tail -n 40 "$work/$name.log"; } >"$work/$name.result"
  fi
}
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
failed=0
for t in "${targets[@]}"; do
  name=$(basename "$t"); name=${name#fuzz_}
  cat "$work/$name.result"
  grep -q ': ok$' "$work/$name.result" || failed=1
done
exit $failed
