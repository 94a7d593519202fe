#!/usr/bin/env bash
# The public-types check on a small tree: it passes a copy equal to the
# list, fails a copy that drifted, and --write makes the copy the list's.
set -uo pipefail
check=$(cd "$(dirname "$0")" && pwd)/check_public_types.sh
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0

mkdir -p "$tree"/core "$tree"/platform/include/winport
block='#ifndef WP_INTERFACE_TYPES_DEFINED
#define WP_INTERFACE_TYPES_DEFINED
typedef unsigned long DWORD;
#endif'
printf '#ifndef WINPORT_WPTYPES_H\n%s\ntypedef int INT;\n#endif\n' "$block" >"$tree"/platform/include/winport/WPTypes.h
printf '#ifndef OVSIGN_H\n%s\ntypedef DWORD OVErrorCode;\n#endif\n' "$block" >"$tree"/core/ovsign.h
cp "$tree"/core/ovsign.h "$tree"/ovsign.h.clean
if ! out=$("$check" "$tree" 2>&1); then
  echo "an equal copy failed: $out"
  failures=1
fi

sed -i 's/unsigned long DWORD/unsigned int DWORD/' "$tree"/core/ovsign.h
if out=$("$check" "$tree" 2>&1) || [[ $out != *DWORD* ]]; then
  echo "a drifted copy was not caught: $out"
  failures=1
fi
"$check" --write "$tree" >/dev/null
if ! cmp -s "$tree"/core/ovsign.h "$tree"/ovsign.h.clean; then
  echo "--write did not restore the list's block:"
  diff "$tree"/ovsign.h.clean "$tree"/core/ovsign.h
  failures=1
fi

exit $failures
