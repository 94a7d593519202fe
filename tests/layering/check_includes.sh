#!/usr/bin/env bash
# Fails when a source under platform/ includes a header of the core library,
# or a platform build file puts the core library's folders or objects within
# reach. Platform libraries share with core only what platform/include holds.
# Fails too when a source of the operating-system layer includes a header of
# common/, which is built on the layer, and when a production file of a core
# folder includes a header of a folder above it in core's layer order, when
# a production file includes a header of a testing/ folder, and when core's
# test support sits outside one.
# Usage: check_includes.sh [source root]
set -uo pipefail
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd) || exit 2
cd "$root" || exit 2
[ -d platform ] || { echo "no platform/ folder under $root" >&2; exit 2; }
[ -d core ] || { echo "no core/ folder under $root" >&2; exit 2; }

status=0
fail() {
  echo "$1" >&2
  status=1
}

include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"]'
# read_include ENTRY: a grep -n line "file:line:text" into file, line and the
# included name; false when the text is no include.
read_include() {
  file=${1%%:*}
  local rest=${1#*:}
  line=${rest%%:*}
  [[ ${rest#*:} =~ $include_re ]] || return 1
  name=${BASH_REMATCH[1]}
}

# An include is the core's when its path from the including file's folder
# lands in core/, or when it is found nowhere a platform target searches but
# core/ has it.
while IFS= read -r entry; do
  read_include "$entry" || continue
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
  read_include "$entry" || continue
  [ -e "${file%/*}/$name" ] && continue
  if [ -e "common/$name" ] && [ ! -e "platform/include/$name" ]; then
    fail "$file:$line: the operating-system layer includes \"$name\" of common/"
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include' platform/winport --include='*.c' --include='*.cpp' \
           --include='*.h' --include='*.def' --include='*.inc' --exclude='*_test.cpp' --exclude-dir=testing \
           --exclude-dir=testdata 2>/dev/null)

# Test support and doubles live in a testing/ folder of their subsystem,
# built only into test programs: no production source includes a header of
# one (the tests, the test libraries under testing/, the fuzz entries and
# the benchmarks may), and no test support or double sits outside one.
production_sources() {
  grep -rnE '^[[:space:]]*#[[:space:]]*include' "$@" --include='*.c' --include='*.cc' --include='*.cpp' \
    --include='*.h' --include='*.hpp' --include='*.def' --include='*.inc' --exclude='*_test.cpp' \
    --exclude-dir=testing --exclude-dir=testdata --exclude-dir=fuzz 2>/dev/null
}
testing_roots=()
for dir in core common platform dsig web agent manager gui; do
  [ -d "$dir" ] && testing_roots+=("$dir")
done
while IFS= read -r entry; do
  read_include "$entry" || continue
  target=$name
  [[ $name == *..* ]] && target=$(realpath -m --relative-to="$root" "${file%/*}/$name")
  if [[ /$target == */testing/* ]]; then
    fail "$file:$line: a production file includes the test support \"$name\""
  fi
done < <(production_sources "${testing_roots[@]}")
while IFS= read -r file; do
  fail "$file: test support outside a testing/ folder"
done < <(find "${testing_roots[@]}" -type f \( -name '*TestSupport.*' -o -name '*Doubles.*' -o -path '*/testlibs/*' \) \
           -not -path '*/testing/*' 2>/dev/null | sort)

# Core's layers, bottom first (folders on one line share a layer). A
# production file of a folder includes headers of its own layer or below;
# tests and what their testing/ folders hold may reach higher. The build
# files name the folders each builds on the same way.
core_layers=(
  "frame settings"
  providers
  formats
  trustedlists
  certificates
  keys
  cms
  contexts
  documents
  remote
  library
)
declare -A core_rank=()
for i in "${!core_layers[@]}"; do
  for folder in ${core_layers[$i]}; do
    core_rank[$folder]=$i
  done
done
# Folders of core that are no layer of the library.
core_outside="fuzz"

for dir in core/*/; do
  folder=${dir#core/}
  folder=${folder%/}
  [[ " $core_outside " == *" $folder "* ]] && continue
  [ -n "${core_rank[$folder]+x}" ] || fail "core/$folder: a folder of core outside the layer order"
done

while IFS= read -r entry; do
  read_include "$entry" || continue
  from=${file#core/}
  from=${from%%/*}
  [ -n "${core_rank[$from]+x}" ] || continue
  to=""
  if [[ $name == *..* ]]; then
    target=$(realpath -m "${file%/*}/$name")
    if [[ $target == "$root"/core/*/* ]]; then
      to=${target#"$root"/core/}
      to=${to%%/*}
    fi
  elif [ ! -e "${file%/*}/$name" ] && [[ $name == */* ]]; then
    to=${name%%/*}
  fi
  [ -n "$to" ] && [ -n "${core_rank[$to]+x}" ] || continue
  if [ "${core_rank[$to]}" -gt "${core_rank[$from]}" ]; then
    fail "$file:$line: core/$from includes \"$name\" of the higher core/$to"
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include' core --include='*.c' --include='*.cpp' --include='*.h' \
           --include='*.def' --include='*.inc' --exclude='*_test.cpp' --exclude-dir=testing \
           --exclude-dir=testdata 2>/dev/null)

if [ -f core/CMakeLists.txt ]; then
  while IFS=: read -r line text; do
    [[ $text =~ OV_CORE_DEPS_([a-z]+)[[:space:]]*(.*)\) ]] || continue
    from=${BASH_REMATCH[1]}
    deps=${BASH_REMATCH[2]//\"/}
    [ -n "${core_rank[$from]+x}" ] || continue
    for to in $deps; do
      if [ -n "${core_rank[$to]+x}" ] && [ "${core_rank[$to]}" -gt "${core_rank[$from]}" ]; then
        fail "core/CMakeLists.txt:$line: core/$from builds on the higher core/$to"
      fi
    done
  done < <(awk '/^[[:space:]]*set\(OV_CORE_DEPS_/ { start = NR; text = "" }
                start { text = text " " $0; if ($0 ~ /\)/) { print start ":" text; start = 0 } }' core/CMakeLists.txt)
fi

if [ $status -eq 0 ]; then
  echo "platform/ includes no core header; the operating-system layer no header of common/"
  echo "no production file of core includes a header of a higher core folder"
  echo "no production file includes test support; test support is in testing/ folders"
fi
exit $status
