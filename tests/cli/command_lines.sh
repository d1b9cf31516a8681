#!/usr/bin/env bash
# The command lines of tarnc and tarn: help and version, scripts and
# programs on standard input, the exit status of a run, the hint after
# loading a source file, and the reasons given for inputs and outputs that
# cannot be used.
#
# Usage: command_lines.sh TARNC TARN
#
# Each case of the table is one line of fields separated by " | ":
#   who      all, or user: skipped when run as root, whom file permissions
#            do not stop
#   what     what the case shows
#   command  run by bash in a fresh copy of the fixtures, with $TARNC, $TARN
#            and $BIN (the folder of both) set
#   stdin    empty for none, <FILE for a fixture, else text (\n escapes)
#   status   the expected exit status
#   stdout, stderr
#            empty: nothing; =TEXT: exactly TEXT (\n escapes);
#            ~ERE: some line matches; <FILE: exactly the fixture's text
set -uo pipefail
TARNC=$(realpath "$1") TARN=$(realpath "$2")
BIN=$(dirname "$TARNC")
export TARNC TARN BIN
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT

# The fixtures, made once and copied for each case.
fixtures=$work/fixtures
mkdir -p "$fixtures/dir.tn" "$fixtures/tmp" "$fixtures/ro"
cd "$fixtures"
cat >hello.tn <<'EOF'
procedure main()
  write("Hello, world!")
end
EOF
cat >args.tn <<'EOF'
procedure main(args)
  write(*args)
  every write(!args)
end
EOF
{ echo '#!/usr/bin/env -S tarnc -x'; cat args.tn; } >script
cat >runerr <<'EOF'
#!/usr/bin/env -S tarnc -x
procedure main()
  write(1 + "x")
end
EOF
cat >badscript <<'EOF'
#!/usr/bin/env -S tarnc -x
procedure main()
  break
end
EOF
cp badscript bad.tn
cat >linker.tn <<'EOF'
#!/usr/bin/env -S tarnc -x
link helper
procedure main()
  write(helper())
end
EOF
cat >helper.tn <<'EOF'
procedure helper()
  return "helped"
end
EOF
cat >exit7.tn <<'EOF'
procedure main()
  exit(7)
end
EOF
# Ends its own interpreter with SIGTERM.
cat >kill.tn <<'EOF'
procedure main()
  system("kill -TERM $PPID")
  write("not reached")
end
EOF
cat >forever.tn <<'EOF'
procedure main()
  system("touch started")
  repeat 1
end
EOF
cat >undefined.tn <<'EOF'
procedure main()
  upper("abc")
end
EOF
cat >version.tn <<'EOF'
procedure main()
  write(&version)
end
EOF
# Larger than an icode header, so the interpreter reads one from it.
{ for i in $(seq 10); do echo "# comment line $i of a source file"; done; cat hello.tn; } >long.tn
cp script ro/script
chmod +x script runerr badscript linker.tn ro/script
chmod 555 ro
"$TARNC" -o hello.tnx hello.tn && "$TARNC" -o version.tnx version.tn || exit 1
# --version: the interpreter's &version, and the icode version, which is
# the tag of the files the translator writes and the interpreter loads.
{ "$TARN" version.tnx; printf 'icode version %s\n' "$(dd if=version.tnx bs=1 skip=44 count=64 2>/dev/null | tr -d '\0')"; } >version.expected
echo keep >notes.txt

