#!/usr/bin/env bash
# Installs a build into a fresh prefix and checks that the programs, the
# manual pages, the documents and the examples are where they belong, and
# that the installed tarnc runs an installed example with the installed
# interpreter, as a script and through its #! line.
#
# Usage: install.sh CMAKE BUILD_DIR
set -uo pipefail
cmake=$1 build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null || { echo "cmake --install failed"; exit 1; }

fail=0
for f in bin/tarn bin/tarnc share/man/man1/tarn.1 share/man/man1/tarnc.1 \
         share/doc/tarn/README.md share/doc/tarn/guide.md share/doc/tarn/reference.md \
         share/doc/tarn/examples/hello.tn share/doc/tarn/examples/generator.tn; do
  [ -f "$prefix/$f" ] || { echo "not installed: $f"; fail=1; }
done
for f in bin/tarn bin/tarnc; do
  [ -x "$prefix/$f" ] || { echo "not executable: $f"; fail=1; }
done

# Run from an empty folder with nothing else on PATH, so that only the
# installed programs can be the ones that run.
examples=$prefix/share/doc/tarn/examples
run=$(mktemp -d)
trap 'rm -rf "$prefix" "$run"' EXIT
out=$(cd "$run" && env PATH=/usr/bin:/bin "$prefix/bin/tarnc" -x "$examples/hello.tn" 2>&1)
[ "$out" = "Hello, world!" ] || { echo "tarnc -x on the installed hello.tn: $out"; fail=1; }
{ echo '#!/usr/bin/env -S tarnc -x'; cat "$examples/hello.tn"; } >"$run/hello"
chmod +x "$run/hello"
out=$(cd "$run" && env PATH="$prefix/bin:/usr/bin:/bin" ./hello 2>&1)
[ "$out" = "Hello, world!" ] || { echo "the installed hello as a script: $out"; fail=1; }
leftover=$(ls -A "$run" | grep -v '^hello$')
[ -z "$leftover" ] || { echo "files left next to the script: $leftover"; fail=1; }
exit $fail
