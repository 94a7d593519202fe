#!/bin/sh
# Installs the build into a fresh prefix and uses it as a program outside
# the suite does: the layout, the versioned names, no path into the build
# tree, and an example built with pkg-config and with find_package that runs
# on the installed libraries alone.
#   install_test.sh <build dir> <source dir> <C compiler> <cmake>
set -eu
build=$1 src=$2 cc=$3 cmake=$4
# Outside the build tree, so that any path into it stands out.
work=$(mktemp -d "${TMPDIR:-/tmp}/ovsign-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }

for f in lib/libovsign.so lib/libovsign.so.0 include/ovsign/ovsign.h lib/pkgconfig/ovsign.pc \
  lib/cmake/ovsign/ovsignConfig.cmake lib/cmake/ovsign/ovsignConfigVersion.cmake \
  lib/ovsign/libwinport.so lib/ovsign/libasnforms.so lib/ovsign/libalgobase.so lib/ovsign/libalgoext.so \
  lib/ovsign/libalgointl.so lib/ovsign/libtokenio.so lib/ovsign/libauthlink.so; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done
readelf -d "$prefix/lib/libovsign.so.0" | grep -q 'SONAME.*\[libovsign\.so\.0\]' || fail "no SONAME libovsign.so.0"
readelf -d "$prefix/lib/libovsign.so.0" | grep -q 'RUNPATH.*\[\$ORIGIN/ovsign\]' || fail "no RUNPATH \$ORIGIN/ovsign"
# No RUNPATH or RPATH leads into the build tree, no text file names it.
for f in $(find "$prefix" -type f); do
  if readelf -h "$f" >/dev/null 2>&1; then
    if readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -q -F "$build"; then fail "$f: $(readelf -d "$f" | grep PATH)"; fi
  elif grep -q -F "$build" "$f"; then
    fail "$f names the build tree"
  fi
done

# The example, as a user builds it.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
[ "$(pkg-config --modversion ovsign)" = "$(sed -n 's/^Version: //p' "$prefix/lib/pkgconfig/ovsign.pc")" ] || fail "pkg-config"
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror -pedantic "$src/examples/hash_file.c" $(pkg-config --cflags --libs ovsign) \
  -Wl,-rpath,"$prefix/lib" -o "$work/hash_file" || fail "the example does not build with pkg-config"

# With CMake.
mkdir -p "$work/cmake_user"
cat >"$work/cmake_user/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(user C)
find_package(ovsign 0 REQUIRED)
add_executable(hash_file "$src/examples/hash_file.c")
target_link_libraries(hash_file PRIVATE ovsign::ovsign)
set_target_properties(hash_file PROPERTIES BUILD_RPATH "$prefix/lib")
CMAKE
"$cmake" -S "$work/cmake_user" -B "$work/cmake_user/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  >"$work/cmake_user.log" 2>&1 || { cat "$work/cmake_user.log"; fail "find_package"; }
"$cmake" --build "$work/cmake_user/build" >>"$work/cmake_user.log" 2>&1 || { cat "$work/cmake_user.log"; fail "CMake build"; }

# Both run on the installed libraries alone: no OV_LIB_DIR, settings of
# their own, and nothing of the build tree loaded.
cd "$work"
printf '\255\046\364\066\360\266\047\210\000\070\162\175\042\340\054\227\320\201\357\205\046\017\311\147\030\071\120\221\316\042\115\327' >message.bin
for program in "$work/hash_file" "$work/cmake_user/build/hash_file"; do
  rm -rf config
  env -u OV_LIB_DIR XDG_CONFIG_HOME="$work/config" LD_DEBUG=files LD_DEBUG_OUTPUT="$work/loaded" \
    "$program" message.bin >out.txt 2>err.txt || { cat out.txt err.txt; fail "$program exited $?"; }
  [ "$(cat out.txt)" = "Atfoo8EReIuxuKSJxeMwKIco8cMIws7AjgkmW/o5VZk=" ] || fail "$program: $(cat out.txt)"
  [ ! -s err.txt ] || { cat err.txt; fail "$program wrote to standard error"; }
  grep -h 'file=' "$work"/loaded.* | grep -q "$prefix/lib/ovsign/libalgobase.so" || fail "algobase not from the prefix"
  if grep -h 'file=' "$work"/loaded.* | grep -q -F "$build/"; then fail "$(grep -h -F "$build/" "$work"/loaded.* | head -3)"; fi
  rm -f "$work"/loaded.*
done
echo "installed tree: passed"
