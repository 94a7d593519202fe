#!/usr/bin/env bash
# The include check on small trees: it passes a clean one and names every
# way a platform source or build file reaches into core, every header of
# common/ the operating-system layer's sources include, every include of a
# production file of core that climbs core's layer order, every include of
# test support in a production file, and test support outside a testing/
# folder.
set -uo pipefail
check=$(cd "$(dirname "$0")" && pwd)/check_includes.sh
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0

mkdir -p "$tree"/core/providers "$tree"/platform/include/facades "$tree"/platform/lib "$tree"/platform/winport \
  "$tree"/common
touch "$tree"/core/providers/CSP.h "$tree"/platform/include/facades/CSP.def "$tree"/platform/lib/Own.h \
  "$tree"/platform/include/Guard.h "$tree"/platform/winport/winport.h "$tree"/common/Shared.h
printf '#include "Own.h"\n#include "facades/CSP.def"\n#include <vector>\n' >"$tree"/platform/lib/a.cpp
printf 'add_library(a STATIC a.cpp)\n' >"$tree"/platform/lib/CMakeLists.txt
# Core's folders include their own layer and the ones below; tests and
# test support may reach higher.
mkdir -p "$tree"/core/formats/names "$tree"/core/formats/testing "$tree"/core/cms/testing "$tree"/core/frame
touch "$tree"/core/cms/Signing.h "$tree"/core/frame/Errors.h "$tree"/core/formats/Names.h \
  "$tree"/core/cms/testing/Parties.h
printf '#include "formats/Names.h"\n#include "frame/Errors.h"\n#include "providers/CSP.h"\n' >"$tree"/core/formats/Names.cpp
printf '#include "Names.h"\n' >"$tree"/core/formats/names/Parts.cpp
printf '#include "cms/Signing.h"\n#include "formats/Names.h"\n#include "formats/testing/NamesTestSupport.h"\n' \
  >"$tree"/core/formats/Names_test.cpp
# Test support sits in its folder's testing/ and may include anything.
printf '#include "cms/Signing.h"\n#include "cms/testing/Parties.h"\n' >"$tree"/core/formats/testing/NamesTestSupport.h
printf '#include "formats/Names.h"\n#include "../frame/Errors.h"\n' >"$tree"/core/cms/Signing.cpp
printf 'set(OV_CORE_DEPS_formats frame providers)\nset(OV_CORE_DEPS_cms frame formats)\n' >"$tree"/core/CMakeLists.txt
# The layer's sources use platform/include; its tests may use common/.
printf '#include "winport.h"\n#include "Guard.h"\n' >"$tree"/platform/winport/w.cpp
printf '#include "winport.h"\n#include "Shared.h"\n' >"$tree"/platform/winport/w_test.cpp
if ! out=$("$check" "$tree" 2>&1); then
  echo "a clean tree failed: $out"
  failures=1
fi

# Each bad line, alone in the tree, must fail the check and be named.
expect_failure() {
  local file=$1 text=$2
  cp "$tree/$file" "$tree/$file.keep"
  printf '%s\n' "$text" >>"$tree/$file"
  if out=$("$check" "$tree" 2>&1) || [[ $out != *"$file"* ]]; then
    echo "not caught in $file: $text"
    failures=1
  fi
  mv "$tree/$file.keep" "$tree/$file"
}
expect_failure platform/lib/a.cpp '#include "providers/CSP.h"'
expect_failure platform/lib/a.cpp '#include <providers/CSP.h>'
expect_failure platform/lib/a.cpp '#include "../../core/providers/CSP.h"'
expect_failure platform/lib/a.cpp '#include "core/providers/CSP.h"'
expect_failure platform/lib/CMakeLists.txt 'target_include_directories(a PRIVATE ${CMAKE_SOURCE_DIR}/core)'
expect_failure platform/lib/CMakeLists.txt 'target_link_libraries(a PRIVATE ovsign_objects)'
expect_failure platform/winport/w.cpp '#include "Shared.h"'
expect_failure core/formats/Names.cpp '#include "cms/Signing.h"'
expect_failure core/formats/Names.cpp '#include "../cms/Signing.h"'
expect_failure core/formats/names/Parts.cpp '#include "cms/Signing.h"'
expect_failure core/frame/Errors.h '#include "formats/Names.h"'
expect_failure core/CMakeLists.txt 'set(OV_CORE_DEPS_formats frame cms)'
expect_failure core/CMakeLists.txt $'set(OV_CORE_DEPS_frame\n  cms)'
expect_failure platform/winport/winport.h '#include "Shared.h"'
# No production file includes test support, whichever way it names it,
# even of its own folder or from outside core.
expect_failure core/cms/Signing.cpp '#include "cms/testing/Parties.h"'
expect_failure core/cms/Signing.cpp '#include "testing/Parties.h"'
expect_failure core/formats/Names.cpp '#include "../cms/testing/Parties.h"'
expect_failure core/formats/Names.cpp '#include "formats/testing/NamesTestSupport.h"'
expect_failure platform/lib/Own.h '#include "testing/Own.h"'

# Test support and doubles outside a testing/ folder are named.
expect_misplaced() {
  local file=$1
  mkdir -p "$(dirname "$tree/$file")"
  printf '#include "formats/Names.h"\n' >"$tree/$file"
  if out=$("$check" "$tree" 2>&1) || [[ $out != *"$file"* ]]; then
    echo "not caught: $file outside testing/"
    failures=1
  fi
  rm -f "$tree/$file"
}
expect_misplaced core/formats/NamesTestSupport.h
expect_misplaced core/cms/SigningDoubles.h
expect_misplaced core/frame/testlibs/Double.cpp
expect_misplaced platform/lib/LibTestSupport.h
expect_misplaced dsig/XMLDoubles.h

exit $failures
