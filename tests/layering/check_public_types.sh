#!/usr/bin/env bash
# The public header declares the Win32-style types it uses itself, so that a
# program compiles with it alone; its block is a copy of the one list in
# platform/include/winport/WPTypes.h, which the operating-system layer and
# common/ include. Fails when the copy differs from the list; with --write
# it puts the list's block into the header in place of its own.
# Usage: check_public_types.sh [--write] [source root]
set -uo pipefail
write=0
if [ "${1:-}" = --write ]; then
  write=1
  shift
fi
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd) || exit 2
list_name=platform/include/winport/WPTypes.h
list=$root/$list_name
header=$root/core/ovsign.h

# The block: the guard's #ifndef through the first #endif after it.
block() {
  awk '/^#ifndef WP_INTERFACE_TYPES_DEFINED$/ { on = 1 } on { print } on && /^#endif/ { exit }' "$1"
}
want=$(block "$list")
have=$(block "$header")
[ -n "$want" ] || { echo "$list_name: no block of interface types" >&2; exit 2; }
[ -n "$have" ] || { echo "core/ovsign.h: no block of interface types" >&2; exit 2; }
if [ "$want" = "$have" ]; then
  echo "core/ovsign.h declares the interface types as $list_name does"
  exit 0
fi
if [ $write -eq 0 ]; then
  echo "core/ovsign.h: its interface types differ from $list_name (run $0 --write):" >&2
  diff <(echo "$want") <(echo "$have") >&2
  exit 1
fi
tmp=$(mktemp "$header.XXXXXX") || exit 2
awk -v list="$list" '
  /^#ifndef WP_INTERFACE_TYPES_DEFINED$/ && !done {
    while ((getline line < list) > 0) {
      if (line ~ /^#ifndef WP_INTERFACE_TYPES_DEFINED$/) copy = 1
      if (copy) print line
      if (copy && line ~ /^#endif/) break
    }
    skip = 1
    done = 1
    next
  }
  skip { if ($0 ~ /^#endif/) skip = 0; next }
  { print }
' "$header" >"$tmp" && mv "$tmp" "$header" || { rm -f "$tmp"; exit 2; }
echo "core/ovsign.h: interface types written from $list_name"
