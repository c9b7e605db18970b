#!/usr/bin/env bash
# The compilers' and linkers' launcher in the cross builds: runs the command (through the next
# launcher, if any, e.g. ccache) and keeps what it said beside its output (-o), <output>.warnings,
# so a check sees the warnings of every object and program of a build, not only of those its last
# run made.
#   keep-warnings.sh <compiler command...>
#   keep-warnings.sh --check <build folder>   prints every kept warning; exits 1 when there is one
set -u
if [ "${1:-}" = --check ]; then
  found=$(find "$2" -name '*.warnings' -exec grep -l 'warning:' {} + 2>/dev/null | sort)
  [ -z "$found" ] && exit 0
  for f in $found; do echo "${f%.warnings}:"; sed 's/^/  /' "$f"; done | head -n 200
  exit 1
fi
obj= prev=
for a in "$@"; do
  [ "$prev" = -o ] && obj=$a
  prev=$a
done
[ -n "$obj" ] || exec "$@"
mkdir -p "$(dirname "$obj")"
rm -f "$obj.warnings"
"$@" 2>"$obj.warnings.part"
rc=$?
cat "$obj.warnings.part" >&2
# An output that was not made keeps no diagnostics: its build failed, and says so itself.
if [ $rc -eq 0 ] && [ -s "$obj.warnings.part" ]; then
  mv "$obj.warnings.part" "$obj.warnings"
else
  rm -f "$obj.warnings.part"
fi
exit $rc
