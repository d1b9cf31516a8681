#!/usr/bin/env bash
# Runs each growth workload of bench/scaling once at N and once at 2N and
# prints the times and their ratio t(2N)/t(N): about 2 when the cost grows
# linearly with the data, about 4 when it grows with its square. The times
# are processor seconds (user and system), which a busy machine disturbs
# less than wall time.
# Usage: bash bench/scaling/run.sh
# TARN and TARNC name the interpreter and translator to time (default the
# Release build of bench/run.sh, build-bench/); TIMEOUT is the limit of one
# run in seconds (default 120), past which the run is stopped and its time
# shown as "timeout"; SCALING_RUNS=k runs each size k times and shows the
# medians (default 1).
set -euo pipefail
# Paths given from elsewhere still name the same files after the cd.
for v in TARN TARNC; do
  [ -n "${!v:-}" ] && [ -e "${!v}" ] && printf -v "$v" %s "$(realpath "${!v}")"
done
cd "$(dirname "$0")/../.."
TARN=${TARN:-./build-bench/tarn}
TARNC=${TARNC:-./build-bench/tarnc}
TIMEOUT=${TIMEOUT:-120}
SCALING_RUNS=${SCALING_RUNS:-1}
[[ $SCALING_RUNS =~ ^[1-9][0-9]*$ ]] || { echo "scaling: SCALING_RUNS must be a positive count" >&2; exit 2; }
for tool in "$TARN" "$TARNC"; do
  [ -x "$tool" ] || { echo "scaling: $tool is not an executable; run bench/run.sh --scaling or set TARN and TARNC" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Median of the numbers on standard input.
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# Runs one workload SCALING_RUNS times: prints "cpu-seconds KiB" (medians),
# or "timeout -" or "error -" as soon as a run ends so.
run_sized() {
  local rc k
  : >"$work/runs"
  for ((k = 0; k < SCALING_RUNS; k++)); do
    rc=0
    /usr/bin/time -f "%U %S %M" -o "$work/t" timeout -k 5 "$TIMEOUT" "$TARN" "$@" >"$work/out" 2>"$work/err" || rc=$?
    if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
      echo "timeout -"
      return
    elif [ "$rc" -ne 0 ]; then
      echo "error -"
      sed 's/^/    /' "$work/err" | head -5 >&2
      return
    fi
    tail -n 1 "$work/t" | awk '{ printf "%.2f %s\n", $1 + $2, $3 }' >>"$work/runs"
  done
  echo "$(cut -d' ' -f1 "$work/runs" | median) $(cut -d' ' -f2 "$work/runs" | median)"
}

# name, program, N, extra argument ("" for none), whether to run at 2N.
workloads=(
  "table-strkeys table 100000 - yes"
  "list-put-sub list 1000000 - yes"
  "nested-lists nested 100000 - yes"
  "live-coexprs coexpr 10000 - yes"
  "table-1M-build table 1000000 build no"
)

printf '%-15s %9s %10s %10s %10s %11s %11s\n' workload N 't(N)-s' 't(2N)-s' 't2N/tN' 'KiB(N)' 'KiB(2N)'
for w in "${workloads[@]}"; do
  read -r name prog n extra twice <<<"$w"
  "$TARNC" -s -o "$work/$prog.tnx" "bench/scaling/$prog.tn"
  args=()
  [ "$extra" = - ] || args=("$extra")
  read -r t1 m1 < <(run_sized "$work/$prog.tnx" "$n" "${args[@]}")
  t2=- m2=- ratio=-
  if [ "$twice" = yes ]; then
    read -r t2 m2 < <(run_sized "$work/$prog.tnx" $((2 * n)) "${args[@]}")
    ratio=$(awk -v a="$t2" -v b="$t1" 'BEGIN { if (a + 0 == a && b + 0 == b && b > 0) printf "%.2f", a / b; else print "-" }')
  fi
  printf '%-15s %9s %10s %10s %10s %11s %11s\n' "$name" "$n" "$t1" "$t2" "$ratio" "$m1" "$m2"
done
