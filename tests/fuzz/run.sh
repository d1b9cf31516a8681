#!/usr/bin/env bash
# A campaign of malformed icode files against the interpreter.
#
#   run.sh [options] TARNC TARN
#     -n COUNT    mutants to run (default 300)
#     -s SEED     first seed (default 1); mutant i uses seed SEED+i
#     -k KINDS    comma-separated mutation kinds (default: all; see mutate.pl)
#     -t SECONDS  time allowed for each run (default 2)
#     -o DIR      where reproducers are kept (default: a new temporary folder)
#     -H          count runs that time out as findings too
#
# The program tests (tests/programs/**/*.tn, *.tas) and the start-up fixtures
# are translated with TARNC; each mutant of one of them is run by TARN with
# small stacks and regions. A run is a finding when it ends by a signal or
# with an exit status other than 0, 1 and 3, when a sanitizer reports, or
# (with -H) when it does not end in time. Each finding is kept as
# DIR/finding-SEED.tnx with DIR/finding-SEED.txt (source, mutation, status,
# the end of standard error). Exits 1 when there are findings.
set -uo pipefail

count=300 seed=1 kinds= limit=2 keep= hangs=0
while getopts n:s:k:t:o:H opt; do
  case $opt in
    n) count=$OPTARG ;;
    s) seed=$OPTARG ;;
    k) kinds=$OPTARG ;;
    t) limit=$OPTARG ;;
    o) keep=$OPTARG ;;
    H) hangs=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 2 ] || { echo "usage: run.sh [-n COUNT] [-s SEED] [-k KINDS] [-t SECONDS] [-o DIR] [-H] TARNC TARN" >&2; exit 2; }
tarnc=$(realpath "$1") tarn=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
tests=$(dirname "$here")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
own_keep=0
[ -n "$keep" ] || { keep=$(mktemp -d "${TMPDIR:-/tmp}/tarn-fuzz.XXXXXX"); own_keep=1; }
mkdir -p "$keep" "$work/seeds" "$work/run"

# The seeds, translated from their own folders, in a fixed order.
mapfile -t sources < <(cd "$tests" && find programs startup -name '*.tn' -o -name '*.tas' | LC_ALL=C sort)
seeds=()
for src in "${sources[@]}"; do
  name=${src//\//_}
  out="$work/seeds/${name%.*}.tnx"
  if (cd "$tests/$(dirname "$src")" && "$tarnc" -o "$out" "$(basename "$src")") >/dev/null 2>&1 &&
     [ "$(stat -c %s "$out")" -ge 108 ]; then
    seeds+=("$out")
  fi
done
[ ${#seeds[@]} -gt 0 ] || { echo "no seed translated" >&2; exit 2; }

settings=(MSTKSIZE=2000 COEXPSIZE=1000 STRSIZE=4000 BLKSIZE=4000 QLSIZE=500
          ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:exitcode=99
          UBSAN_OPTIONS=halt_on_error=1:exitcode=99:print_stacktrace=1)
unsetting=(-u TRACE -u NOERRBUF -u HEAPSIZE -u BLOCKSIZE -u STATSIZE -u STATINCR -u TARNCORE)

findings=0 timeouts=0 ran=0
for ((i = 0; i < count; i++)); do
  s=$((seed + i))
  base=${seeds[$((s % ${#seeds[@]}))]}
  mutant="$work/run/prog.tnx"
  rm -rf "$work/run" && mkdir -p "$work/run"
  what=$(perl "$here/mutate.pl" "$base" "$mutant" "$s" "$kinds") || { echo "mutate.pl failed" >&2; exit 2; }
  # Output to standard output is discarded; files the program writes are
  # limited in size, and a write beyond the limit fails instead of ending it.
  (cd "$work/run" && ulimit -f 4096 && trap '' XFSZ &&
   exec env "${unsetting[@]}" "${settings[@]}" timeout -k 1 "$limit" "$tarn" prog.tnx \
     </dev/null >/dev/null 2>"$work/err")
  status=$?
  ran=$((ran + 1))
  reason=
  if grep -qE 'AddressSanitizer|LeakSanitizer|runtime error: |UndefinedBehaviorSanitizer' "$work/err"; then
    reason="sanitizer report"
  elif [ $status -eq 124 ] || [ $status -eq 137 ]; then
    timeouts=$((timeouts + 1))
    [ $hangs -eq 1 ] && reason="no end within ${limit}s"
  elif [ $status -ne 0 ] && [ $status -ne 1 ] && [ $status -ne 3 ]; then
    reason="exit status $status"
  fi
  if [ -n "$reason" ]; then
    findings=$((findings + 1))
    cp "$mutant" "$keep/finding-$s.tnx"
    {
      echo "source: $(basename "$base")"
      echo "seed: $s"
      echo "mutation: $what"
      echo "result: $reason"
      echo "standard error (end):"
      tail -c 3000 "$work/err"
    } >"$keep/finding-$s.txt"
    echo "finding: seed $s, $(basename "$base"), $what: $reason"
  fi
done
if [ $findings -eq 0 ] && [ $own_keep -eq 1 ]; then
  rm -rf "$keep"
  echo "$ran mutants of ${#seeds[@]} seeds, no findings, $timeouts timeouts"
  exit 0
fi
echo "$ran mutants of ${#seeds[@]} seeds, $findings findings, $timeouts timeouts; reproducers in $keep"
[ $findings -eq 0 ]