cases() {
  cat <<'EOF'
all | tarnc -h prints the usage | $TARNC -h | | 0 | ~^ +tarnc -x FILE | 
all | tarnc --help prints the usage | $TARNC --help | | 0 | ~^  -x  | 
all | tarnc --version | $TARNC --version | | 0 | <version.expected | 
all | tarn --version | $TARN --version | | 0 | <version.expected | 
all | tarn -h alone prints the usage | $TARN -h | | 0 | ~^usage: tarn \[-e ERRFILE\] | 
all | tarn --help alone prints the usage | $TARN --help | | 0 | ~^usage: tarn | 
all | tarn skips -h before an icode file | $TARN -h hello | | 0 | =Hello, world!\n | 
all | tarn skips --version before an icode file | $TARN --version hello x | | 0 | =Hello, world!\n | 
all | tarn skips other spellings | $TARN -help | | 1 | | =error in startup code\nno icode file specified\n
all | tarn skips -h after another option | $TARN -v -h | | 1 | | =error in startup code\nno icode file specified\n
all | tarnc refuses an unknown option | $TARNC -q hello.tn | | 1 | | ~^tarnc: unknown option -q$
all | tarnc -x needs a file | $TARNC -x | | 1 | | ~^usage: tarnc
all | a script without a suffix, with arguments | $TARNC -x script a 'b c' | | 0 | =2\na\nb c\n | 
all | -x first: the options after FILE are the program's | $TARNC -x script -o -h | | 0 | =2\n-o\n-h\n | 
all | a script runs through its #! line | PATH=$BIN:$PATH ./script a | | 0 | =1\na\n | 
all | a .tn script runs through its #! line and links next to itself | PATH=$BIN:$PATH ./linker.tn | | 0 | =helped\n | 
all | a script without a suffix links next to itself too | cp linker.tn linkscript; PATH=$BIN:$PATH ./linkscript | | 0 | =helped\n | 
all | a script in a read-only folder writes nothing there | PATH=$BIN:$PATH ro/script x; ls -A ro | | 0 | =1\nx\nscript\n | 
all | the temporary files of a script are removed | TMPDIR=$PWD/tmp $TARNC -x script; ls -A tmp | | 0 | =0\n | 
all | and after a failed translation | TMPDIR=$PWD/tmp $TARNC -x badscript; s=$?; ls -A tmp; exit $s | | 1 | | ~^badscript:
all | the program's exit status is passed through | $TARNC -x exit7.tn | | 7 | | 
all | so is the trailing -x form's, which keeps its icode file | $TARNC exit7.tn -x; s=$?; ls exit7.tnx; exit $s | | 7 | =exit7.tnx\n | 
all | death by signal N is status 128+N; temporaries are removed | TMPDIR=$PWD/tmp $TARNC -x kill.tn; s=$?; ls -A tmp; exit $s | | 143 | | 
all | termination sent to tarnc reaches the program | TMPDIR=$PWD/tmp $TARNC -x forever.tn & p=$!; until [ -e started ]; do sleep 0.05; done; kill -TERM $p; wait $p; s=$?; ls -A tmp; exit $s | | 143 | | 
all | a run-time error names the script | $TARNC -x runerr | | 1 | | ~^File runerr; Line 3$
all | a syntax error names the script | $TARNC -x badscript | | 1 | | ~^badscript:3: 
all | tarnc -x - runs standard input | $TARNC -x - a b | <args.tn | 0 | =2\na\nb\n | 
all | tarnc - -x runs standard input | $TARNC - -x a | <args.tn | 0 | =1\na\n | 
all | tarnc -o FILE - translates standard input | $TARNC -o fromstdin.tnx - && $TARN fromstdin | <hello.tn | 0 | =Hello, world!\n | 
all | tarnc - needs a name for its output | $TARNC - | <hello.tn | 1 | | =tarnc: a program read from standard input needs -o FILE to name its output\n
all | standard input is named stdin in reports | $TARNC -x - | <bad.tn | 1 | | ~^stdin:3: 
all | standard input is read once | $TARNC -o x.tnx - - | | 1 | | =tarnc: standard input can be read only once\n
all | tarn on a missing .tn file | $TARN missing.tn | | 1 | | =error in startup code\nmissing.tn: cannot open interpreter file\n(missing.tn is Tarn source: run it with tarnc missing.tn -x)\n
all | tarn on a source file | $TARN long.tn | | 1 | | ~^\(long\.tn is Tarn source: run it with tarnc long\.tn -x\)$
all | the hint follows the report into the -e file | $TARN -e log missing.tn; s=$?; cat log; exit $s | | 1 | =error in startup code\nmissing.tn: cannot open interpreter file\n(missing.tn is Tarn source: run it with tarnc missing.tn -x)\n | 
all | no hint for other names | $TARN missing | | 1 | | =error in startup code\nmissing: cannot open interpreter file\n
all | no hint when a .tn file loads | cp hello.tnx icode.tn; $TARN icode.tn | | 0 | =Hello, world!\n | 
all | an input folder | $TARNC dir.tn | | 1 | | =dir.tn: cannot read the file: is a directory\n
all | a missing input | $TARNC missing.tn | | 1 | | =missing.tn: cannot read the file: no such file or directory\n
user | an unreadable input | cp hello.tn noperm.tn; chmod 000 noperm.tn; $TARNC noperm.tn | | 1 | | =noperm.tn: cannot read the file: permission denied\n
all | a script that is a folder | $TARNC -x ro | | 1 | | =ro: cannot read the file: is a directory\n
all | a missing script | $TARNC -x nothere a | | 1 | | =nothere: cannot read the file: no such file or directory\n
all | the other inputs are still translated and reported | $TARNC bad.tn missing.tn | | 1 | | ~^bad\.tn:3: 
all | and the unreadable ones in their turn | $TARNC bad.tn missing.tn | | 1 | | ~^missing\.tn: cannot read the file: no such file or directory$
all | tarnc -d on a folder | $TARNC -d dir.tn | | 1 | | =dir.tn: cannot read the file: is a directory\n
all | -o into a missing folder | $TARNC -o none/p.tnx hello.tn | | 1 | | =none/p.tnx: cannot write the file: no such file or directory\n
all | -o below a file | $TARNC -o hello.tn/p.tnx hello.tn | | 1 | | =hello.tn/p.tnx: cannot write the file: not a directory\n
all | -d -o into a missing folder | $TARNC -d -o none/p.tas hello.tnx | | 1 | | =none/p.tas: cannot write the file: no such file or directory\n
user | -o into a read-only folder | $TARNC -o ro/p.tnx hello.tn | | 1 | | =ro/p.tnx: cannot write the file: permission denied\n
all | a call of a name defined nowhere is a warning | $TARNC undefined.tn | | 0 | | =undefined.tn:2: warning: 'upper' is called but never defined\n
all | -s silences the warning | $TARNC -s undefined.tn | | 0 | | 
all | a failed translation removes the stale icode file | cp hello.tnx p.tnx; cp bad.tn p.tn; $TARNC p.tn 2>/dev/null; $TARN p | | 1 | | =error in startup code\np: cannot open interpreter file\n
all | the same for -o | cp hello.tnx q.tnx; $TARNC -o q.tnx bad.tn 2>/dev/null; s=$?; ls q.tnx 2>/dev/null; exit $s | | 1 | | 
all | a file that is not icode is kept | $TARNC -o notes.txt bad.tn 2>/dev/null; s=$?; cat notes.txt; exit $s | | 1 | =keep\n | 
EOF
}

