# What the fuzz campaigns share: their options, how a run is limited, what
# counts as a finding and how it is kept. Sourced by run.sh, source.sh,
# assembly.sh and shrink.sh after they set `usage` (and `operands`, when
# not TARNC TARN).
#
# Options (all campaigns):
#   -n COUNT    cases to run (default 300)
#   -s SEED     first seed (default 1); case i uses seed SEED+i
#   -k KINDS    comma-separated kinds (default: all; see the campaign's .pl)
#   -t SECONDS  time allowed for each run (default 2)
#   -o DIR      where reproducers are kept (default: a new temporary folder)
#   -H          count runs that time out as findings too
# then TARNC TARN.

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
operands=${operands:-TARNC TARN}
read -ra wanted <<<"$operands"
[ $# -eq ${#wanted[@]} ] || { echo "usage: $usage [-n COUNT] [-s SEED] [-k KINDS] [-t SECONDS] [-o DIR] [-H] $operands" >&2; exit 2; }
tarnc=$(realpath "$1") tarn=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
tests=$(dirname "$here")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
own_keep=0
[ -n "$keep" ] || { keep=$(mktemp -d "${TMPDIR:-/tmp}/tarn-fuzz.XXXXXX"); own_keep=1; }
mkdir -p "$keep" "$work/run"

# Small stacks and regions, so that overflows and collections come early;
# sanitizers report with a status of their own instead of aborting.
settings=(MSTKSIZE=2000 COEXPSIZE=1000 STRSIZE=4000 BLKSIZE=4000 QLSIZE=500
          ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:exitcode=99
          UBSAN_OPTIONS=halt_on_error=1:exitcode=99:print_stacktrace=1)
unsetting=(-u TRACE -u NOERRBUF -u HEAPSIZE -u BLOCKSIZE -u STATSIZE -u STATINCR -u TARNCORE)

findings=0 timeouts=0 ran=0

# limited ERRFILE COMMAND...: runs COMMAND in $work/run with the settings
# and the time limit, standard error to ERRFILE. Output to standard output
# is discarded; files the program writes are limited in size, and a write
# beyond the limit fails instead of ending it.
limited() {
  local err=$1
  shift
  (cd "$work/run" && ulimit -f 4096 && trap '' XFSZ &&
   exec env "${unsetting[@]}" "${settings[@]}" timeout -k 1 "$limit" "$@" \
     </dev/null >/dev/null 2>"$err")
}

# verdict STATUS ERRFILE ALLOWED...: sets `reason` when a run that ended
# with STATUS and wrote ERRFILE is a finding: a sanitizer report, a signal,
# a status not among ALLOWED, or (with -H) no end in time. Sets `timed_out`.
verdict() {
  local status=$1 err=$2
  shift 2
  reason= timed_out=0
  if grep -qE 'AddressSanitizer|LeakSanitizer|runtime error: |UndefinedBehaviorSanitizer' "$err"; then
    reason="sanitizer report"
  elif [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    timed_out=1 timeouts=$((timeouts + 1))
    [ $hangs -eq 1 ] && reason="no end within ${limit}s"
  elif [[ " $* " != *" $status "* ]]; then
    reason="exit status $status"
  fi
  [ -z "$reason" ]
}

# keep_finding NAME ERRFILE LINE...: counts a finding and writes
# $keep/NAME.txt from the LINEs and ERRFILE: the start of a sanitizer's
# report, which holds the top of its stack trace, or else the end. The
# caller copies the reproducer itself.
keep_finding() {
  local name=$1 err=$2 at
  shift 2
  findings=$((findings + 1))
  at=$(grep -m1 -nE '==[0-9]+==ERROR|runtime error: ' "$err" | cut -d: -f1)
  {
    printf '%s\n' "$@"
    if [ -n "$at" ]; then
      echo "standard error (from the report):"
      tail -n +"$at" "$err" | head -c 6000
    else
      echo "standard error (end):"
      tail -c 3000 "$err"
    fi
  } >"$keep/$name.txt"
}

# translate_and_run EXT RUN: translates $work/run/prog.EXT with TARNC and,
# when that succeeds and RUN is 1, runs the result with TARN. A translator
# that does not end in time is always a finding; it has ten times the
# time of a run, as some cases are megabytes of source. Sets `step` (the
# program the verdict is about), `translated` (0 or 1), `reason` and
# `timed_out`.
translate_and_run() {
  local ext=$1 run=$2 status
  step=tarnc translated=0
  limit=$((limit * 10)) limited "$work/err" "$tarnc" -s -o prog.tnx "prog.$ext"
  status=$?
  limit=$((limit * 10)) hangs=1 verdict $status "$work/err" 0 1 && [ $status -eq 0 ] || return 0
  translated=1
  [ "$run" -eq 1 ] || return 0
  step=tarn
  limited "$work/err" "$tarn" prog.tnx
  verdict $? "$work/err" 0 1 3
  return 0
}

# keep_case NAME EXT LINE...: keeps the finding of translate_and_run: the
# case as $keep/NAME.EXT, its icode too when TARN failed, and NAME.txt.
keep_case() {
  local name=$1 ext=$2
  shift 2
  cp "$work/run/prog.$ext" "$keep/$name.$ext"
  [ "$step" = tarn ] && cp "$work/run/prog.tnx" "$keep/$name.tnx"
  keep_finding "$name" "$work/err" "$@" "command: $step" "result: $reason"
}

# finish WHAT: the summary line, and the exit status (1 with findings).
finish() {
  if [ $findings -eq 0 ] && [ $own_keep -eq 1 ]; then
    rm -rf "$keep"
    echo "$ran $1, no findings, $timeouts timeouts"
    exit 0
  fi
  echo "$ran $1, $findings findings, $timeouts timeouts; reproducers in $keep"
  [ $findings -eq 0 ]
}
