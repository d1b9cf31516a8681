#!/usr/bin/env bash
# Runs the examples of the documents and compares what they print with what
# the documents show.  Usage: check_examples.sh TARNC TARN [DOCUMENT ...]
# (by default docs/guide.md, docs/reference.md and README.md).
#
# The convention, in the Markdown source of a document:
#   ```tarn            a complete program; the next fenced block that is not
#                      a `file` block must be its `output` block
#   ```tarn fragment   a piece of a program: shown, not run
#   ```file NAME       a file the next program finds in its folder (NAME has
#                      no slash)
#   ```output          what the program writes on standard output; when its
#                      first line starts with "$ ", that line is the command
#                      that runs it (run by bash in the program's folder, with
#                      tarnc and tarn on PATH), else `tarnc prog.tn -x`; the
#                      program is saved as the first word of the command that
#                      ends in .tn, else as prog.tn
#   ```stderr          (right after `output`) what it writes on standard
#                      error; without one, standard error must be empty and
#                      the exit status 0
# Other blocks (```sh, ~~~ fences, indented code) are ignored.
set -uo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 TARNC TARN [DOCUMENT ...]" >&2
  exit 2
fi
tarnc=$(realpath "$1") tarn=$(realpath "$2")
shift 2
root=$(cd "$(dirname "$0")/../.." && pwd)
docs=("$@")
[ ${#docs[@]} -gt 0 ] || docs=("$root/docs/guide.md" "$root/docs/reference.md" "$root/README.md")
jobs=${CHECK_JOBS:-4}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/cases"
ln -s "$tarnc" "$work/bin/tarnc"
ln -s "$tarn" "$work/bin/tarn"

# Splits one document into case folders: NNN/where (document:line),
# NNN/cmd, NNN/run/ (the program and its files), NNN/out, NNN/err.
# Problems of form go to $work/problems.
extract() {
  awk -v doc="$1" -v shown="$2" -v cases="$work/cases" -v problems="$work/problems" '
    function problem(line, text) { print shown ":" line ": " text >> problems }
    function start_case() {
      ncase++
      dir = sprintf("%s/%s.%04d", cases, id, ncase)
      system("mkdir -p \"" dir "/run\"")
    }
    function flush_files(   i) {
      for (i = 1; i <= nfiles; i++) {
        path = dir "/run/" fname[i]
        printf "%s", fbody[i] > path
        close(path)
      }
      nfiles = 0
    }
    BEGIN { id = doc; gsub(/[^A-Za-z0-9]/, "_", id); state = "text"; pending = 0; nfiles = 0 }
    {
      if (state == "text") {
        if ($0 ~ /^~~~/) { state = "tilde"; next }
        if ($0 !~ /^```/) next
        info = substr($0, 4)
        sub(/^[ \t]+/, "", info); sub(/[ \t]+$/, "", info)
        split(info, w, /[ \t]+/)
        kind = w[1]; body = ""; bline = NR
        if (kind == "tarn" && w[2] == "fragment") kind = "skip"
        else if (kind == "tarn" || kind == "output" || kind == "file" || kind == "stderr") {
          if (kind == "file" && (w[2] == "" || w[2] ~ /\//)) { problem(NR, "a file block needs a plain NAME"); kind = "skip" }
          if (kind == "file") { fn = w[2] }
        } else kind = "skip"
        if (pending && kind != "file" && kind != "output") {
          problem(pline, "program without an output block (mark it ```tarn fragment)")
          pending = 0; nfiles = 0
        }
        if (kind == "stderr" && !last_output) problem(NR, "stderr block not right after an output block")
        if (kind != "stderr") last_output = 0
        state = "code"; next
      }
      if (state == "tilde") { if ($0 ~ /^~~~/) state = "text"; next }
      # Inside a ``` block.
      if ($0 ~ /^```[ \t]*$/) {
        state = "text"
        if (kind == "tarn") {
          if (pending) problem(pline, "program without an output block (mark it ```tarn fragment)")
          pending = 1; pline = bline; program = body
        } else if (kind == "file") {
          nfiles++; fname[nfiles] = fn; fbody[nfiles] = body
        } else if (kind == "output") {
          if (!pending) { problem(bline, "output block without a program"); next }
          cmd = "tarnc prog.tn -x"; out = body
          if (substr(body, 1, 2) == "$ ") {
            nl = index(body, "\n")
            cmd = substr(body, 3, nl - 3); out = substr(body, nl + 1)
          }
          name = "prog.tn"
          n = split(cmd, cw, /[ \t]+/)
          for (i = 1; i <= n; i++) if (cw[i] ~ /\.tn[;&|)]*$/) { name = cw[i]; sub(/[;&|)]+$/, "", name); break }
          start_case()
          printf "%s:%d", shown, pline > (dir "/where"); close(dir "/where")
          printf "%d", bline > (dir "/outline"); close(dir "/outline")
          printf "%s\n", cmd > (dir "/cmd"); close(dir "/cmd")
          printf "%s", program > (dir "/run/" name); close(dir "/run/" name)
          printf "%s", out > (dir "/out"); close(dir "/out")
          flush_files()
          pending = 0; last_output = 1
        } else if (kind == "stderr") {
          if (last_output) { printf "%s", body > (dir "/err"); close(dir "/err"); printf "%d", bline > (dir "/errline"); close(dir "/errline") }
          last_output = 0
        }
        next
      }
      body = body $0 "\n"
    }
    END {
      if (state != "text") problem(bline, "block not closed")
      if (pending) problem(pline, "program without an output block (mark it ```tarn fragment)")
    }
  ' "$1"
}

