#!/usr/bin/env bash
# Shrinks the reproducer of a finding while it shows the same fault.
#
#   shrink.sh [-t SECONDS] [-o DIR] [-H] TARNC TARN FILE
#
# FILE is a .tn or .tas kept by source.sh or assembly.sh. It is translated
# by TARNC and, when that succeeds, run by TARN, as the campaigns do; its
# fault is named as faults.pl names it. Then lines, and afterwards (when
# lines longer than 200 characters are left) runs of characters, are
# deleted for as long as the fault stays the same. Writes
# DIR/NAME.small.EXT (DIR: FILE's folder). Exits 1 when FILE shows no fault.
set -uo pipefail
usage=shrink.sh operands="TARNC TARN FILE"
. "$(dirname "$0")/common.sh"
file=$3 ext=${3##*.} name=$(basename "${3%.*}")
[ $own_keep -eq 1 ] && { rmdir "$keep"; keep=$(dirname "$file"); }
small="$keep/$name.small.$ext"

# try TEXTFILE: sets `fault` to the fault TEXTFILE shows, or empty.
tries=0
try() {
  tries=$((tries + 1))
  rm -rf "$work/run" && mkdir -p "$work/run" && cp "$1" "$work/run/prog.$ext"
  translate_and_run "$ext" 1
  fault=
  [ -n "$reason" ] || return 0
  keep=$work keep_finding try "$work/err" "command: $step" "result: $reason"
  fault=$(perl "$here/faults.pl" -1 "$work/try.txt")
}

try "$file"
target=$fault
[ -n "$target" ] || { echo "$file: no fault"; exit 1; }
echo "fault: $target"

# Chunks of lines, halved until single lines; again while that helps.
mapfile -t lines <"$file"
before=-1
while [ ${#lines[@]} -ne $before ]; do
  before=${#lines[@]}
  for ((chunk = (${#lines[@]} + 1) / 2; chunk >= 1; chunk /= 2)); do
    for ((i = 0; i < ${#lines[@]};)); do
      cand=("${lines[@]:0:i}" "${lines[@]:i+chunk}")
      printf '%s\n' "${cand[@]}" >"$work/cand"
      try "$work/cand"
      if [ "$fault" = "$target" ]; then lines=("${cand[@]}"); else i=$((i + chunk)); fi
    done
  done
done
printf '%s\n' "${lines[@]}" >"$small"

# Then runs of characters, within a budget of tries, when long lines are
# left (deep nesting, long literals).
text=$(cat "$small")
longest=$(awk '{ if (length > n) n = length } END { print n + 0 }' "$small")
[ "$longest" -gt 200 ] || { echo "$(stat -c %s "$file") bytes to $(stat -c %s "$small") in $tries tries: $small"; exit 0; }
for ((chunk = ${#text} / 2; chunk >= 1 && tries < 3000; chunk /= 2)); do
  for ((i = 0; i < ${#text} && tries < 3000;)); do
    printf '%s\n' "${text:0:i}${text:i+chunk}" >"$work/cand"
    try "$work/cand"
    if [ "$fault" = "$target" ]; then text=${text:0:i}${text:i+chunk}; else i=$((i + chunk)); fi
  done
done
printf '%s\n' "$text" >"$small"
echo "$(stat -c %s "$file") bytes to $(stat -c %s "$small") in $tries tries: $small"
