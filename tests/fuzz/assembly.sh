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
  limited "$work/err" "$tarnc" -s -o prog.tnx prog.tas
  status=$?
  ran=$((ran + 1))
  step=tarnc
  if hangs=1 verdict $status "$work/err" 0 1 && [ $status -eq 0 ]; then
    assembled=$((assembled + 1))
    step=tarn
    limited "$work/err" "$tarn" prog.tnx
    verdict $? "$work/err" 0 1 3
  fi
  if [ -n "$reason" ]; then
    cp "$work/run/prog.tas" "$keep/finding-$s.tas"
    [ $step = tarn ] && cp "$work/run/prog.tnx" "$keep/finding-$s.tnx"
    keep_finding "finding-$s" "$work/err" "seed: $s" "kinds: $what" "command: $step" "result: $reason"
    echo "finding: seed $s, $what: $step: $reason"
  fi
done
finish "programs ($assembled assembled)"
