#!/usr/bin/env bash
# The storage limits of both modes, each at its bound and past it: strings,
# blocks, large integers, list blocks and sort results, the numeric
# settings, the stacks and recursion. Each case is a small program (or a
# setting) run with the large storage mode off ("small") or on ("large"),
# and what it must print, or the run-time error it must end with.
# Usage: run.sh TARNC TARN
set -uo pipefail
TARNC=$(readlink -f "$1") TARN=$(readlink -f "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# mode # what # settings # program (the body of main) # expected: =OUTPUT,
# !ERROR-NUMBER or ?START-UP-MESSAGE
cases() {
  cat <<'END'
small # a string of 65,535 bytes # # write(*repl("a", 65535)) # =65535
small # one of 65,536 bytes # # write(*repl("a", 65536)) # !306
large # a string of 65,536 bytes # # write(*repl("a", 65536)) # =65536
large # a string of 50,000,000 bytes # # write(*repl("ab", 25000000)) # =50000000
small # a string built past 65,535 bytes # # s := ""; every 1 to 70000 do s ||:= "a"; write(*s) # !306
large # a string built to 70,000 bytes # # s := ""; every 1 to 70000 do s ||:= "a"; write(*s) # =70000
small # a line of 65,536 bytes read # # write(*read(open("line"))) # !306
large # a line of 65,536 bytes read # # write(*read(open("line"))) # =65536
small # a large integer beyond one block # # write(*(2 ^ 600000)) # !307
large # the decimal text of 2 ^ 300000 # # write(*string(2 ^ 300000)) # =90309
large # a large integer of 2,000,000 bits # # write(*string(2 ^ 2000000 - 1)) # =602060
small # list(8185) in one block # # write(*list(8185)) # =8185
small # list(8186) # # write(*list(8186)) # !307
large # list(1000000) # # write(*list(1000000, 0)) # =1000000
small # sort of 8,185 values # # L := []; every put(L, 1 to 8185); write(*sort(L)) # =8185
small # sort of 8,186 values # # L := []; every put(L, 1 to 8186); write(*sort(L)) # !307
large # sort of 200,000 values # # L := []; every put(L, 200000 to 1 by -1); write(sort(L)[200000]) # =200000
large # blocks of regions wider than 32 pages, older and collected # # L := list(2000000, 1); M := list(3000000, 2); every 1 to 5 do collect(); s := 0; every s +:= !L | !M; write(s) # =8000000
small # recursion 400 deep # # write(depth(400)) # =400
small # recursion 100,000 deep # # write(depth(100000)) # !301
large # recursion 100,000 deep # # write(depth(100000)) # =100000
large # recursion past the main stack # MSTKSIZE=20000 # write(depth(100000)) # !301
small # MSTKSIZE at its largest # MSTKSIZE=16383 # write("ok") # =ok
small # MSTKSIZE past it # MSTKSIZE=16384 # write("ok") # !316
large # MSTKSIZE at a region of 1 GiB # MSTKSIZE=268435455 # write(depth(1000)) # =1000
large # MSTKSIZE past it # MSTKSIZE=268435456 # write("ok") # !316
small # COEXPSIZE past its largest # COEXPSIZE=16384 # write("ok") # !318
large # COEXPSIZE of 100,000 words # COEXPSIZE=100000 # write(@create depth(3000)) # =3000
large # COEXPSIZE past a region # COEXPSIZE=268435456 # write("ok") # !318
small # STRSIZE at its largest # STRSIZE=65535 # write("ok") # =ok
small # STRSIZE past it # STRSIZE=65536 # write("ok") # ?environment variable out of range: STRSIZE=65536
large # STRSIZE and BLKSIZE at their largest # STRSIZE=2147483647 BLKSIZE=2147483647 # write("ok") # =ok
large # STRSIZE of 100,000,000 # STRSIZE=100000000 # write(*repl("a", 99000000)) # =99000000
large # STRSIZE past the largest setting # STRSIZE=2147483648 # write("ok") # ?environment variable out of range: STRSIZE=2147483648
small # BLKSIZE past its largest # BLKSIZE=65536 # write("ok") # ?environment variable out of range: BLKSIZE=65536
large # BLKSIZE of 10,000,000 # BLKSIZE=10000000 # write(*list(1000000, 0)) # =1000000
END
}

printf '%s\n' "$(printf 'l%.0s' {1..65536})" >line
pass=0 fail=0
while IFS='#' read -r mode what settings body want; do
  trim() { local s=$1; s=${s#"${s%%[! ]*}"}; printf '%s' "${s%"${s##*[! ]}"}"; }
  mode=$(trim "$mode") what=$(trim "$what") settings=$(trim "$settings") body=$(trim "$body") want=$(trim "$want")
  [ -z "$mode" ] && continue
  cat >prog.tn <<PROG
procedure depth(n)
  if n > 1 then return 1 + depth(n - 1)
  return 1
end

procedure main()
  $body
end
PROG
  "$TARNC" -s -o prog.tnx prog.tn >/dev/null 2>&1 || { echo "FAIL $mode: $what: translation"; fail=$((fail + 1)); continue; }
  large=
  [ "$mode" = large ] && large=1
  env TARNLARGE=$large $settings timeout 120 "$TARN" prog.tnx >out 2>err
  status=$?
  ok=0
  case $want in
    =*) [ "$status" = 0 ] && [ "$(cat out)" = "${want#=}" ] && ok=1 ;;
    '!'*) [ "$status" != 0 ] && grep -q "^Run-time error ${want#!}" err && ok=1 ;;
    '?'*) [ "$status" != 0 ] && grep -qF -- "${want#?}" err && ok=1 ;;
  esac
  if [ $ok = 1 ]; then
    pass=$((pass + 1))
  else
    fail=$((fail + 1))
    echo "FAIL $mode: $what: want $want, status $status"
    head -c 400 out; head -n 5 err
  fi
done < <(cases)
echo "$pass passed, $fail failed"
[ "$fail" = 0 ]
