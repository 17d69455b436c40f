#!/usr/bin/env bash
# Runs every fuzz target on a copy of its seed corpus (fuzz/corpus/NAME), for
# RUNS inputs or SECONDS seconds, whichever comes first, JOBS targets side by
# side; fails when any target fails (a crash, a leak, a timeout).
#   run-fuzz.sh BINDIR [RUNS [SECONDS [JOBS]]]
# A fault that builds up across inputs (state one input leaves for the next)
# shows only after thousands of runs, hence the defaults of 10000 runs or 60 s.
set -euo pipefail
bindir=$(cd "$1" && pwd)
runs=${2:-10000}
seconds=${3:-60}
jobs=${4:-4}
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
targets=("$bindir"/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets built" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run_one() {
  local t=$1 name corpus
  name=$(basename "$t"); name=${name#fuzz_}
  corpus="$work/$name"
  mkdir -p "$corpus" "$work/$name.cwd"
  [ -d "$root/fuzz/corpus/$name" ] && cp -r "$root/fuzz/corpus/$name/." "$corpus/"
  local start=$SECONDS
  if (cd "$work/$name.cwd" && "$t" -runs="$runs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 "$corpus" >"$work/$name.log" 2>&1); then
    local done
    done=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log" | tail -n 1)
    echo "fuzz $name: ok, ${done:-?} inputs in $((SECONDS - start)) s" >"$work/$name.result"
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
  grep -q ': ok' "$work/$name.result" || failed=1
done
exit $failed
