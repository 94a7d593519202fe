#!/usr/bin/env bash
# Fails when a source under platform/ includes a header of the core library,
# or a platform build file puts the core library's folders or objects within
# reach. Platform libraries share with core only what platform/include holds.
# Fails too when a source of the operating-system layer includes a header of
# common/, which is built on the layer.
# Usage: check_includes.sh [source root]
set -uo pipefail
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd) || exit 2
cd "$root" || exit 2
[ -d platform ] || { echo "no platform/ folder under $root" >&2; exit 2; }

status=0
fail() {
  echo "$1" >&2
  status=1
}

# An include is the core's when its path from the including file's folder
# lands in core/, or when it is found nowhere a platform target searches but
# core/ has it.
include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"]'
while IFS= read -r entry; do
  file=${entry%%:*}
  rest=${entry#*:}
  line=${rest%%:*}
  [[ ${rest#*:} =~ $include_re ]] || continue
  name=${BASH_REMATCH[1]}
  beside="${file%/*}/$name"
  if [[ $name == *..* ]]; then
    beside=$(realpath -m "$beside")
    [[ $beside == "$root"/core/* ]] && { fail "$file:$line: includes the core header \"$name\""; continue; }
  fi
  [ -e "$beside" ] && continue
  if [ -e "platform/include/$name" ] || [ -e "platform/winport/$name" ]; then continue; fi
  if [[ $name == core/* ]] || [ -e "core/$name" ]; then
    fail "$file:$line: includes the core header \"$name\""
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include' platform --include='*.c' --include='*.cc' --include='*.cpp' \
           --include='*.cxx' --include='*.h' --include='*.hh' --include='*.hpp' --include='*.def' --include='*.inc' \
           --include='*.ipp')

# Build files: no core folder on an include path, no core objects linked.
while IFS= read -r -d '' file; do
  while IFS=: read -r line text; do
    fail "$file:$line: the build reaches into the core library: $(echo "$text" | sed -E 's/^[[:space:]]+//')"
  done < <(grep -nE '(\$\{(CMAKE_SOURCE_DIR|PROJECT_SOURCE_DIR|CMAKE_CURRENT_SOURCE_DIR)\}|\.\.)/(\.\./)*core([/[:space:])]|$)|\bovsign(_objects)?\b' "$file")
done < <(find platform -type f \( -name CMakeLists.txt -o -name '*.cmake' \) -print0)

# The operating-system layer sits below common/: its sources take what they
# share with the suite (the types, the guard) from platform/include, never a
# header of common/ (which builds on the layer). Its tests may.
while IFS= read -r entry; do
  file=${entry%%:*}
  rest=${entry#*:}
  line=${rest%%:*}
  [[ ${rest#*:} =~ $include_re ]] || continue
  name=${BASH_REMATCH[1]}
  [ -e "${file%/*}/$name" ] && continue
  if [ -e "common/$name" ] && [ ! -e "platform/include/$name" ]; then
    fail "$file:$line: the operating-system layer includes \"$name\" of common/"
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include' platform/winport --include='*.c' --include='*.cpp' \
           --include='*.h' --include='*.def' --include='*.inc' --exclude='*_test.cpp' --exclude='*TestSupport.h' \
           --exclude-dir=testdata 2>/dev/null)

[ $status -eq 0 ] && echo "platform/ includes no core header; the operating-system layer no header of common/"
exit $status
