#!/usr/bin/env bash
# Times tarnc on a generated program of about 1,000 lines: prints the
# median wall time of several translations (default 11).
# Usage: bash bench/translate/run.sh [runs] [lines]
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-11}
lines=${2:-1000}
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_TESTS=OFF >/dev/null
ninja -C build-bench tarnc >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 bench/translate/generate.py "$lines" >"$work/prog.tn"
echo "program: $(wc -l <"$work/prog.tn") lines"
build-bench/tarnc -o "$work/prog.tnx" "$work/prog.tn"
times=()
for ((k = 0; k < runs; k++)); do
  start=$(date +%s%N)
  build-bench/tarnc -o "$work/prog.tnx" "$work/prog.tn"
  end=$(date +%s%N)
  times+=($(((end - start) / 1000)))
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}')
echo "tarnc: median $median microseconds over $runs runs ($(stat -c %s "$work/prog.tnx") bytes of icode)"
