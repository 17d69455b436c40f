#!/usr/bin/env bash
# Fails when code leaves its layer:
#   - an #include of a folder of the project that the including folder does
#     not stand on (a library folder, its tests in tests/<layer>/ and the test
#     support in tests/support/<layer>/ may include their own layer and the
#     layers below it; the layers and what each stands on are read from the
#     VELDRA_LAYERS and VELDRA_DEPS_<layer> lines of CMakeLists.txt);
#   - a POSIX header in library code outside platform/.
# The base test support (tests/support/*) stands on the platform only, the
# harness's work directory on nothing of the system, the rest of the harness
# (the small system a toss runs in) on the robots. Programs outside the layers
# (bench, fuzz, tools) are not checked.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

layers=$(sed -n 's/^set(VELDRA_LAYERS \(.*\))$/\1/p' CMakeLists.txt)
if [ -z "$layers" ]; then
  echo "check-layers: no VELDRA_LAYERS line in CMakeLists.txt" >&2
  exit 2
fi
declare -A deps
for layer in $layers; do
  deps[$layer]=$(sed -n "s/^set(VELDRA_DEPS_$layer *\(.*\))$/\1/p" CMakeLists.txt)
done

# The layer and every layer below it, blank-separated.
below() {
  local out=" $1 " d
  for d in ${deps[$1]}; do
    for x in $(below "$d"); do
      [[ $out == *" $x "* ]] || out+="$x "
    done
  done
  echo "$out"
}

posix='unistd|fcntl|dirent|termios|poll|pwd|grp|spawn|pthread|dlfcn|glob|fnmatch|utime|sched|semaphore|netdb|syslog|libgen|wordexp|langinfo|strings|regex|aio|mqueue|ftw|sys/[a-z_/]+|netinet/[a-z_]+|arpa/[a-z_]+|net/[a-z_]+'
failures=0
fail() {
  echo "$1" >&2
  failures=$((failures + 1))
}

# check FILE ALLOWED POSIX_ALLOWED: ALLOWED lists the project folders the file
# may include ("tests/support" and "tests/support/<layer>" among them).
check() {
  local file=$1 allowed=$2 posixOk=$3 line path top sub
  while IFS= read -r line; do
    path=${line#*:}
    path=${path#*[\"<]}
    path=${path%%[\">]*}
    if [ "$posixOk" = no ] && [[ $path =~ ^($posix)\.h$ ]] && [[ $line == *"<"* ]]; then
      fail "$file:${line%%:*}: POSIX header <$path> outside platform/"
      continue
    fi
    top=${path%%/*}
    [ "$top" != "$path" ] || continue
    # A project folder, or a layer that has no folder yet.
    [ -d "$top" ] || [[ " $layers " == *" $top "* ]] || continue
    if [ "$top" = tests ]; then
      sub=${path#tests/support/}
      if [ "$sub" = "$path" ]; then
        fail "$file:${line%%:*}: includes $path"
      elif [[ $sub == */* ]]; then
        [[ $allowed == *" tests/support/${sub%%/*} "* ]] ||
          fail "$file:${line%%:*}: includes $path, which its layer does not stand on"
      else
        [[ $allowed == *" tests/support "* ]] || fail "$file:${line%%:*}: includes $path"
      fi
      continue
    fi
    [[ $allowed == *" $top "* ]] || fail "$file:${line%%:*}: includes $path, which its layer does not stand on"
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$file" || true)
}

shopt -s nullglob
for layer in $layers; do
  allowed=$(below "$layer")
  testAllowed=" tests/support "
  for l in $allowed; do testAllowed+="$l tests/support/$l "; done
  posixOk=no
  [ "$layer" = platform ] && posixOk=yes
  for f in "$layer"/*.h "$layer"/*.cpp; do check "$f" "$allowed" "$posixOk"; done
  for f in tests/"$layer"/*.h tests/"$layer"/*.cpp tests/support/"$layer"/*.h tests/support/"$layer"/*.cpp; do
    check "$f" "$testAllowed" yes
  done
done
for f in tests/support/*.h tests/support/*.cpp; do
  check "$f" " platform tests/support " yes
done
for f in harness/*.h harness/*.cpp; do
  case $f in
    harness/work_dir.*) check "$f" " harness " no ;;
    *) check "$f" "$(below robots)harness " no ;;
  esac
done

if [ "$failures" -gt 0 ]; then
  echo "check-layers: $failures include(s) outside their layer" >&2
  exit 1
fi
echo "check-layers: every include stays in its layer"
