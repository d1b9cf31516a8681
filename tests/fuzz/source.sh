#!/usr/bin/env bash
# A campaign of hostile source programs against the translator.
#
#   source.sh [-n COUNT] [-s SEED] [-k KINDS] [-t SECONDS] [-o DIR] [-H] TARNC TARN
#
# The options are those of common.sh; KINDS are source.pl's. Each case is
# a mutant of one of the source programs (tests/programs/**/*.tn and
# examples/*.tn) or a program made from the grammar; TARNC translates it
# with -s. A translation is a finding when it ends by a signal or with a
# status other than 0 and 1, when a sanitizer reports, or when it does not
# end in time. A generated program that translates is also run by TARN
# with small stacks and regions, by the rule of run.sh (statuses 0, 1 and 3
# are clean; with -H, no end in time is a finding). Each finding is kept as DIR/finding-SEED.tn (and .tnx
# when TARN failed) with DIR/finding-SEED.txt. Exits 1 when there are
# findings.
set -uo pipefail
usage=source.sh
. "$(dirname "$0")/common.sh"

mapfile -t sources < <(cd "$tests/.." && find tests/programs examples -name '*.tn' | LC_ALL=C sort)
[ ${#sources[@]} -gt 0 ] || { echo "no source programs" >&2; exit 2; }

generated=0 accepted=0 translator_timeouts=0
for ((i = 0; i < count; i++)); do
  s=$((seed + i))
  base=${sources[$((s % ${#sources[@]}))]}
  rm -rf "$work/run" && mkdir -p "$work/run"
  what=$(perl "$here/source.pl" "$tests/../$base" "$work/run/prog.tn" "$s" "$kinds") ||
    { echo "source.pl failed" >&2; exit 2; }
  run=0
  [[ $what == generate* ]] && { generated=$((generated + 1)) base=grammar run=1; }
  translate_and_run tn $run
  ran=$((ran + 1)) accepted=$((accepted + translated))
  [ $step = tarnc ] && [ $timed_out -eq 1 ] && translator_timeouts=$((translator_timeouts + 1))
  if [ -n "$reason" ]; then
    keep_case "finding-$s" tn "source: $base" "seed: $s" "case: $what"
    echo "finding: seed $s, $base, $what: $step: $reason"
  fi
done
finish "programs ($generated generated, $accepted translated, $translator_timeouts translations out of time)"