# Whether the output file matches the expectation; says why not.
matches() {
  local file=$1 want=$2
  case $want in
    '') [ ! -s "$file" ] ;;
    '*') true ;;
    =*) [ "$(cat "$file"; echo .)" == "$(printf '%b' "${want#=}"; echo .)" ] ;;
    '~'*) grep -qE -- "${want#\~}" "$file" ;;
    '<'*) cmp -s "$file" "$fixtures/${want#<}" ;;
    *) echo "bad expectation: $want"; false ;;
  esac
}

trim() {
  local s=$1
  s=${s#"${s%%[! ]*}"}
  printf '%s' "${s%"${s##*[! ]}"}"
}

root=false
[ "$(id -u)" = 0 ] && root=true
passed=0 failed=0 skipped=0 n=0
while IFS= read -r line; do
  n=$((n + 1))
  IFS='|' read -r who what command stdin status stdout stderr <<<"${line// | /|}"
  who=$(trim "$who") what=$(trim "$what") stdin=$(trim "$stdin") status=$(trim "$status")
  stdout=$(trim "$stdout") stderr=$(trim "$stderr")
  if [ "$who" = user ] && $root; then
    echo "skip: $what (run as root, whom file permissions do not stop)"
    skipped=$((skipped + 1))
    continue
  fi
  dir=$work/case$n
  cp -a "$fixtures" "$dir"
  case $stdin in
    '') input=/dev/null ;;
    '<'*) input=$dir/${stdin#<} ;;
    *) printf '%b' "$stdin" >"$dir/.stdin"; input=$dir/.stdin ;;
  esac
  (cd "$dir" && timeout 60 bash -c "$command") <"$input" >"$work/out" 2>"$work/err"
  got=$?
  why=()
  [ "$got" = "$status" ] || why+=("exit status $got, expected $status")
  matches "$work/out" "$stdout" || why+=("standard output does not match: ${stdout:-nothing}")
  matches "$work/err" "$stderr" || why+=("standard error does not match: ${stderr:-nothing}")
  if [ ${#why[@]} -eq 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what"
    echo "  command: $command"
    printf '  %s\n' "${why[@]}"
    echo "  standard output:"; sed 's/^/    /' "$work/out"
    echo "  standard error:"; sed 's/^/    /' "$work/err"
  fi
  chmod -R u+rwx "$dir"
  rm -rf "$dir"
done < <(cases)
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
