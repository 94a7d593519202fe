#!/usr/bin/env bash
# Counts the calls of process-wide accessors (The*(), and the library's own
# scopes and provider facades, LibraryOperationScope(), DefaultOperationScope(),
# WithLibrarySources(...) and ProviderFacades::*(), which read the same
# state under other names) in
# core's production files outside start-up, the frames (export files and
# *Frame files, where a global export builds its default scope) and the
# scopes themselves, and
# holds the count to the committed figure: more fails, naming the files that
# hold the most; fewer fails too, asking for the figure to be lowered, so
# that every step of the move to operation scopes stays won.
# Usage: check_accessors.sh [--write] [source root]
#   --write  stores the current count as the figure.
set -uo pipefail
write=0
if [ "${1:-}" = --write ]; then
  write=1
  shift
fi
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd) || exit 2
cd "$root" || exit 2
[ -d core ] || { echo "no core/ folder under $root" >&2; exit 2; }
figure_file=tests/layering/accessor_calls.figure

# Files allowed to read process-wide state.
allowed_re='(Startup\.(cpp|h)|Exports\.cpp|Frame\.(cpp|h)|Scope\.(cpp|h)|^core/library/Library\.cpp)$'
# Not production: tests, their support and doubles, test libraries.
test_re='(_test\.cpp|TestSupport\.h|Doubles\.h)$|/(testing|testlibs|testdata)/|^core/fuzz/'

# One pass over the files: calls only (a declaration or definition starts
# its line with the type, and comments are no calls), per file.
total=0
declare -A per_file=()
files=()
while IFS= read -r file; do
  [[ $file =~ $test_re ]] && continue
  [[ $file =~ $allowed_re ]] && continue
  files+=("$file")
done < <(find core -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
while read -r n file; do
  per_file[$file]=$n
  total=$((total + n))
done < <(awk '
  BEGIN { call = "((The[A-Z][A-Za-z0-9_]*|LibraryOperationScope|DefaultOperationScope|ProviderFacades::[A-Za-z_][A-Za-z0-9_]*)\\(\\)|WithLibrarySources\\()" }
  /^[[:space:]]*\/\// { next }
  /^[A-Za-z_][A-Za-z0-9_:<>*& ]*[ *&]WithLibrarySources\(/ { next }
  $0 ~ ("^[A-Za-z_].*" call "[[:space:]]*(\\{.*|;)?[[:space:]]*$") { next }
  {
    line = $0
    while (match(line, "(^|[^A-Za-z0-9_])" call)) {
      count[FILENAME]++
      line = substr(line, RSTART + RLENGTH)
    }
  }
  END { for (f in count) print count[f], f }
' "${files[@]}" /dev/null)

if [ "$write" = 1 ]; then
  echo "$total" >"$figure_file"
  echo "accessor calls: $total (figure written)"
  exit 0
fi
[ -f "$figure_file" ] || { echo "no figure in $figure_file (run with --write)" >&2; exit 2; }
figure=$(tr -dc '0-9' <"$figure_file")
if [ "$total" -gt "$figure" ]; then
  echo "accessor calls outside start-up, frames and scopes: $total, more than the figure $figure." >&2
  echo "Read what the operation needs from its scope instead. Files holding the most:" >&2
  for f in "${!per_file[@]}"; do echo "${per_file[$f]} $f"; done | sort -rn | head -15 >&2
  exit 1
fi
if [ "$total" -lt "$figure" ]; then
  echo "accessor calls outside start-up, frames and scopes: $total, fewer than the figure $figure:" >&2
  echo "lower the figure in $figure_file to $total (tests/layering/check_accessors.sh --write)." >&2
  exit 1
fi
echo "accessor calls outside start-up, frames and scopes: $total (the figure)"
exit 0
