#!/usr/bin/env bash
# A campaign of malformed icode files against the interpreter.
#
#   run.sh [-n COUNT] [-s SEED] [-k KINDS] [-t SECONDS] [-o DIR] [-H] TARNC TARN
#
# The options are those of common.sh; KINDS are mutate.pl's. The program
# tests (tests/programs/**/*.tn, *.tas) and the start-up fixtures are
# translated with TARNC; each mutant of one of them is run by TARN with
# small stacks and regions. A run is a finding when it ends by a signal or
# with an exit status other than 0, 1 and 3, when a sanitizer reports, or
# (with -H) when it does not end in time. Each finding is kept as
# DIR/finding-SEED.tnx with DIR/finding-SEED.txt (source, mutation, status,
# the end of standard error). Exits 1 when there are findings.
set -uo pipefail
usage=run.sh
. "$(dirname "$0")/common.sh"

# The seeds, translated from their own folders, in a fixed order.
mkdir -p "$work/seeds"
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

for ((i = 0; i < count; i++)); do
  s=$((seed + i))
  base=${seeds[$((s % ${#seeds[@]}))]}
  mutant="$work/run/prog.tnx"
  rm -rf "$work/run" && mkdir -p "$work/run"
  what=$(perl "$here/mutate.pl" "$base" "$mutant" "$s" "$kinds") || { echo "mutate.pl failed" >&2; exit 2; }
  limited "$work/err" "$tarn" prog.tnx
  status=$?
  ran=$((ran + 1))
  if ! verdict $status "$work/err" 0 1 3; then
    cp "$mutant" "$keep/finding-$s.tnx"
    keep_finding "finding-$s" "$work/err" "source: $(basename "$base")" "seed: $s" \
      "mutation: $what" "result: $reason"
    echo "finding: seed $s, $(basename "$base"), $what: $reason"
  fi
done
finish "mutants of ${#seeds[@]} seeds"
