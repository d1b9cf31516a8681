#!/usr/bin/env bash
# Runs every benchmark of bench/programs with tarn and with its Lua and
# Python peers, several times each, and prints per benchmark the median
# whole-process time and peak memory of each, and the ratios to tarn.
# Usage: bash bench/run.sh [runs]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
missing=()
for p in lua5.4 python3 time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq && $SUDO apt-get install -y -qq "${missing[@]}"
fi
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_TESTS=OFF >/dev/null
ninja -C build-bench tarn tarnc >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Median of the numbers on standard input.
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# Runs a command `runs` times; prints "median-seconds median-kilobytes".
measure() {
  local times=() mems=()
  for ((k = 0; k < runs; k++)); do
    /usr/bin/time -f "%e %M" -o "$work/t" "$@" >"$work/out" 2>/dev/null
    read -r t m <"$work/t"
    times+=("$t")
    mems+=("$m")
  done
  echo "$(printf '%s\n' "${times[@]}" | median) $(printf '%s\n' "${mems[@]}" | median)"
}

printf '%-10s %12s %12s %12s %10s %10s %10s %10s\n' benchmark tarn-s lua-s python-s lua/tarn py/tarn tarn-KiB lua-KiB
for src in bench/programs/*.tn; do
  name=$(basename "$src" .tn)
  ./build-bench/tarnc -s -o "$work/$name.tnx" "$src"
  read -r tt tm < <(measure ./build-bench/tarn "$work/$name.tnx")
  read -r lt lm < <(measure lua5.4 "bench/programs/$name.lua")
  read -r pt pm < <(measure python3 "bench/programs/$name.py")
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
  printf '%-10s %12s %12s %12s %10s %10s %10s %10s  (python %s KiB)\n' "$name" "$tt" "$lt" "$pt" \
    "$(ratio "$lt" "$tt")" "$(ratio "$pt" "$tt")" "$tm" "$lm" "$pm"
done
