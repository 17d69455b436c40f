#!/usr/bin/env bash
# Fails when code leaves its layer:
#   - an #include of a folder of the project that the including folder does
#     not stand on (a library folder, its tests in tests/<layer>/ and the test
#     support in tests/support/<layer>/ may include their own layer and the
#     layers below it; the layers and what each stands on are read from the
#     VELDRA_LAYERS and VELDRA_DEPS_<layer> lines of CMakeLists.txt);
#   - a POSIX header in library code outside platform/;
#   - an include cycle between modules of one library folder (a module is
#     x.h with x.cpp; see the module pass below).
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

# Module cycles. In each library folder, x.h and x.cpp are the module x; an
# include of another module of the folder is an edge from x to it, and no
# module may reach itself along the edges. The one cycle allowed: the BBS
# registry (reports/bbsreg) includes the adders it registers, and they call
# back into it; its edges to the adders are not counted.
allowedEdge='^reports/bbsreg reports/bbs_'
moduleEdges() {
  local layer=$1 f m line target
  for f in "$layer"/*.h "$layer"/*.cpp; do
    m=${f##*/}
    m=$layer/${m%.*}
    while IFS= read -r line; do
      target=${line#*\"}
      target=${target%%\"*}
      target=${target%.h}
      [ "$target" != "$m" ] || continue
      [[ "$m $target" =~ $allowedEdge ]] && continue
      echo "$m $target $f:${line%%:*}"
    done < <(grep -n -E "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"$layer/[A-Za-z0-9_]+\\.h\"" "$f" || true)
  done
}
# Reads "from to where" edges; prints each set of modules that reach one
# another (Tarjan's strongly connected components) and the includes inside it.
cycles() {
  awk '
    function visit(v,   i, k, w, n, comp) {
      num[v] = low[v] = ++count
      stack[++sp] = v; onStack[v] = 1
      for (k = 1; k <= outs[v]; k++) {
        w = out[v, k]
        if (!(w in num)) { visit(w); if (low[w] < low[v]) low[v] = low[w] }
        else if (onStack[w] && num[w] < low[v]) low[v] = num[w]
      }
      if (low[v] != num[v]) return
      n = 0
      do { w = stack[sp--]; onStack[w] = 0; inComp[w] = v; member[++n] = w } while (w != v)
      if (n < 2) return
      for (i = 2; i <= n; i++)  # sorted, so that a report reads the same each run
        for (k = i; k > 1 && member[k - 1] > member[k]; k--) { w = member[k]; member[k] = member[k - 1]; member[k - 1] = w }
      comp = member[1]
      for (i = 2; i <= n; i++) comp = comp " " member[i]
      print "include cycle among " comp ":"
      for (k = 1; k <= edges; k++)
        if (inComp[from[k]] == v && inComp[to[k]] == v) print "  " where[k] " includes " to[k] ".h"
    }
    { from[++edges] = $1; to[edges] = $2; where[edges] = $3
      out[$1, ++outs[$1]] = $2; node[$1]; node[$2] }
    END { for (v in node) if (!(v in num)) visit(v) }'
}
for layer in $layers; do
  [ -d "$layer" ] || continue
  while IFS= read -r line; do
    if [[ $line == "include cycle among "* ]]; then
      fail "$line"
    else
      echo "$line" >&2
    fi
  done < <(moduleEdges "$layer" | cycles)
done

if [ "$failures" -gt 0 ]; then
  echo "check-layers: $failures include(s) outside their layer or cycle(s) between modules" >&2
  exit 1
fi
echo "check-layers: every include stays in its layer, and no modules of a folder include one another in a cycle"
