#!/usr/bin/env bash
# Runs every benchmark of bench/programs with tarn and with its Lua and
# Python peers, several times each, checks that the three print the same,
# and prints per benchmark the median whole-process time and peak memory of
# each, the ratios to tarn and their geometric means; then the growth table
# of bench/scaling/run.sh.
# Usage: bash bench/run.sh [--programs | --scaling] [runs]   (default 5 runs)
#   --programs  only the table of programs; --scaling  only the growth table.
#   TARN=path TARNC=path  time that interpreter and translator instead of
#   building them (both given: nothing is built); TIMEOUT=seconds limits
#   each run of the growth table (default 120); SCALING_RUNS=k takes the
#   medians of k runs at each size there (default 1).
set -euo pipefail
# Paths given from elsewhere still name the same files after the cd.
for v in TARN TARNC; do
  [ -n "${!v:-}" ] && [ -e "${!v}" ] && printf -v "$v" %s "$(realpath "${!v}")"
done
cd "$(dirname "$0")/.."
programs=no scaling=no runs=5
for arg in "$@"; do
  case "$arg" in
    --programs) programs=yes ;;
    --scaling) scaling=yes ;;
    *[!0-9]* | "" | 0) echo "usage: bash bench/run.sh [--programs | --scaling] [runs]" >&2; exit 2 ;;
    *) runs=$arg ;;
  esac
done
# Neither table named: both.
[ "$programs" = yes ] || [ "$scaling" = yes ] || programs=yes scaling=yes

# The peers and GNU time, installed with the system's package manager.
missing=()
[ -x /usr/bin/time ] || missing+=(time)
if [ "$programs" = yes ]; then
  command -v lua5.4 >/dev/null || missing+=(lua5.4)
  command -v python3 >/dev/null || missing+=(python3)
fi
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq && $SUDO apt-get install -y -qq "${missing[@]}"
fi

if [ -z "${TARN:-}" ] || [ -z "${TARNC:-}" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_TESTS=OFF >/dev/null
  ninja -j6 -C build-bench tarn tarnc >/dev/null
fi
export TARN=${TARN:-./build-bench/tarn}
export TARNC=${TARNC:-./build-bench/tarnc}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Median of the numbers on standard input.
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# Runs a command `runs` times, keeping its output of the last run in the
# file named by the first argument; prints "median-seconds median-kilobytes".
measure() {
  local out=$1 times=() mems=()
  shift
  for ((k = 0; k < runs; k++)); do
    /usr/bin/time -f "%e %M" -o "$work/t" "$@" >"$out" 2>"$work/err" || {
      echo "bench: $* failed:" >&2
      sed 's/^/    /' "$work/err" | head -5 >&2
    }
    read -r t m < <(tail -n 1 "$work/t")
    times+=("$t")
    mems+=("$m")
  done
  echo "$(printf '%s\n' "${times[@]}" | median) $(printf '%s\n' "${mems[@]}" | median)"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# Geometric mean of the ratios on standard input, "-" entries left out.
geomean() { awk '$1 != "-" { s += log($1); n++ } END { if (n) printf "%.2f", exp(s / n); else print "-" }'; }

status=0
if [ "$programs" = yes ]; then
  lua_ratios=() py_ratios=() mismatches=()
  printf '%-11s %8s %8s %9s %9s %8s %9s %8s %9s  %s\n' benchmark tarn-s lua-s python-s lua/tarn py/tarn tarn-KiB lua-KiB py-KiB outputs
  for src in bench/programs/*.tn; do
    name=$(basename "$src" .tn)
    "$TARNC" -s -o "$work/$name.tnx" "$src"
    read -r tt tm < <(measure "$work/$name.tarn.out" "$TARN" "$work/$name.tnx")
    read -r lt lm < <(measure "$work/$name.lua.out" lua5.4 "bench/programs/$name.lua")
    read -r pt pm < <(measure "$work/$name.py.out" python3 "bench/programs/$name.py")
    agree=same
    for peer in lua py; do
      if ! cmp -s "$work/$name.tarn.out" "$work/$name.$peer.out"; then
        agree="MISMATCH"
        mismatches+=("$name: tarn and $peer differ; first differing lines:"$'\n'"$({ diff "$work/$name.tarn.out" "$work/$name.$peer.out" || true; } | head -6)")
      fi
    done
    lr=$(ratio "$lt" "$tt")
    pr=$(ratio "$pt" "$tt")
    lua_ratios+=("$lr")
    py_ratios+=("$pr")
    printf '%-11s %8s %8s %9s %9s %8s %9s %8s %9s  %s\n' "$name" "$tt" "$lt" "$pt" "$lr" "$pr" "$tm" "$lm" "$pm" "$agree"
  done
  printf '%-11s %8s %8s %9s %9s %8s\n' geomean "" "" "" \
    "$(printf '%s\n' "${lua_ratios[@]}" | geomean)" "$(printf '%s\n' "${py_ratios[@]}" | geomean)"
  if ((${#mismatches[@]})); then
    status=1
    echo
    echo "OUTPUT MISMATCH (the three implementations of a benchmark must print the same):"
    printf '%s\n' "${mismatches[@]}"
  fi
fi

if [ "$scaling" = yes ]; then
  [ "$programs" = yes ] && echo
  bash bench/scaling/run.sh || status=1
fi
exit "$status"
