#!/usr/bin/env bash
# Runs one program test: translates NAME.tas or NAME.tn with tarnc, runs it
# with tarn and compares standard output (and, if NAME.err exists, standard
# error) with the expected files. NAME.in, if present, is standard input;
# NAME.args holds program arguments and NAME.env environment settings
# (VAR=VALUE), one per line; NAME.status the expected exit status;
# NAME.errgrep lines that must each appear in standard error (for reports
# too long to keep whole).
set -uo pipefail
tarnc=$1 tarn=$2 prog=$3
dir=$(dirname "$prog")
base=${prog%.*}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Translated from its own folder, so that reports name the file as NAME.tn.
if ! (cd "$dir" && "$tarnc" -o "$work/prog.tnx" "$(basename "$prog")") >"$work/tarnc.out" 2>&1; then
  echo "translation failed:"; cat "$work/tarnc.out"; exit 1
fi
args=()
[ -f "$base.args" ] && mapfile -t args <"$base.args"
envs=()
[ -f "$base.env" ] && mapfile -t envs <"$base.env"
input=/dev/null
[ -f "$base.in" ] && input="$base.in"
(cd "$dir" && env "${envs[@]}" "$tarn" "$work/prog.tnx" "${args[@]}" <"$input" >"$work/out" 2>"$work/err")
status=$?
expected_status=0
[ -f "$base.status" ] && expected_status=$(cat "$base.status")
fail=0
if ! diff -u "$base.out" "$work/out"; then fail=1; fi
if [ -f "$base.err" ] && ! diff -u "$base.err" "$work/err"; then fail=1; fi
if [ -f "$base.errgrep" ]; then
  while IFS= read -r line; do
    grep -qxF -- "$line" "$work/err" || { echo "missing in standard error: $line"; fail=1; }
  done <"$base.errgrep"
fi
if [ "$status" != "$expected_status" ]; then
  echo "exit status $status, expected $expected_status"; cat "$work/err"; fail=1
fi
exit $fail