for d in "${docs[@]}"; do
  if [ ! -f "$d" ]; then
    echo "$d: no such document" >>"$work/problems"
    continue
  fi
  shown=$(realpath --relative-to="$root" "$d")
  [[ $shown == ../* ]] && shown=$d
  extract "$d" "$shown"
done

# Runs one case; leaves "pass" or the report in NNN/result.
run_case() {
  local c=$1 status
  (
    cd "$c/run" || exit 99
    unset TRACE NOERRBUF COEXPSIZE STRSIZE HEAPSIZE BLOCKSIZE BLKSIZE STATSIZE STATINCR \
      MSTKSIZE QLSIZE TARNCORE TARNPATH
    ulimit -f 4096  # a runaway program is stopped at 4 MB of output
    PATH="$work/bin:$PATH" timeout 30 bash -c "$(cat "$c/cmd")" </dev/null >"$c/actual.out" 2>"$c/actual.err"
  )
  status=$?
  {
    local where
    where=$(cat "$c/where")
    local doc=${where%:*}
    if ! cmp -s "$c/out" "$c/actual.out"; then
      echo "$where: standard output differs (shown at line $(cat "$c/outline")):"
      diff -u --label "shown" --label "printed" "$c/out" "$c/actual.out" | head -n 60
    fi
    if [ -f "$c/err" ]; then
      if ! cmp -s "$c/err" "$c/actual.err"; then
        echo "$where: standard error differs (shown at $doc:$(cat "$c/errline")):"
        diff -u --label "shown" --label "printed" "$c/err" "$c/actual.err" | head -n 60
      fi
    else
      if [ -s "$c/actual.err" ]; then
        echo "$where: unexpected standard error:"
        head -n 20 "$c/actual.err" | sed 's/^/  /'
      fi
      if [ "$status" != 0 ]; then echo "$where: exit status $status"; fi
    fi
  } >"$c/report"
  if [ -s "$c/report" ]; then mv "$c/report" "$c/result"; else echo pass >"$c/result"; fi
}

cases=("$work"/cases/*)
[ -e "${cases[0]}" ] || cases=()
running=0
for c in "${cases[@]}"; do
  run_case "$c" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=0
if [ -s "$work/problems" ]; then
  cat "$work/problems"
  failed=$(wc -l <"$work/problems")
fi
for c in "${cases[@]}"; do
  if [ "$(cat "$c/result" 2>/dev/null)" != pass ]; then
    cat "$c/result" 2>/dev/null || echo "$(cat "$c/where"): not run"
    failed=$((failed + 1))
  fi
done
echo "${#cases[@]} examples run, $failed failing"
[ "$failed" -eq 0 ]
