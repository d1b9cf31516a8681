#!/usr/bin/env bash
# A campaign of hostile assembly programs: valid instructions in orders no
# translation makes.
#
#   assembly.sh [-n COUNT] [-s SEED] [-k KINDS] [-t SECONDS] [-o DIR] [-H] TARNC TARN
#
# The options are those of common.sh; KINDS are assembly.pl's. Each case is
# assembled by TARNC and, when it assembles, run by TARN with small stacks
# and regions. Either is a finding when it ends by a signal or with a
# status other than 0 and 1 (TARN: 0, 1 and 3), when a sanitizer reports,
# or when it does not end in time (TARN: only with -H, as its loops may
# well be endless). Each finding is kept as
# DIR/finding-SEED.tas (and .tnx when TARN failed) with
# DIR/finding-SEED.txt. Exits 1 when there are findings.
set -uo pipefail
usage=assembly.sh
. "$(dirname "$0")/common.sh"

assembled=0
for ((i = 0; i < count; i++)); do
  s=$((seed + i))
  rm -rf "$work/run" && mkdir -p "$work/run"
  what=$(perl "$here/assembly.pl" "$work/run/prog.tas" "$s" "$kinds") || { echo "assembly.pl failed" >&2; exit 2; }
  translate_and_run tas 1
  ran=$((ran + 1)) assembled=$((assembled + translated))
  if [ -n "$reason" ]; then
    keep_case "finding-$s" tas "seed: $s" "kinds: $what"
    echo "finding: seed $s, $what: $step: $reason"
  fi
done
finish "programs ($assembled assembled)"
